#!/bin/sh
# profile_hot_loops.sh: where the launcher's hot loops spend their time, as
# perf sees them in a native build (under wine a profiler sees only wine):
# decoding the frame, checksumming the present tree (a warm start), decoding
# and writing the tree (a cold start). Runs on what bench/startup.sh left in
# out/bench/startup: the frame (app.zst) and the unpacked tree (cache/).
# Needs perf (Debian's linux-perf); samples the CPU clock, so it works where
# the processor's counters are not available.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=$ROOT/out/bench/startup
[ -f "$OUT/app.zst" ] && [ -d "$OUT/cache/unpacked" ] || {
    echo "profile_hot_loops: run bench/startup.sh first" >&2; exit 1; }
command -v perf >/dev/null || {
    echo "profile_hot_loops: perf is missing (apt-get install linux-perf)" >&2; exit 1; }
# ninja says why a build failed on standard output: keep it for that case.
cmake --build "$ROOT/out/host" --target tavril-hot-loops >"$OUT/hot-loops-build.log" 2>&1 || {
    cat "$OUT/hot-loops-build.log"; exit 1; }
loops=$ROOT/out/host/bin/tavril-hot-loops

profile() {
    label=$1
    shift
    echo "== $label: $("$loops" "$@")"
    perf record -q -e cpu-clock -F 4000 -o "$OUT/perf.data" -- "$loops" "$@" >/dev/null 2>&1
    perf report -q -i "$OUT/perf.data" --stdio --sort dso,symbol --percent-limit 2 2>/dev/null |
        sed -e 's/^ *//' -e 's/[ -]*$//' -e '/^$/d' | head -12
}

profile "decode the frame" decode "$OUT/app.zst"
profile "checksum the present tree (warm start)" crc "$OUT/cache/unpacked"
rm -rf "$OUT/profile-write"
profile "decode and write the tree (cold start)" write "$OUT/app.zst" "$OUT/profile-write/"
rm -rf "$OUT/profile-write" "$OUT/perf.data"
