#!/bin/sh
# check_dll_planting.sh TAVRIL_PACK RUNTIME HELD_RUNTIME PACK_EXE PLANTED_DLL APP_DIR PART_DLL WORK_DIR
# A launcher is downloaded and double-clicked: its folder, and the current
# directory it is started in, may hold DLLs that a web page or another
# program left there. DLLs named after system libraries (PLANTED_DLL under
# each name: it leaves <name>.<program>.loaded beside itself when loaded,
# then refuses to load) are put beside launchers packed from APP_DIR (plain,
# --progress-window, --splash, --console) and beside tavril-pack.exe
# (PACK_EXE), and each is run there, that folder being its current directory
# too. Any mark left for the launcher or the tool fails the check.
# The window kinds are packed with HELD_RUNTIME, whose first start waits
# half-way for a release file, on a virtual screen, and released only once
# their window shows: the window's and the splash image's code then has run.
# APP_DIR's application loads app_part.dll from its own folder and
# cwd_part.dll (PART_DLL) from its current directory, and its exit status,
# which its launcher passes on, says whether it found both: what the
# launcher restricts for itself must not reach it.
# A prefix and a display of its own.
set -eu
pack=$(readlink -f "$1") runtime=$(readlink -f "$2") held=$(readlink -f "$3") pack_exe=$(readlink -f "$4")
planted=$(readlink -f "$5") app=$(readlink -f "$6") part=$(readlink -f "$7") work=$8
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

# System libraries: the images' static imports and what they and the
# system's window, COM, imaging, shell and crypto code load by name.
SYSTEM_LIBRARIES="kernel32 kernelbase msvcrt ucrtbase shell32 user32 gdi32 win32u advapi32 sechost
  shcore shlwapi uxtheme dwmapi version cryptbase cryptsp bcrypt bcryptprimitives crypt32 wintrust
  windowscodecs ole32 oleaut32 combase rpcrt4 comctl32 propsys profapi userenv msimg32 gdiplus
  imm32 msctf textinputframework coremessaging winmm setupapi cfgmgr32 windows.storage iertutil urlmon
  wininet ws2_32 iphlpapi dnsapi secur32 sspicli dbghelp apphelp ntmarta kernel.appcore powrprof
  winsta wtsapi32 netapi32 mpr clbcatq oleacc usp10 dwrite d2d1 actxprxy uiautomationcore edputil wldp"

export LC_ALL=C.UTF-8
. "$(dirname "$0")/x_display.sh"
start_x_display "$work"
mkdir -p "$WINEPREFIX"
setsid wineserver -p </dev/null >/dev/null 2>&1
setsid wineboot -i </dev/null >/dev/null 2>&1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A folder holding PROGRAM, every planted library and the current
# directory's part of the application.
plant() {   # FOLDER PROGRAM
    mkdir -p "$1"
    for name in $SYSTEM_LIBRARIES; do cp "$planted" "$1/$name.dll"; done
    cp "$part" "$1/cwd_part.dll"
    cp "$2" "$1/"
}

# The marks PROGRAM left in FOLDER, as the names of the libraries loaded.
marks_of() {   # FOLDER PROGRAM
    (cd "$1" && ls -1 | sed -n "s/\\.dll\\.$2\\.loaded\$//p" | tr '\n' ' ')
}

check_marks() {   # FOLDER PROGRAM LABEL
    loaded=$(marks_of "$1" "$2")
    if [ -n "$loaded" ]; then
        fail "$3 loaded from its folder: $loaded"
    else
        echo "$3: nothing loaded from its folder"
    fi
    # The application's own search is its own business; said, not failed.
    others=$(cd "$1" && ls -1 | grep '\.loaded$' | grep -v -F ".$2.loaded" | tr '\n' ' ' || true)
    [ -z "$others" ] || echo "  (other programs' marks there: $others)"
}

product="Tavril Planting Check"
head -c 4000000 /dev/urandom >"$work/large.bin"
mkdir -p "$work/app"
cp -r "$app/." "$work/app/"
mkdir -p "$work/app/data"
cp "$work/large.bin" "$work/app/data/"
convert -size 160x100 xc:'#3050c0' PNG24:"$work/splash.png"

count=0
launcher() {   # NAME IMAGE [OPTIONS...]: packed into its own planted folder
    name=$1 image=$2
    shift 2
    count=$((count + 1))
    "$pack" "$work/app" -o "$work/$name.exe" --runtime "$image" --main app.exe --company Tavril \
        --product "$product" --app-version "$count.0" --template 'unpacked\{VERSION}' --level 1 "$@" >/dev/null
    plant "$work/$name" "$work/$name.exe"
}

run_plain() {   # NAME LABEL
    status=0
    (cd "$work/$1" && wine "$1.exe" >"$work/$1.out" 2>&1) || status=$?
    [ "$status" = 0 ] || fail "$2: ended with status $status (3: the application did not find its own" \
        "library, 4: not the current directory's): $(cat "$work/$1.out")"
    check_marks "$work/$1" "$1.exe" "$2"
}

# Until its window shows, the first start waits; then it is let go.
run_window() {   # NAME LABEL
    rm -f "$work/$1/release"
    (cd "$work/$1" && TAVRIL_TEST_RELEASE_FILE=release wine "$1.exe" >"$work/$1.out" 2>&1 &&
        echo 0 >"$work/$1.status" || echo $? >"$work/$1.status") &
    run=$!
    shown=
    deadline=$(($(date +%s) + 60))
    while [ -z "$shown" ] && [ "$(date +%s)" -lt "$deadline" ] && kill -0 "$run" 2>/dev/null; do
        shown=$(xdotool search --onlyvisible --name "^$product\$" 2>/dev/null | head -1 || true)
        [ -n "$shown" ] || sleep 0.1
    done
    : >"$work/$1/release"
    wait "$run" || true
    [ -n "$shown" ] || fail "$2: no window showed during the held first start, so its code never ran"
    status=$(cat "$work/$1.status")
    [ "$status" = 0 ] || fail "$2: ended with status $status: $(cat "$work/$1.out")"
    check_marks "$work/$1" "$1.exe" "$2"
}

launcher plain "$runtime"
launcher console "$runtime" --console
launcher progress "$held" --progress-window
launcher splash "$held" --splash "$work/splash.png"
run_plain plain "plain launcher"
run_plain console "console launcher"
run_window progress "--progress-window launcher"
run_window splash "--splash launcher"

# tavril-pack.exe building a launcher with a window, then listing it.
plant "$work/pack" "$pack_exe"
status=0
(cd "$work/pack" && wine tavril-pack.exe ../app -o built.exe --main app.exe --company Tavril --product "$product" \
    --app-version 9.0 --splash ../splash.png --level 1 >"$work/pack.out" 2>&1 &&
    wine tavril-pack.exe --list built.exe >>"$work/pack.out" 2>&1) || status=$?
[ "$status" = 0 ] || fail "tavril-pack.exe: ended with status $status: $(cat "$work/pack.out")"
check_marks "$work/pack" tavril-pack.exe "tavril-pack.exe"

[ "$failures" = 0 ] || exit 1
echo "no library planted beside a launcher or tavril-pack.exe was loaded"
