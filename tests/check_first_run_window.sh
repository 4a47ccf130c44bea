#!/bin/sh
# check_first_run_window.sh [--full] TAVRIL_PACK HELD_RUNTIME PROBE_EXE WORK_DIR [SHOTS_DIR]
# The first-run window on a virtual screen (Xvfb) through wine's X11 driver.
# Launchers are packed with HELD_RUNTIME, the launcher image whose first start
# waits half-way for a release file, so that a slow first start lasts exactly
# as long as the check needs. The packed application is the probe: it shows
# its window at once and measures, 10 ms apart, how long the launcher's
# window stays after its own showed.
#   short form (ctest): at 100 %, the progress window and the splash show,
#     titled with the product name, the progress window with the launcher's
#     icon, the splash with the image's colours and a bar; neither takes the
#     focus; both are gone within 0.5 s of the application's window; no
#     window on a warm start (held as long as a first start is) or without
#     the options; the X screen itself watched too (xdotool), for an
#     application with a window and for one without, whose end the window
#     must not outlast by 0.5 s.
#   --full: the same at 200 % too (the window twice as large), a quick first
#     start, and screenshots (first-run-window-*.png, splash-*.png) in
#     SHOTS_DIR (the work folder by default).
# A prefix and wineserver of its own: the scale is a setting of the prefix.
set -eu
full=0
[ "${1:-}" = --full ] && { full=1; shift; }
icon=$(cd "$(dirname "$0")/.." && pwd)/examples/veldora/app/veldora_icon.ico
pack=$(readlink -f "$1") runtime=$(readlink -f "$2") probe=$(readlink -f "$3") work=$4 shots=${5:-$4}
rm -rf "$work"
mkdir -p "$work" "$shots"
work=$(cd "$work" && pwd)
shots=$(cd "$shots" && pwd)
cd "$work"

# Debian's ImageMagick itself, whatever else PATH holds.
convert=/usr/bin/convert

. "$(dirname "$0")/x_display.sh"
start_x_display "$work"

fail() { echo "FAIL: $*"; exit 1; }

start_wine() {
    mkdir -p "$WINEPREFIX"
    setsid wineserver -p </dev/null >/dev/null 2>&1
    setsid wineboot -i </dev/null >/dev/null 2>&1
    # The session's desktop comes up with its first window; a launcher's
    # first start is not the place to wait for it. Under load wine now and
    # then fails to start a process at all: tried again.
    for _ in 1 2 3; do
        wine "$probe" --probe-window=0 --probe-sleep=100 >/dev/null 2>&1 && break
        sleep 1
    done
}
start_wine

product="Tavril Window Check"
mkdir -p "$work/app/data"
cp "$probe" "$work/app/app.exe"
# Bytes for the bar to count, in many writes.
head -c 4000000 /dev/urandom >"$work/app/data/large.bin"
seq 20 | while read -r n; do echo "file $n" >"$work/app/data/small_$n.txt"; done
# What a warm start writes, and where the held image holds it.
: >"$work/app/data/empty.txt"
# Four colours a screenshot can find again, one a quarter.
$convert -size 160x100 xc:'#c03030' xc:'#30a040' +append \( -size 160x100 xc:'#e0c020' xc:'#3050c0' +append \) \
    -append +repage PNG24:"$work/splash.png"

launch_count=0
launcher() {   # NAME [OPTIONS...]: a version and a target directory of its own each
    name=$1
    shift
    launch_count=$((launch_count + 1))
    "$pack" "$work/app" -o "$work/$name.exe" --runtime "$runtime" --company Tavril --product "$product" \
        --app-version "$launch_count.0" --template 'unpacked\{VERSION}' --level 1 "$@" >/dev/null
}
launcher progress --progress-window --icon "$icon"
launcher splash --splash "$work/splash.png"
launcher plain
plain_version=$launch_count.0

# Our window's id, when one titled with the product name shows.
find_ours() { xdotool search --onlyvisible --name "^$product\$" 2>/dev/null | head -1 || true; }
# Milliseconds on the host's clock.
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Whether a window titled TITLE (a pattern) is mapped on the X screen: what
# the user sees, whatever wine's own window list says.
on_screen() { [ -n "$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)" ]; }

# Starts launcher NAME, its first start held half-way, with the probe as its
# application: one that shows its window at once, or with app_window=0 one
# that shows none and ends after 1.5 s. Sets ours (our window's id, empty if
# none showed within WAIT_S seconds), and, when SHOT is given, takes its
# screenshot; then lets the start go on and watches the X screen every 30 ms
# until the launcher ends: screen_gone_ms is how long ours stayed mapped
# after the application's window was first mapped (or after the application
# ended); -1 when ours stayed even after the launcher ended. With a window, also
# reads what the probe measured inside wine (present, foreground,
# gone_after_ms, returned).
app_window=1
run_held() {   # NAME WAIT_S [SHOT]
    name=$1 wait_s=$2 shot=${3:-}
    rm -f "$work/release" "$work/watch" "$work/ended"
    if [ $app_window = 1 ]; then
        set -- --probe-window=0 --probe-sleep=1500 "--probe-watch=$product,watch"
    else
        set -- --probe-sleep=1500 --probe-end-file=ended
    fi
    (TAVRIL_TEST_RELEASE_FILE=release wine "$work/$name.exe" "$@" >"$work/launch.out" 2>"$work/launch.err") &
    run=$!
    ours=
    deadline=$(($(date +%s) + wait_s))
    while [ -z "$ours" ] && [ "$(date +%s)" -lt "$deadline" ]; do
        ours=$(find_ours)
        [ -n "$ours" ] || sleep 0.1
    done
    # What the screen showed meanwhile, for a failure's message.
    running=0
    kill -0 "$run" 2>/dev/null && running=1
    others=$(xdotool search --onlyvisible --name '.' getwindowname %@ 2>/dev/null | tr '\n' ',' || true)
    if [ -n "$ours" ] && [ -n "$shot" ]; then
        # Drawn at least once, the bar at its half-way mark.
        sleep 0.3
        eval "$(xdotool getwindowgeometry --shell "$ours")"
        import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shot"
        shot_width=$WIDTH shot_height=$HEIGHT
    fi
    : >"$work/release"
    app_at= gone_at=
    while kill -0 "$run" 2>/dev/null; do
        if [ -z "$app_at" ]; then
            t=$(now_ms)
            if [ $app_window = 1 ]; then
                on_screen "^Tavril probe window\$" && app_at=$t
            else
                [ -e "$work/ended" ] && app_at=$t
            fi
        fi
        if [ -n "$ours" ] && [ -z "$gone_at" ]; then
            t=$(now_ms)
            on_screen "^$product\$" || gone_at=$t
        fi
        sleep 0.03
    done
    wait "$run" || true
    # Gone, or an end seen, only once the launcher had ended: no later than
    # now.
    if [ -n "$ours" ] && [ -z "$gone_at" ]; then
        t=$(now_ms)
        on_screen "^$product\$" || gone_at=$t
    fi
    [ -n "$app_at" ] || [ $app_window = 1 ] || [ ! -e "$work/ended" ] || app_at=$(now_ms)
    screen_gone_ms=-1
    [ -z "$app_at" ] || [ -z "$gone_at" ] || screen_gone_ms=$((gone_at - app_at))
    [ $app_window = 1 ] || return 0
    [ -s "$work/watch" ] || fail "$name: the application wrote no measurement"
    eval "$(cat "$work/watch")"
}

# Checks a run where the window must show and close promptly.
check_shown() {   # NAME LABEL
    [ -n "$ours" ] || fail "$1: no window titled '$product' during a slow first start" \
        "(launcher still running: $running; windows shown: $others; the application's measurement:" \
        "$(tr '\n' ' ' <"$work/watch"))"
    [ "$present" = 1 ] || fail "$1: the window was gone before the application's showed"
    # Windows' own record of the active window, which wine keeps without a
    # window manager.
    [ "$foreground" = 0 ] || fail "$1: the window had taken the focus"
    [ "$gone_after_ms" -ge 0 ] || fail "$1: the window stayed while the application's window showed"
    [ "$gone_after_ms" -le 500 ] || fail "$1: the window went ${gone_after_ms} ms after the application's showed"
    [ "$returned" = 0 ] || fail "$1: the window came back after it went"
    check_left_screen "$1" "the application's window showed"
    echo "$2: shown; gone ${gone_after_ms} ms after the application's window showed (wine's list)," \
        "${screen_gone_ms} ms (the screen; below 0: seen first)"
}

# The screen's own account: mapped no longer than 0.5 s after WHAT.
check_left_screen() {   # NAME WHAT
    [ -n "$app_at" ] || fail "$1: never saw $2 on the screen"
    [ -n "$gone_at" ] || fail "$1: the window stayed on the screen after the launcher ended"
    # Ours goes as the application's shows (or as it ends), which polls 30 ms
    # apart may see in either order: below 0 is no fault here. That ours
    # was still there when the application's showed, the probe checks.
    [ "$screen_gone_ms" -le 500 ] || fail "$1: the window stayed on the screen ${screen_gone_ms} ms after $2"
}

# The channels of pixel X,Y of a picture, as "R G B" in 0..255.
colour_at() {   # FILE X Y
    $convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | sed -n 's/.*#\([0-9A-F][0-9A-F]\)\([0-9A-F][0-9A-F]\)\([0-9A-F][0-9A-F]\)\b.*/\1 \2 \3/p' |
        { read -r r g b && printf '%d %d %d\n' "0x$r" "0x$g" "0x$b"; }
}
# Whether pixel X,Y is within 24 per channel of colour RRGGBB.
looks_like() {   # FILE X Y RRGGBB
    echo "$(colour_at "$1" "$2" "$3") $(printf '%d %d %d' "0x$(echo "$4" | cut -c1-2)" "0x$(echo "$4" | cut -c3-4)" \
        "0x$(echo "$4" | cut -c5-6)")" | awk '{ for (i = 1; i <= 3; i++) if ($i - $(i + 3) > 24 || $(i + 3) - $i > 24) exit 1 }'
}

# The splash's screenshot: the image's four colours where they belong and,
# along the bottom, a bar drawn over the left part only.
check_splash_shot() {   # FILE LABEL
    file=$1 label=$2 w=$shot_width h=$shot_height
    for spot in "$((w / 4)) $((h / 4)) c03030" "$((w * 3 / 4)) $((h / 4)) 30a040" \
        "$((w / 4)) $((h * 3 / 4)) e0c020" "$((w * 3 / 4)) $((h * 3 / 4)) 3050c0"; do
        set -- $spot
        looks_like "$file" "$1" "$2" "$3" ||
            fail "$label: at $1,$2 the splash is $(colour_at "$file" "$1" "$2"), not #$3"
    done
    bar_y=$((h - 3))
    ! looks_like "$file" $((w / 20)) $bar_y e0c020 || fail "$label: no bar at the left of the splash's bottom edge"
    looks_like "$file" $((w * 19 / 20)) $bar_y 3050c0 || fail "$label: the splash's bar is full while half is written"
    echo "$label: the image's colours, ${w}x${h}, a bar along its bottom edge"
}

scale_pass() {   # PERCENT
    run_held progress 60 "$shots/first-run-window-$1.png"
    check_shown progress "progress window, $1 %"
    # The launcher's icon, drawn at the scale: many colours where it stands.
    side=$((32 * $1 / 100)) at=$((16 * $1 / 100))
    colours=$($convert "$shots/first-run-window-$1.png" -crop "${side}x${side}+$at+$at" -format %k info:)
    [ "$colours" -ge 16 ] || fail "progress window, $1 %: no icon at its top left ($colours colours)"
    eval "progress_width_$1=$shot_width"
    run_held splash 60 "$shots/splash-$1.png"
    check_shown splash "splash, $1 %"
    check_splash_shot "$shots/splash-$1.png" "splash, $1 %"
    eval "splash_width_$1=$shot_width"
}

scale_pass 100

# An application that shows no window: ours leaves the screen with its end.
app_window=0
rm -rf "$work/unpacked"
for name in progress splash; do
    run_held $name 60
    [ -n "$ours" ] || fail "$name: no window titled '$product' during a slow first start (windows shown: $others;" \
        "the launcher said: $(tr -d '\r' <"$work/launch.err" | tr '\n' ' '))"
    check_left_screen $name "the application ended"
    echo "$name, an application without a window: gone from the screen ${screen_gone_ms} ms after it ended" \
        "(below 0: seen first)"
done
app_window=1

# A warm start: no window, before or while the application's shows, however
# long it takes; held for 4 s, well past the window's delay.
run_held progress 4
[ -z "$ours" ] && [ "$present" = 0 ] && [ "$returned" = 0 ] || fail "a window on a warm start"
# Without the options: none during the held first start either.
run_held plain 2
[ -z "$ours" ] && [ "$present" = 0 ] && [ "$returned" = 0 ] || fail "a window without --progress-window or --splash"
echo "no window on a warm start or without the options"

# A start that waits for another start's lock says so in its window while
# it waits: plain (no window of its own) holds the lock of the version that
# waiter shares, its first start held half-way.
"$pack" "$work/app" -o "$work/waiter.exe" --runtime "$runtime" --company Tavril --product "$product" \
    --app-version "$plain_version" --template 'unpacked\{VERSION}' --level 1 --progress-window >/dev/null
rm -rf "$work/unpacked" "$work/release"
(TAVRIL_TEST_RELEASE_FILE=release wine "$work/plain.exe" --probe-sleep=100 >/dev/null 2>&1) &
holder=$!
# Its staging tree is there once it holds the lock and writes.
deadline=$(($(date +%s) + 60))
while ! ls -d "$work/unpacked/$plain_version".~tavril-unpack-*.tmp >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "the holding start never began writing"
    sleep 0.1
done
(wine "$work/waiter.exe" --probe-window=0 --probe-sleep=100 >"$work/waiter.out" 2>&1) &
waiter=$!
ours=
deadline=$(($(date +%s) + 60))
while [ -z "$ours" ] && [ "$(date +%s)" -lt "$deadline" ] && kill -0 "$waiter" 2>/dev/null; do
    ours=$(find_ours)
    [ -n "$ours" ] || sleep 0.1
done
held_still=0
kill -0 "$holder" 2>/dev/null && [ ! -e "$work/release" ] && held_still=1
: >"$work/release"
wait "$holder" || true
wait "$waiter" || fail "the waiting start failed: $(tr -d '\r' <"$work/waiter.out" | tr '\n' ' ')"
[ -n "$ours" ] || fail "no window titled '$product' while a start waited for another's lock"
[ $held_still = 1 ] || fail "the lock was let go before the waiting start's window showed"
echo "a start waiting for another's lock: its window shows while it waits"

[ $full = 1 ] || { echo "first-run window: ok"; exit 0; }

# A quick first start: nothing to hold, the application on its way within
# the delay unless the machine is loaded, which is then said.
launcher quick --progress-window
wine "$work/quick.exe" --probe-window=0 --probe-sleep=1000 "--probe-watch=$product,watch" >/dev/null 2>&1 || true
eval "$(cat "$work/watch")"
[ "$present" = 0 ] || [ "$gone_after_ms" -le 500 ] || fail "quick first start: the window stayed ${gone_after_ms} ms"
[ "$present" = 0 ] && echo "quick first start: no window" ||
    echo "quick first start: a window (the launcher took over 0.3 s to start the application on this loaded machine), gone ${gone_after_ms} ms after the application's"

# 200 %: the system's scale is read when wine's session starts.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f >/dev/null 2>&1
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
start_wine
rm -rf "$work/unpacked"
scale_pass 200
# Laid out for the scale, not a 100 % window: twice as wide, within rounding.
for kind in progress splash; do
    eval "w100=\$${kind}_width_100 w200=\$${kind}_width_200"
    [ $((w200 * 10)) -ge $((w100 * 19)) ] && [ $((w200 * 10)) -le $((w100 * 21)) ] ||
        fail "$kind: at 200 % the window is $w200 pixels wide, at 100 % $w100"
done
echo "at 200 % both windows twice as wide as at 100 %"
echo "first-run window: ok"
