#!/bin/sh
# check_cmake_package.sh: installs this build into a fresh prefix, as a user
# would, and uses its CMake package from the example consumer
# (examples/cmake_consumer): cross-built with a toolchain file as users
# write them (every find-root mode ONLY, so the package is found through
# Tavril_DIR), its launcher run under wine (the plugin loaded from the
# unpacked tree, the helper started); built again with nothing changed
# (nothing to do), with a data file changed, with the plugin changed, with a
# file EXCLUDE matches added and with a file taken away (packed again, and the
# launcher carries exactly that); the launcher alone built by make from a
# fresh tree; then calls with mistakes, each of which must fail the configure step, or
# the build for what only the build can see, with CMake's own error naming
# the call in its own words.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
export LC_ALL=C.UTF-8
work="$ROOT/out/cmake-package-check"
rm -rf "$work"
mkdir -p "$work"
fail() { printf 'check_cmake_package: FAIL: %s\n' "$*" >&2; exit 1; }

prefix="$work/prefix"
cmake --install out/host --prefix "$prefix" >/dev/null
tool="$prefix/bin/tavril-pack"

# The consumer's sources are copied, so that the check can change them.
src="$work/consumer"
cp -r examples/cmake_consumer "$src"
build="$work/build"
# Every find-root mode ONLY: nothing of the build machine is found unless
# named, the compilers and the build program included.
toolchain="$work/mingw-only.cmake"
cat >"$toolchain" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $(command -v x86_64-w64-mingw32-gcc))
set(CMAKE_RC_COMPILER $(command -v x86_64-w64-mingw32-windres))
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_MAKE_PROGRAM="$(command -v ninja)" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DTavril_DIR="$prefix/share/cmake/Tavril" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }
cmake --build "$build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; }
launcher="$build/HelloTavril.exe"
[ -f "$launcher" ] || fail "no launcher $launcher"
grep -q 'company "Example Co" (CompanyName), product "Hello Tavril" (ProductName), version 1.2.3.0' "$work/build.log" \
    || fail "the build did not say it took the version information: $(cat "$work/build.log")"

# The records: the program first, its DLL, the data folder, the build's
# file, the plugin and the helper in the folders given.
records() { "$tool" --list "$launcher" | awk 'NR > 1 && NF == 4 { print $4 }'; }
expected='hello.exe
data\levels\message.txt
data\readme.txt
libgreeting.dll
notice.txt
plugins\shout.dll
tools\helper.exe'
[ "$(records)" = "$expected" ] || fail "records: $(records)"
constants=$("$tool" --list "$launcher" --json | python3 -c 'import json,sys; c=json.load(sys.stdin)["constants"]; print(c["company"], c["product"], c["version"], sep="|")')
[ "$constants" = "Example Co|Hello Tavril|1.2.3.0" ] || fail "constants: $constants"

wine_prefix="$work/wineprefix"
sh cmake/wine-session.sh start "$wine_prefix"
trap 'sh cmake/wine-session.sh stop "$wine_prefix"' EXIT
# Sets status and out.
run() {
    status=0
    WINE_RUN_PREFIX="$wine_prefix" sh cmake/wine-run.sh "$launcher" "$@" >"$work/run.txt" 2>&1 || status=$?
    out=$(tr -d '\r' <"$work/run.txt")
}
# The plugin's path as the system loaded it: the unpacked tree's, under the
# user's cache (compared with / for \, which a pattern would take as an
# escape).
plugin_path='C:/users/*/AppData/Local/Example Co/Hello Tavril/1.2.3.0/plugins/shout.dll'
expect_run() {
    case "$(printf '%s' "$out" | tr '\\' /)" in
        "Hello from greeting.dll
$1
$2 (loaded from "$plugin_path")
helper.exe ran
helper.exe ended with 5") ;;
        *) fail "$3: the application printed: $out" ;;
    esac
}
run 7
[ $status = 7 ] || fail "the launcher exited with $status, not the application's 7: $out"
expect_run "The levels are ready." "Shout from the plugin" "first run"

# Nothing changed: nothing to do. A data file changed: packed again.
rebuild() { cmake --build "$build" 2>&1; }
out=$(rebuild)
echo "$out" | grep -q "ninja: no work to do" || fail "a build with nothing changed did work: $out"
echo "The levels changed." >"$src/data/levels/message.txt"
out=$(rebuild)
echo "$out" | grep -q "Packing hello" || fail "a changed data file was not packed again: $out"
run
expect_run "The levels changed." "Shout from the plugin" "the launcher carries the old data"
out=$(rebuild)
echo "$out" | grep -q "ninja: no work to do" || fail "a second build after the change did work: $out"
# The plugin changed: the launcher is made again and carries the new one.
cp "$launcher" "$work/before-plugin.exe"
sed -i 's/Shout from the plugin/Shout from the new plugin/' "$src/src/shout.c"
out=$(rebuild)
echo "$out" | grep -q "Packing hello" || fail "a changed plugin was not packed again: $out"
cmp -s "$launcher" "$work/before-plugin.exe" && fail "the launcher did not change with the plugin"
run
expect_run "The levels changed." "Shout from the new plugin" "the launcher carries the old plugin"
# Make, asked for the launcher alone in a fresh tree, knows only what the
# targets say: the plugin and the helper named by generator expressions must
# be built first.
cmake -S "$src" -B "$work/build-make" -G "Unix Makefiles" -DCMAKE_MAKE_PROGRAM="$(command -v make)" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTavril_DIR="$prefix/share/cmake/Tavril" >"$work/make.log" 2>&1 \
    && cmake --build "$work/build-make" --target hello_launcher >>"$work/make.log" 2>&1 \
    || { cat "$work/make.log"; fail "make could not build the launcher alone"; }
# A file EXCLUDE matches is left out.
echo "old" >"$src/data/levels/message.txt.BAK"
rebuild >/dev/null
records | grep -qi '\.bak' && fail "an excluded file is packed: $(records)"
# A file taken away is gone from the launcher, not left over from the folder
# of the last build.
rm "$src/data/readme.txt"
rebuild >/dev/null
records | grep -q readme && fail "a removed file is still packed: $(records)"

# Mistakes. Each row: where it is reported (when the project is configured,
# or by the build when only the build can see it), the expected text, then
# the call, line 5 of a project that defines targets before (lib) and after
# (app, later) it. The main executable app.exe, the consumer's helper,
# carries no version information.
n=0
while IFS='|' read -r step expected call; do
    [ -n "$step" ] || continue
    n=$((n + 1))
    row="$work/mistake-$n"
    mkdir -p "$row/one" "$row/two"
    printf '%s\n' "cmake_minimum_required(VERSION 3.21)" "project(mistake NONE)" \
        "find_package(Tavril REQUIRED)" "add_library(lib INTERFACE)" "$call" "add_executable(app IMPORTED)" \
        'set_target_properties(app PROPERTIES IMPORTED_LOCATION ${CMAKE_CURRENT_SOURCE_DIR}/app.exe LINKER_LANGUAGE C)' \
        "add_library(later INTERFACE)" >"$row/CMakeLists.txt"
    touch "$row/app.ico" "$row/one/Data.txt" "$row/two/data.txt"
    cp "$build/helper.exe" "$row/app.exe"
    if cmake -S "$row" -B "$row/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$row/log" 2>&1; then
        [ "$step" = build ] || fail "configuring '$call' succeeded"
        cmake --build "$row/build" >"$row/log" 2>&1 && fail "building '$call' succeeded"
    else
        [ "$step" = configure ] || fail "configuring '$call' failed: $(cat "$row/log")"
    fi
    grep -q "CMake Error at " "$row/log" || fail "'$call': not CMake's error form: $(cat "$row/log")"
    tr -s ' \n' ' ' <"$row/log" | grep -qF "$expected" || fail "'$call': expected '$expected' in: $(cat "$row/log")"
done <<'ROWS'
configure|tavril_add_launcher(l): TARGET is required|tavril_add_launcher(l COMPANY C)
configure|TARGET nothere is not a target of this project (checked at the end of the directory; the call is at CMakeLists.txt:5)|tavril_add_launcher(l TARGET nothere)
configure|TARGET later is not an executable (its type is INTERFACE_LIBRARY) (checked at the end of the directory; the call is at CMakeLists.txt:5)|tavril_add_launcher(l TARGET later)
configure|TARGET lib is not an executable (its type is INTERFACE_LIBRARY)|tavril_add_launcher(l TARGET lib)
configure|VERSION "1.2.x" must be 1 to 4 numbers separated by dots|tavril_add_launcher(l TARGET app VERSION 1.2.x)
configure|VERSION "1.70000": each number is at most 65535|tavril_add_launcher(l TARGET app VERSION 1.70000)
configure|CONSOLE and WINDOWED exclude each other|tavril_add_launcher(l TARGET app CONSOLE WINDOWED)
configure|FILES nothere: no such file or folder|tavril_add_launcher(l TARGET app FILES nothere)
configure|FILES lib: the target makes no file to carry (its type is INTERFACE_LIBRARY)|tavril_add_launcher(l TARGET app FILES lib)
configure|FILES DESTINATION ../up: a folder inside the application folder|tavril_add_launcher(l TARGET app FILES DESTINATION ../up app.ico)
configure|FILES DESTINATION tools: no entry follows it|tavril_add_launcher(l TARGET app FILES app.ico DESTINATION tools)
configure|ICON missing.ico: no such file|tavril_add_launcher(l TARGET app ICON missing.ico)
configure|OPTIONS --keep-version: tavril-pack has no such option|tavril_add_launcher(l TARGET app OPTIONS --keep-version 2)
configure|OPTIONS -o: tavril_add_launcher gives it itself|tavril_add_launcher(l TARGET app OPTIONS -o x.exe)
configure|unknown argument(s) COMAPNY;Example|tavril_add_launcher(l TARGET app COMAPNY Example)
configure|COMPANY needs a value|tavril_add_launcher(l TARGET app COMPANY)
configure|CMakeLists.txt:5 (tavril_add_launcher)|tavril_add_launcher(l TARGET app CONSOLE WINDOWED)
build|tavril_add_launcher(l): COMPANY, PRODUCT and VERSION are required|tavril_add_launcher(l TARGET app)
build|tavril_add_launcher(l): EXCLUDE *.EXE matches the main executable app.exe, which cannot be left out|tavril_add_launcher(l TARGET app COMPANY C PRODUCT P VERSION 1 EXCLUDE *.EXE)
build|FILES app.ico: a generator expression must give absolute paths|tavril_add_launcher(l TARGET app COMPANY C PRODUCT P VERSION 1 FILES $<1:app.ico>)
build|one/Data.txt and|tavril_add_launcher(l TARGET app FILES one/Data.txt two/data.txt)
ROWS
echo "check_cmake_package: the package built, packed and ran the consumer; $n mistakes reported in the call's words"
