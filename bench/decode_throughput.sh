#!/bin/sh
# Decode throughput of the launcher's payload reader (Windows build, under
# wine) against the native zstd command on the same frame, measured in one
# run and printed as a ratio. Builds what it needs in out/bench; the payload
# is made once from a fixed list of files of installed Debian packages and
# reused while those files stay the same.
#   RUNS=n   runs per side (default 5); the fastest run of each side counts
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT="$ROOT/out/bench"
RUNS=${RUNS:-5}
mkdir -p "$OUT"

# Windows binaries (PE executables and libraries), Perl modules (text) and
# package documentation (text and gzip files): about 320 MB.
PE=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
set -- "$PE"/[a-c]* "$PE"/[e-l]* "$PE"/[n-s]* /usr/share/perl /usr/share/doc

echo "== building (out/host, out/win, out/bench/win)"
sh "$ROOT/cmake/build-all.sh" >/dev/null
HOST_BIN="$ROOT/out/host/bin"

# Same names, sizes and times: same payload.
stamp=$(find "$@" -type f -printf '%p %s %T@\n' | sort | md5sum | cut -d' ' -f1)
if [ ! -f "$OUT/decode.payload" ] || [ "$(cat "$OUT/decode.stamp" 2>/dev/null)" != "$stamp" ]; then
    echo "== compressing the benchmark payload (level 19, once)"
    rm -f "$OUT/decode.stamp"
    "$HOST_BIN/tavril-bench-payload" "$OUT/decode" "$@" > "$OUT/decode.summary"
    echo "$stamp" > "$OUT/decode.stamp"
fi
stream_bytes=$(awk '$1 == "record_stream_bytes" { print $2 }' "$OUT/decode.summary")
frame_bytes=$(awk '$1 == "frame_bytes" { print $2 }' "$OUT/decode.summary")
records=$(awk '$1 == "records" { print $2 }' "$OUT/decode.summary")

cmake -S "$ROOT" -B "$OUT/win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DTAVRIL_HOST_BIN="$HOST_BIN" -DTAVRIL_BENCH_PAYLOAD="$OUT/decode.payload" >/dev/null
cmake --build "$OUT/win" -j2 --target decode_bench >/dev/null

echo "== payload: $records records, record stream $stream_bytes bytes, frame $frame_bytes bytes"

echo "== payload_read under wine ($RUNS runs)"
prefix="$OUT/wineprefix"
sh "$ROOT/cmake/wine-session.sh" start "$prefix"
trap 'sh "$ROOT/cmake/wine-session.sh" stop "$prefix"' EXIT
WINE_RUN_PREFIX="$prefix" sh "$ROOT/cmake/wine-run.sh" "$OUT/win/bin/decode_bench.exe" "$RUNS" \
    | tr -d '\r' > "$OUT/wine.txt"
cat "$OUT/wine.txt"
wine_bytes=$(awk '$1 == "record_stream_bytes" { print $2 }' "$OUT/wine.txt")
wine_seconds=$(awk '$1 == "best_seconds" { print $2 }' "$OUT/wine.txt")
if [ "$wine_bytes" != "$stream_bytes" ]; then
    echo "decode_bench read $wine_bytes bytes, expected $stream_bytes" >&2
    exit 1
fi

echo "== zstd -d natively ($RUNS runs, zstd $(zstd -q -V))"
hyperfine -N --style basic --warmup 1 --runs "$RUNS" --export-json "$OUT/native.json" \
    "zstd -d -q -f $OUT/decode.zst -o /dev/null"
native_seconds=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["min"])' \
    "$OUT/native.json")

python3 - "$stream_bytes" "$wine_seconds" "$native_seconds" <<'EOF'
import sys
size, wine, native = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
print("== result (fastest run of each side, MB = 10^6 bytes)")
print(f"payload_read under wine: {size / wine / 1e6:8.1f} MB/s  ({wine:.3f} s)")
print(f"zstd -d native:          {size / native / 1e6:8.1f} MB/s  ({native:.3f} s)")
print(f"ratio wine/native:       {native / wine:8.3f}")
EOF
