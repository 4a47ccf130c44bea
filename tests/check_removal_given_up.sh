#!/bin/sh
# check_removal_given_up.sh TAVRIL_PACK HELD_RUNTIME PROBE_EXE WINE_RUN WORK_DIR
# The launcher ends with its application whatever removal of an old version
# is under way. Launchers that keep one version are packed with HELD_RUNTIME,
# whose removal (with TAVRIL_TEST_HOLD_REMOVAL set) stops for two minutes once
# the old version is renamed out of the way, before anything in it is
# deleted. The application is the probe, which ends then: the launcher
# must end with it and with its exit code, the old version out of the way
# under its "~tavril-removing-" name; the removal's own process, started as
# the launcher ends, sweeps it, while the hold is still on.
set -eu
. "$(dirname "$0")/versions_run.sh"
versions_setup "$@"
mkdir -p "$work/app/data/deeper"
seq 30 | while read -r n; do echo "file $n" >"$work/app/data/f$n.txt"; done
echo deeper >"$work/app/data/deeper/deep.txt"
pack_versions "Removal Check"
# Each launch gives up after 100 s, well before the held removal would go on.

launch "$work/v1.exe"
[ $status = 0 ] || fail "version 1 ended with status $status: $(cat "$work/launch.err")"
[ -f "$run/versions/1.0/app.exe" ] || fail "version 1 is not in place: $(listing)"

# The application ends once version 1 is out of the way, the removal held.
TAVRIL_TEST_HOLD_REMOVAL=1 launch "$work/v2.exe" '--probe-wait-gone=versions\1.0' --probe-exit=7
[ $status != 124 ] || fail "the launcher outlived its application while removing version 1"
[ $status = 7 ] || fail "the launcher ended with status $status, not its application's 7"
[ ! -e "$run/versions/1.0" ] || fail "version 1 was never set aside: $(listing)"
[ -f "$run/versions/2.0/app.exe" ] || fail "version 2 is not in place: $(listing)"
echo "the launcher ended with its application (status 7), version 1 set aside"

# The removal's process takes what was set aside; waited for up to a minute.
waited=0
while [ -n "$(ls -A "$run/versions" | grep -e '^~tavril-removing-' -e '^1\.0\.')" ]; do
    [ $waited -lt 600 ] || fail "what was set aside is still there a minute later: $(listing)"
    sleep 0.1
    waited=$((waited + 1))
done
left=$(listing)
[ "$left" = "2.0 2.0.tavril-checked 2.0.tavril-lock ~tavril-removal.lock " ] || fail "the folder holds: $left"
echo "the removal went on after the launcher had ended: $left"
