#!/bin/sh
# wine_start_failures.sh LAST_TEST_LOG
# Reads ctest's record of its last run (Testing/Temporary/LastTest.log) and
# prints one line per test that failed: "wine NAME" when its output shows
# wine's own failure to start a process, error 1359, which wine gives now and
# then under load: "[Error 1359] Internal error", or the test runner's
# "CreateProcessW failed for PROGRAM (error 1359)"; else "other NAME".
set -eu
awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); passed = 0; wine = 0; next }
    name == "" { next }
    index($0, "[Error 1359] Internal error") || /CreateProcessW failed for .* \(error 1359\)\r?$/ { wine = 1 }
    /^Test Passed\.$/ { passed = 1 }
    index($0, "\"" name "\" end time:") == 1 {
        if (!passed) print (wine ? "wine " : "other ") name
        name = ""
    }
' "$1"
