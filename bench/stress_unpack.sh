#!/bin/sh
# stress_unpack.sh [N] [M] [K]: launchers under stress, on one build of the
# stress application (bench/make_stress_app.py), whose child checks every
# file it was started with against its listed CRC-32.
#   together: N launchers started at once on an empty cache, M times;
#   killed:   a first run killed at K random moments while it runs, each
#             then run to the end (delays are drawn until K kills land while
#             their run is running; fewer fails the phase).
# Every child must see every file whole, and the cache must then hold the
# application's files and nothing else. Defaults: N=4, M=20, K=20. Runs in a
# wine prefix of its own unless WINE_RUN_PREFIX names a running one; after
# cmake/build-all.sh. STRESS_RUNTIME names another launcher image to pack
# with (an earlier build's, to compare).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
N=${1:-4} M=${2:-20} K=${3:-20}
OUT=${STRESS_DIR:-$ROOT/out/stress}
WIN=$ROOT/out/win/bin
rm -rf "$OUT"
mkdir -p "$OUT"
if [ -z "${WINE_RUN_PREFIX:-}" ]; then
    export WINE_RUN_PREFIX="$OUT/wineprefix"
    sh "$ROOT/cmake/wine-session.sh" start "$WINE_RUN_PREFIX"
    trap 'sh "$ROOT/cmake/wine-session.sh" stop "$WINE_RUN_PREFIX"' EXIT
fi
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
# Runs tavril-stress, its output without carriage returns, keeping its status.
# Both its streams go to files: a process it leaves behind must not hold the
# caller's pipes open.
stress() {
    status=0
    sh "$ROOT/cmake/wine-run.sh" "$WIN/tavril-stress.exe" "$@" >"$OUT/stress.raw" 2>>"$OUT/stress.err" || status=$?
    tr -d '\r' <"$OUT/stress.raw"
    return $status
}

/usr/bin/python3 "$ROOT/bench/make_stress_app.py" "$OUT/app" "$WIN/tavril_probe.exe"
"$ROOT/out/host/bin/tavril-pack" "$OUT/app" -o "$OUT/stress.exe" --runtime "${STRESS_RUNTIME:-$WIN/tavril-launcher.exe}" \
    --main probe.exe --template unpacked --company Stress --product Stress --app-version 1.0 --level 3
(cd "$OUT/app" && find . -type f | sort) >"$OUT/expected.txt"
files=$(wc -l <"$OUT/expected.txt")
launcher=$(windows_path "$OUT/stress.exe")
echo "application: $files files, $(du -sb "$OUT/app" | cut -f1) bytes; launcher $(stat -c %s "$OUT/stress.exe") bytes"

failures=0
# The cache below $1 holds exactly the application's files.
check_cache() {
    if ! (cd "$1/unpacked" && find . -type f | sort) | cmp -s - "$OUT/expected.txt"; then
        echo "  FAIL: $1/unpacked holds other files than the application's:"
        (cd "$1/unpacked" && find . -type f | sort) | diff "$OUT/expected.txt" - | sed 's/^/    /' | head -20
        failures=$((failures + 1))
    fi
}

echo "== together: $N launchers at once on an empty cache, $M times"
whole=0 slowest=0 rounds=
for m in $(seq 1 "$M"); do
    dir=$OUT/together-$m
    mkdir -p "$dir"
    if stress together "$N" "$(windows_path "$dir")" "$launcher" --probe-verify >"$dir/result.txt"; then :; else
        echo "  FAIL round $m (status $status):"; sed 's/^/    /' "$dir/result.txt" "$OUT/stress.err"
        failures=$((failures + 1))
    fi
    whole=$((whole + $(grep -c ": exit 0: verified $((files - 1)) files" "$dir/result.txt" || true)))
    ms=$(sed -n 's/^all ended after \([0-9]*\) ms/\1/p' "$dir/result.txt")
    [ "${ms:-0}" -gt "$slowest" ] && slowest=$ms
    rounds="$rounds $ms"
    # A slow round shows when each launcher ended and what it spent working.
    [ "${ms:-0}" -gt 5000 ] && { echo "  slow round $m:"; sed 's/^/    /' "$dir/result.txt"; }
    check_cache "$dir"
done
echo "rounds (ms):$rounds"
echo "children that saw every file whole: $whole of $((N * M)); slowest round $slowest ms"
[ "$whole" = $((N * M)) ] || failures=$((failures + 1))

echo "== killed: a first run killed at $K random moments while it runs, then run to the end"
dir=$OUT/cold
mkdir -p "$dir"
# Without the check, the child ends at once: the run is the unpacking.
stress together 1 "$(windows_path "$dir")" "$launcher" >"$dir/result.txt"
cold=$(sed -n 's/^all ended after \([0-9]*\) ms/\1/p' "$dir/result.txt")
echo "a cold run takes $cold ms; kills fall between 0 and that"
# Only a kill that lands while the run is running counts: delays are drawn
# until K do. One that lands after the run's end says the runs end sooner
# than the cold run did, so later delays are drawn below it.
repaired=0 running=0 draws=0 longest=${cold:-0}
while [ "$running" -lt "$K" ] && [ "$draws" -lt $((4 * K)) ]; do
    draws=$((draws + 1))
    dir=$OUT/killed-$draws
    mkdir -p "$dir"
    delay=$(shuf -i 0-"$longest" -n 1)
    stress kill-after "$delay" "$(windows_path "$dir")" "$launcher" --probe-verify >"$dir/kill.txt"
    if grep -q 'was running' "$dir/kill.txt"; then
        running=$((running + 1))
    elif [ "$delay" -gt 0 ]; then
        longest=$((delay - 1))
    fi
    if stress together 1 "$(windows_path "$dir")" "$launcher" --probe-verify >"$dir/result.txt"; then
        repaired=$((repaired + 1))
    else
        echo "  FAIL after a kill at $delay ms:"; sed 's/^/    /' "$dir/result.txt"; failures=$((failures + 1))
    fi
    check_cache "$dir"
done
echo "runs killed while running: $running of $K, in $draws draws; the next run's child saw every file whole: $repaired of $draws"
if [ "$running" -lt "$K" ]; then
    echo "  FAIL: the killed phase was not exercised: $running of $K kills landed while a run was running"
    failures=$((failures + 1))
fi

if [ "$failures" -gt 0 ]; then
    echo "stress_unpack: $failures failures"
    exit 1
fi
echo "stress_unpack: every child saw every file whole; every cache held only the application's files"
