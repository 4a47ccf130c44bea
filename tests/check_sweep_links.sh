#!/bin/sh
# check_sweep_links.sh LAUNCHER_EXE WINE_RUN WORK_DIR
# Links inside what dead runs left, set by the host: wine cannot make links
# itself, and it shows host links to folders as reparse points but host
# links to files as plain files. Whatever the launcher's sweeps make of
# them, nothing they lead to may change, and the run must succeed.
set -eu
launcher=$1 wine_run=$2 work=$3
rm -rf "$work"
mkdir -p "$work/run" "$work/outside/folder"
outside=$work/outside run=$work/run
echo precious >"$outside/precious.txt"
echo inner >"$outside/folder/inner.txt"
state() {
    (cd "$outside" && find . -printf '%p %y %s %m %T@\n' | sort &&
        for f in precious.txt folder/inner.txt; do cat "$f" 2>/dev/null || echo "$f is gone"; done)
}
state >"$work/before.txt"
launch() { (cd "$run" && sh "$wine_run" "$launcher" >"$work/launch.out" 2>"$work/launch.err") || {
    cat "$work/launch.out" "$work/launch.err"; echo "FAIL: the launcher ended with status $?"; exit 1; }; }
# A first run, so that the target exists and the next run has a stale file
# in data\ to write.
launch
echo "stale" >"$run/unpacked/data/chunks.bin"

# A staging tree of a dead run with links to a folder and a file outside
# among plain entries; a staging tree that is itself a link; an owner file
# that is a link; a temporary file that is a link, where the run writes.
stage=$run/unpacked.~tavril-unpack-dead.tmp
mkdir -p "$stage/sub"
echo plain >"$stage/sub/plain.txt"
ln -s "$outside/folder" "$stage/folder-link"
ln -s "$outside/precious.txt" "$stage/file-link"
ln -s "$outside/folder" "$run/unpacked.~tavril-unpack-rootlink.tmp"
ln -s "$outside/precious.txt" "$run/unpacked.~tavril-unpack-ownerlink.owner"
ln -s "$outside/precious.txt" "$run/unpacked/data/~tavril-unpack-dead.tmp"
launch
state >"$work/after.txt"
if ! cmp -s "$work/before.txt" "$work/after.txt"; then
    diff "$work/before.txt" "$work/after.txt" || true
    echo "FAIL: the sweep changed what a link leads to"; exit 1
fi
[ "$(cat "$run/unpacked/data/chunks.bin")" != "stale" ] || { echo "FAIL: the stale file was not written"; exit 1; }
echo "outside unchanged; left by the sweeps:"
(cd "$run" && find . -name '*~tavril-unpack-*' | sort | sed 's/^/  /')
