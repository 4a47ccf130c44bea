#!/bin/sh
# check_wine_start_failures.sh: tests/wine_start_failures.sh on a record of
# a run made by hand, in ctest's layout: only a failed test whose output
# shows wine's process-start failure is named for a second run.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
section() {   # NAME STATUS OUTPUT
    printf '%s\n' "1/5 Testing: $1" "1/5 Test: $1" "Command: \"/bin/true\"" "Directory: /tmp" \
        "\"$1\" start time: Dec 17 12:00 UTC" "Output:" "----------------------------------------------------------" \
        "$3" "<end of output>" "Test time =   1.00 sec" "----------------------------------------------------------" \
        "$2" "\"$1\" end time: Dec 17 12:00 UTC" "\"$1\" time elapsed: 00:00:01" \
        "----------------------------------------------------------" ""
}
{
    echo "Start testing: Dec 17 12:00 UTC"
    echo "----------------------------------------------------------"
    section passed_with_the_message "Test Passed." "wine: [Error 1359] Internal error (an earlier try)"
    section wine_could_not_start "Test Failed." "CreateProcess: [Error 1359] Internal error"
    section runner_could_not_start "Test Failed." "start_process: CreateProcessW failed for Z:\\t.exe (error 1359)"
    section real_failure "Test Failed." "expected 0, got 1"
    section other_error_number "Test Failed." "[Error 1358] Internal error"
    section runner_other_error "Test Failed." "start_process: CreateProcessW failed for Z:\\t.exe (error 13590)"
    section timed_out "Test Failed." "still running"
} >"$log"
expected="wine wine_could_not_start
wine runner_could_not_start
other real_failure
other other_error_number
other runner_other_error
other timed_out"
got=$(sh "$here/wine_start_failures.sh" "$log")
[ "$got" = "$expected" ] || { printf 'FAIL: got\n%s\nexpected\n%s\n' "$got" "$expected"; exit 1; }
echo "only the test wine could not start is named for a second run"
