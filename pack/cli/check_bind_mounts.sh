#!/bin/sh
# tavril-pack where only the host can set the scene: a bind mount shows one
# folder under a second path, which no comparison of path text sees.
#   check_bind_mounts.sh TAVRIL-PACK PROGRAM.exe
# Needs the right to mount (root); exits 77 (skipped) without it.
set -eu
PACK=$1
PROGRAM=$2
T=$(mktemp -d "${TMPDIR:-/tmp}/tavril-bind-XXXXXX")
mounted=""
cleanup() {
    for m in $mounted; do umount "$m" 2>/dev/null || true; done
    rm -rf "$T"
}
trap cleanup EXIT
mkdir -p "$T/app/sub" "$T/view" "$T/out"
cp "$PROGRAM" "$T/app/App.exe"
echo "inside" > "$T/app/sub/a.txt"
if ! mount --bind "$T/app" "$T/view" 2>/dev/null; then
    echo "skipped: bind mounts are not permitted here"
    exit 77
fi
mounted="$T/view"
BUILD="--company C --product P --app-version 1.0 --level 1"
failures=0
expect() {  # what, status wanted, text wanted, then the command
    what=$1 want_status=$2 want_text=$3
    shift 3
    status=0
    "$@" >"$T/out/stdout" 2>"$T/out/stderr" || status=$?
    if [ "$status" != "$want_status" ] || ! grep -qF -- "$want_text" "$T/out/stderr"; then
        echo "FAIL: $what: status $status, wanted $want_status with \"$want_text\":"
        cat "$T/out/stderr"
        failures=$((failures + 1))
    else
        echo "ok: $what"
    fi
}

# The output named through the mount is the application's own main executable.
expect "-o through a bind mount of the folder" 2 "lies inside the application folder" \
    "$PACK" "$T/app" -o "$T/view/App.exe" $BUILD
cmp -s "$PROGRAM" "$T/app/App.exe" || { echo "FAIL: App.exe was overwritten"; failures=$((failures + 1)); }
expect "--payload-out through a bind mount of the folder" 2 "lies inside the application folder" \
    "$PACK" "$T/app" -o "$T/out/x.exe" --payload-out "$T/view/sub/p.bin" $BUILD
# One folder met twice inside the folder: carried once, the second refused.
mkdir "$T/app/again"
mount --bind "$T/app/sub" "$T/app/again"
mounted="$T/app/again $mounted"
expect "a folder bind-mounted inside the folder" 2 "a folder is carried once" \
    "$PACK" "$T/app" -o "$T/out/y.exe" $BUILD
[ -z "$(ls "$T/out" | grep -v -e stdout -e stderr)" ] || { echo "FAIL: files left: $(ls "$T/out")"; failures=$((failures + 1)); }
exit $((failures > 0))
