#!/bin/sh
# pack_large_folder.sh TAVRIL_PACK [MEGABYTES] [LEVEL]
# Packs a large application folder with tavril-pack and prints the figures:
# input size, wall and CPU time, peak memory, payload and launcher size.
# The folder is the one of make_large_folder.sh (MEGABYTES, default 250).
# LEVEL defaults to tavril-pack's default.
set -eu
pack=$1 megabytes=${2:-250} level=${3:-}
work=${TMPDIR:-/tmp}/tavril-pack-bench
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
sh "$(dirname "$0")/make_large_folder.sh" "$work/app" "$megabytes"

files=$(find "$work/app" -type f | wc -l)
bytes=$(du -sb --apparent-size "$work/app" | cut -f1)
echo "input: $files files, $bytes bytes, $(nproc) cores"

set -- "$work/app" -o "$work/App.exe" --payload-out "$work/payload.bin" \
    --company Bench --product Bench --app-version 1.0.0.0
[ -n "$level" ] && set -- "$@" --level "$level"
/usr/bin/time -f "pack: %e s wall, %U s user, %S s system, peak memory %M KiB" "$pack" "$@"

payload=$(stat -c %s "$work/payload.bin")
launcher=$(stat -c %s "$work/App.exe")
echo "payload: $payload bytes ($(echo "scale=1; 100 * $payload / $bytes" | bc)% of input)"
echo "launcher: $launcher bytes"
/usr/bin/time -f "list: %e s wall, peak memory %M KiB" "$pack" --list "$work/App.exe" | tail -1
