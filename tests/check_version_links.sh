#!/bin/sh
# check_version_links.sh OLDEST_EXE MIDDLE_EXE NEWEST_EXE WINE_RUN WORK_DIR
# A link among the version folders, set by the host (wine cannot make
# links, and shows a host link to a folder as a reparse point that opening
# it "as itself" still follows). It leads to a copy of a version of the
# same product, marker and all, outside the cache: launchers that keep two
# versions remove the oldest real version and never the link or anything
# it leads to.
set -eu
oldest=$1 middle=$2 newest=$3 wine_run=$4 work=$5
rm -rf "$work"
mkdir -p "$work/run" "$work/outside"
run=$work/run outside=$work/outside
launch() { (cd "$run" && sh "$wine_run" "$@" >"$work/launch.out" 2>"$work/launch.err") || {
    cat "$work/launch.out" "$work/launch.err"; echo "FAIL: $1 ended with status $?"; exit 1; }; }
state() { (cd "$outside" && find . -printf '%p %y %s %m %T@\n' | sort && find . -type f -exec md5sum {} + | sort); }

launch "$oldest"
cp -r "$run/versions/1.0.0.0" "$outside/0.5.0.0"
ln -s "$outside/0.5.0.0" "$run/versions/0.5.0.0"
state >"$work/before.txt"
launch "$middle"
# Its application outlasts the removal, which would otherwise be given up
# when it ends.
launch "$newest" '--probe-wait-gone=versions\1.0.0.0' '--probe-wait-gone=versions\~tavril-removing-*'
state >"$work/after.txt"
if ! cmp -s "$work/before.txt" "$work/after.txt"; then
    diff "$work/before.txt" "$work/after.txt" || true
    echo "FAIL: removing old versions changed what a link leads to"; exit 1
fi
[ -L "$run/versions/0.5.0.0" ] || { echo "FAIL: the link is gone"; exit 1; }
[ ! -e "$run/versions/1.0.0.0" ] || { echo "FAIL: the oldest version was not removed"; exit 1; }
[ -d "$run/versions/2.0.0.0" ] && [ -d "$run/versions/3.0.0.0" ] || { echo "FAIL: a recent version is gone"; exit 1; }
echo "the link and what it leads to are untouched; versions left:"
ls -A "$run/versions" | sed 's/^/  /'
