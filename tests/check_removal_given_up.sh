#!/bin/sh
# check_removal_given_up.sh TAVRIL_PACK HELD_RUNTIME PROBE_EXE WINE_RUN WORK_DIR
# The launcher ends with its application whatever removal of an old version
# is under way. Launchers that keep one version are packed with HELD_RUNTIME,
# whose removal (with TAVRIL_TEST_HOLD_REMOVAL set) stops for two minutes once
# the old version is renamed out of the way, before anything in it is
# deleted. The application is the probe, which ends then: the launcher
# must end with it and with its exit code, leaving the old version whole
# under its "~tavril-removing-" name beside its owner file; the next start
# sweeps it.
set -eu
pack=$(readlink -f "$1") runtime=$(readlink -f "$2") probe=$(readlink -f "$3") wine_run=$(readlink -f "$4") work=$5
rm -rf "$work"
mkdir -p "$work/app/data/deeper" "$work/run"
work=$(cd "$work" && pwd)
run=$work/run
fail() { echo "FAIL: $*"; exit 1; }

cp "$probe" "$work/app/app.exe"
seq 30 | while read -r n; do echo "file $n" >"$work/app/data/f$n.txt"; done
echo deeper >"$work/app/data/deeper/deep.txt"
for v in 1 2; do
    "$pack" "$work/app" -o "$work/v$v.exe" --runtime "$runtime" --company Tavril --product "Removal Check" \
        --app-version "$v.0" --template 'versions\{VERSION}' --keep-versions 1 --level 1 >/dev/null
done

# Runs EXE [ARGS...] in the run folder; its exit status in status (124: it
# had not ended after 100 s, well before the held removal would go on).
launch() {
    exe=$1
    shift
    status=0
    (cd "$run" && timeout 100 sh "$wine_run" "$exe" "$@" >"$work/launch.out" 2>"$work/launch.err") || status=$?
}
listing() { ls -A "$run/versions" | tr '\n' ' '; }

launch "$work/v1.exe"
[ $status = 0 ] || fail "version 1 ended with status $status: $(cat "$work/launch.err")"
[ -f "$run/versions/1.0/app.exe" ] || fail "version 1 is not in place: $(listing)"

# The application ends once version 1 is out of the way, the removal held.
TAVRIL_TEST_HOLD_REMOVAL=1 launch "$work/v2.exe" '--probe-wait-gone=versions\1.0' --probe-exit=7
[ $status != 124 ] || fail "the launcher outlived its application while removing version 1"
[ $status = 7 ] || fail "the launcher ended with status $status, not its application's 7"
[ ! -e "$run/versions/1.0" ] || fail "version 1 was never set aside: $(listing)"
set -- "$run"/versions/~tavril-removing-*.tmp
[ $# = 1 ] && [ -d "$1" ] || fail "not one set-aside folder: $(listing)"
set_aside=$1
[ -f "$set_aside/app.exe" ] && [ -f "$set_aside/data/deeper/deep.txt" ] ||
    fail "the set-aside folder is not the whole of version 1: $(cd "$set_aside" && find . | tr '\n' ' ')"
[ -f "${set_aside%.tmp}.owner" ] || fail "no owner file beside the set-aside folder: $(listing)"
[ -f "$run/versions/2.0/app.exe" ] || fail "version 2 is not in place: $(listing)"
echo "the launcher ended with its application (status 7), version 1 left as $(basename "$set_aside")"

# The next start sweeps what was left; its application waits for that.
launch "$work/v2.exe" '--probe-wait-gone=versions\~tavril-removing-*' '--probe-wait-gone=versions\1.0.tavril-*'
[ $status = 0 ] || fail "version 2's next start ended with status $status"
left=$(listing)
[ "$left" = "2.0 2.0.tavril-checked 2.0.tavril-lock " ] || fail "after the next start the folder holds: $left"
echo "the next start swept it: $left"
