#!/bin/sh
# The main job: set up, build, pack the sample application, run it under wine.
#
# Packs out/win/examples/VELDORA_PRO_DAVOZ (the sample application's folder)
# into one file, lists what the launcher carries, and runs it twice in a wine
# prefix of its own: the first run unpacks the tree into the per-user cache,
# the second finds every file current and writes none. Safe to run again: each
# run starts from a fresh prefix.
set -eu
# Non-ASCII file names under wine need a UTF-8 locale, whatever the caller has.
export LC_ALL=C.UTF-8
ROOT=$(cd "$(dirname "$0")" && pwd)
cd "$ROOT"
# Only what runs here: the launcher image, the tool and the sample. The tests
# are ./test.sh's.
sh cmake/build-all.sh demo

PACK="$ROOT/out/host/bin/tavril-pack"
APP="$ROOT/out/win/examples/VELDORA_PRO_DAVOZ"
DEMO="$ROOT/out/demo"
LAUNCHER="$DEMO/VELDORA_PRO_DAVOZ.exe"
export WINE_RUN_PREFIX="$DEMO/wineprefix"

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
# Prints a command as one would type it, then runs it.
show() {
    printf '$'
    for a in "$@"; do
        case "$a" in *[!A-Za-z0-9_./:=,-]*) printf " '%s'" "$a" ;; *) printf ' %s' "$a" ;; esac
    done
    printf '\n'
    "$@"
}
# Runs the launcher under wine with its output in a file, shown afterwards:
# on a terminal wine's console would redraw the lines.
run_launcher() {
    log=$1
    shift
    show sh cmake/wine-run.sh "$LAUNCHER" "$@" >"$log" 2>&1 || return $?
}
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# Modification time (to the nanosecond), size and name of every file below $1.
snapshot() {
    (cd "$1" && find . -type f | sort | while IFS= read -r f; do stat -c '%y  %6s  %n' "$f"; done)
}

mkdir -p "$DEMO"
rm -f "$LAUNCHER"

say "The application folder"
(cd "$APP" && find . -type f | sort)

say "Pack it into one file (the progress line shows on a terminal)"
show "$PACK" "$APP" -o "$LAUNCHER" \
    --company "Veldora Technologies" --product "VELDORA PRO DAVOZ" --app-version 2.0.3.0 \
    --icon "$ROOT/examples/veldora/app/veldora_icon.ico" \
    --description "Terrain design studio" --copyright "Copyright © 2024 Veldora Technologies"
ls -l "$LAUNCHER"

say "What the launcher carries"
show "$PACK" --list "$LAUNCHER"

say "A fresh wine prefix"
sh cmake/wine-session.sh start "$WINE_RUN_PREFIX"
trap 'sh cmake/wine-session.sh stop "$WINE_RUN_PREFIX"' EXIT

say "First run: unpacks every file, then starts the application"
start=$(now_ms)
status=0
run_launcher "$DEMO/first-run.txt" first "two words" || status=$?
first_ms=$(( $(now_ms) - start ))
cat "$DEMO/first-run.txt"
if [ $status != 0 ]; then
    echo "demo.sh: the launcher exited with status $status" >&2
    exit 1
fi

CACHE=$(find "$WINE_RUN_PREFIX/drive_c/users" -type d -path '*/Veldora Technologies/VELDORA PRO DAVOZ/2.0.3.0' | head -n 1)
if [ -z "$CACHE" ]; then
    echo "demo.sh: the target directory did not appear in the prefix" >&2
    exit 1
fi
say "Where the files went (the target directory inside the wine prefix)"
echo "$CACHE"
snapshot "$CACHE" | tee "$DEMO/after-first-run.txt"

sleep 1  # a file written again would now get a visibly later time
say "Second run: every file is current, none is written"
start=$(now_ms)
status=0
run_launcher "$DEMO/second-run.txt" second --exit-code 7 || status=$?
second_ms=$(( $(now_ms) - start ))
cat "$DEMO/second-run.txt"
echo "(exit status $status: the application's own, passed through)"
snapshot "$CACHE" >"$DEMO/after-second-run.txt"

say "The cache was reused"
if cmp -s "$DEMO/after-first-run.txt" "$DEMO/after-second-run.txt"; then
    echo "every file keeps the modification time of the first run: nothing was rewritten"
else
    echo "files written again by the second run:"
    diff "$DEMO/after-first-run.txt" "$DEMO/after-second-run.txt" || true
    exit 1
fi
echo "first run ${first_ms} ms, second run ${second_ms} ms (wine's own start-up included)"
