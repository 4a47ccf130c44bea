#!/bin/sh
# check_short_lived_versions.sh TAVRIL_PACK RUNTIME PROBE_EXE WINE_RUN WORK_DIR
# Old versions of a short-lived tool go all the same. The application (the
# probe, which ends at once) is packed with some hundreds of files in two
# versions that keep one; version 2 is started three times after version 1.
# Each launcher ends with its application, its removal given up half-way;
# what it leaves goes on in a process of its own after it has ended, so that
# version 1 is gone once that process is done (waited for here, up to two
# minutes) and only version 2 and the removal's lock file are left.
set -eu
. "$(dirname "$0")/versions_run.sh"
versions_setup "$@"
for d in $(seq 12); do
    mkdir -p "$work/app/data/d$d"
    for n in $(seq 50); do echo "file $d $n" >"$work/app/data/d$d/f$n.txt"; done
done
pack_versions "Short Lived"

left_of_version_1() {
    find "$run/versions/1.0" "$run"/versions/~tavril-removing-*.tmp -type f 2>/dev/null | wc -l
}

launch "$work/v1.exe"
[ $status = 0 ] || fail "version 1 ended with status $status: $(cat "$work/launch.err")"
[ -f "$run/versions/1.0/app.exe" ] || fail "version 1 is not in place: $(listing)"
echo "version 1 in place: $(left_of_version_1) files"

for start in 1 2 3; do
    launch "$work/v2.exe" --probe-exit=5
    [ $status = 5 ] || fail "start $start of version 2 ended with status $status, not its application's 5"
    echo "start $start of version 2 ended; of version 1 left for now: $(left_of_version_1) files"
done

waited=0
while [ -e "$run/versions/1.0" ] || [ -n "$(ls -A "$run/versions" | grep -e '^~tavril-removing-' -e '^1\.0\.')" ]; do
    [ $waited -lt 1200 ] || fail "version 1 still there two minutes after the last start: $(listing)"
    sleep 0.1
    waited=$((waited + 1))
done
left=$(listing)
[ "$left" = "2.0 2.0.tavril-checked 2.0.tavril-lock ~tavril-removal.lock " ] || fail "the folder holds: $left"
[ -f "$run/versions/2.0/app.exe" ] && [ -f "$run/versions/2.0/data/d12/f50.txt" ] || fail "version 2 is not whole"
echo "version 1 is gone: $left"
