#!/bin/sh
# check_cmake_package.sh: installs this build into a fresh prefix, as a user
# would, and uses its CMake package from the example consumer
# (examples/cmake_consumer): configured against the prefix, cross-built, its
# launcher run under wine; built again with nothing changed (nothing to do),
# with a data file changed and with one taken away (packed again, and the
# launcher carries exactly that); then calls with mistakes, each of which
# must fail the configure step with CMake's own error naming the call.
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
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }
cmake --build "$build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; }
launcher="$build/HelloTavril.exe"
[ -f "$launcher" ] || fail "no launcher $launcher"
grep -q 'company "Example Co" (CompanyName), product "Hello Tavril" (ProductName), version 1.2.3.0' "$work/build.log" \
    || fail "the build did not say it took the version information: $(cat "$work/build.log")"

# The records: the program first, its DLL and the data folder.
records() { "$tool" --list "$launcher" | awk 'NR > 1 && NF == 4 { print $4 }'; }
expected='hello.exe
data\levels\message.txt
data\readme.txt
libgreeting.dll'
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
run 7
[ $status = 7 ] || fail "the launcher exited with $status, not the application's 7: $out"
[ "$out" = "Hello from greeting.dll
The levels are ready." ] || fail "the application printed: $out"

# Nothing changed: nothing to do. A data file changed: packed again.
rebuild() { cmake --build "$build" 2>&1; }
out=$(rebuild)
echo "$out" | grep -q "ninja: no work to do" || fail "a build with nothing changed did work: $out"
echo "The levels changed." >"$src/data/levels/message.txt"
out=$(rebuild)
echo "$out" | grep -q "Packing hello" || fail "a changed data file was not packed again: $out"
run
[ "$out" = "Hello from greeting.dll
The levels changed." ] || fail "the launcher carries the old data: $out"
out=$(rebuild)
echo "$out" | grep -q "ninja: no work to do" || fail "a second build after the change did work: $out"
# A file taken away is gone from the launcher, not left over from the folder
# of the last build.
rm "$src/data/readme.txt"
rebuild >/dev/null
records | grep -q readme && fail "a removed file is still packed: $(records)"

# Mistakes, reported when the project is configured. Each row: the expected
# text, then the call (line 4 of the project).
n=0
while IFS='|' read -r expected call; do
    [ -n "$expected" ] || continue
    n=$((n + 1))
    row="$work/mistake-$n"
    mkdir -p "$row"
    printf '%s\n' "cmake_minimum_required(VERSION 3.21)" "project(mistake NONE)" \
        "find_package(Tavril REQUIRED)" "$call" "add_executable(app IMPORTED)" "add_library(lib INTERFACE)" \
        >"$row/CMakeLists.txt"
    touch "$row/app.ico"
    if cmake -S "$row" -B "$row/build" -DCMAKE_PREFIX_PATH="$prefix" >"$row/log" 2>&1; then
        fail "configuring '$call' succeeded"
    fi
    grep -q "CMake Error at " "$row/log" || fail "'$call': not CMake's error form: $(cat "$row/log")"
    tr -s ' \n' ' ' <"$row/log" | grep -qF "$expected" || fail "'$call': expected '$expected' in: $(cat "$row/log")"
done <<'ROWS'
tavril_add_launcher(l): TARGET is required|tavril_add_launcher(l COMPANY C)
TARGET nothere is not a target of this project|tavril_add_launcher(l TARGET nothere)
TARGET lib is not an executable (its type is INTERFACE_LIBRARY)|tavril_add_launcher(l TARGET lib)
VERSION "1.2.x" must be 1 to 4 numbers separated by dots|tavril_add_launcher(l TARGET app VERSION 1.2.x)
VERSION "1.70000": each number is at most 65535|tavril_add_launcher(l TARGET app VERSION 1.70000)
CONSOLE and WINDOWED exclude each other|tavril_add_launcher(l TARGET app CONSOLE WINDOWED)
FILES nothere: no such file or folder|tavril_add_launcher(l TARGET app FILES nothere)
ICON missing.ico: no such file|tavril_add_launcher(l TARGET app ICON missing.ico)
OPTIONS --keep-version: tavril-pack has no such option|tavril_add_launcher(l TARGET app OPTIONS --keep-version 2)
OPTIONS -o: tavril_add_launcher gives it itself|tavril_add_launcher(l TARGET app OPTIONS -o x.exe)
unknown argument(s) COMAPNY;Example|tavril_add_launcher(l TARGET app COMAPNY Example)
COMPANY needs a value|tavril_add_launcher(l TARGET app COMPANY)
CMakeLists.txt:4 (tavril_add_launcher)|tavril_add_launcher(l TARGET app CONSOLE WINDOWED)
ROWS
echo "check_cmake_package: the package built, packed and ran the consumer; $n mistakes reported at configure time"
