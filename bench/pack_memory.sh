#!/bin/sh
# pack_memory.sh TAVRIL_PACK HOST_BIN [MEGABYTES] [LEVEL]
# Peak memory of tavril-pack against its default budget, whatever the number
# of cores: for machines of 1 to 64 cores it prints the thread count that
# tavril-pack would choose there by default (tavril-bench-threads), then packs
# a large folder with that many threads here and prints the measured peak.
# More threads than this machine has cores cost time, not memory, so the
# peaks hold for the larger machines too. The folder is the one of
# make_large_folder.sh (MEGABYTES, default 250).
set -eu
pack=$1 host_bin=$2 megabytes=${3:-250} level=${4:-19}
work=${TMPDIR:-/tmp}/tavril-pack-memory
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
sh "$(dirname "$0")/make_large_folder.sh" "$work/app" "$megabytes"
bytes=$(du -sb --apparent-size "$work/app" | cut -f1)
budget=$(( 1 << 30 ))
echo "input: $(find "$work/app" -type f | wc -l) files, $bytes bytes; level $level; budget $budget bytes"
printf '%6s %8s %16s %16s %8s\n' cores threads expected_bytes measured_bytes of_budget

"$host_bin/tavril-bench-threads" "$level" 1 2 4 8 16 32 64 | while read -r cores threads expected; do
    /usr/bin/time -f '%M' -o "$work/peak" "$pack" "$work/app" -o "$work/App.exe" --company Bench \
        --product Bench --app-version 1.0.0.0 --level "$level" --threads "$threads"
    measured=$(( $(cat "$work/peak") * 1024 ))
    printf '%6s %8s %16s %16s %7s%%\n' "$cores" "$threads" "$expected" "$measured" \
        "$(echo "scale=1; 100 * $measured / $budget" | bc)"
done
