#!/bin/sh
# extract_memory.sh TAVRIL_PACK [RECORDS]
# Peak memory of --list and --extract for a launcher of many small records
# (default 300,000), and the same for 1,000 records, side by side: what one
# record costs the reader. Three shapes: folders of 1,000 files; every file
# in a folder of its own (the most folders a launcher can ask for); and
# names of some 200 characters, four folders deep. The launcher is linked from a
# payload made here by hand (names, sizes, CRC-32 and content), so no folder
# of that many files has to be packed first.
set -eu
pack=$1 records=${2:-300000}
work=${TMPDIR:-/tmp}/tavril-extract-memory
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"

make_launcher() {   # COUNT SHAPE OUT.exe
    python3 - "$1" "$2" "$work/stream.bin" <<'PY'
import struct, sys, zlib
count, shape, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
with open(out, "wb") as f:
    for i in range(count):
        folder = i // 1000 if shape != "deep" else i
        deep = "a_rather_long_folder_name_of_the_kind_installers_make_%d\\" % (i % 7) * 3 if shape == "long" else ""
        name = "App.exe" if i == 0 else deep + "folder_%07d\\file_%07d.txt" % (folder, i)
        content = b"MZ" if i == 0 else b"%d\n" % i
        f.write(name.encode("utf-16-le") + b"\0\0" + struct.pack("<QI", len(content), zlib.crc32(content)) + content)
    f.write(b"\0\0")
PY
    zstd -q -f -3 "$work/stream.bin" -o "$work/stream.zst"
    python3 - "$work/stream.zst" "$work/payload.bin" <<'PY'
import struct, sys
frame = open(sys.argv[1], "rb").read()
body = b"QVY" + frame
body += b"\0" * (-len(body) % 8)
open(sys.argv[2], "wb").write(body + struct.pack("<Q", len(body)))
PY
    "$pack" --payload "$work/payload.bin" -o "$3" --company Bench --product Bench --app-version 1.0 --unchecked \
        2>/dev/null
}

peak() {   # what; command...
    what=$1
    shift
    /usr/bin/time -f '%M %e' -o "$work/peak" "$@" >/dev/null 2>"$work/err" || {
        echo "$what failed:"; tail -3 "$work/err"; return 0; }
    read -r kb seconds <"$work/peak"
    printf '%-22s %6s %10s %14s %8s\n' "$what" "$shape" "$count" "$((kb * 1024))" "$seconds"
}

printf '%-22s %6s %10s %14s %8s\n' mode shape records peak_bytes seconds
for shape in flat deep long; do
    for count in 1000 "$records"; do
        make_launcher "$count" "$shape" "$work/many.exe"
        peak "--list" "$pack" --list "$work/many.exe"
        peak "--list --json" "$pack" --list "$work/many.exe" --json
        rm -rf "$work/out"
        peak "--extract" "$pack" --extract "$work/many.exe" -o "$work/out"
    done
done
