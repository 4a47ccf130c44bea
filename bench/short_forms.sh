#!/bin/sh
# short_forms.sh: every benchmark script of bench/ in its short form (a small
# tree, one round), one after the other, so that none rots unseen; test.sh
# runs it after the test suites. Each only has to complete and print its
# figures (a line that its full form prints too); the figures of a short form
# on a loaded machine mean nothing. Run after cmake/build-all.sh.
#   bench/stress_unpack.sh has its short form in the Windows suite
#   (launcher_stress_short); the make_*.py and make_*.sh generators run
#   inside the scripts that use them.
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=$ROOT/out/bench/short-forms
rm -rf "$OUT"
mkdir -p "$OUT"
PACK=$ROOT/out/host/bin/tavril-pack
HOST_BIN=$ROOT/out/host/bin
failed=0

# Runs NAME's COMMAND..., its output in OUT/NAME.log, and looks there for a
# line matching PATTERN (an extended regular expression).
short() {   # NAME PATTERN COMMAND...
    name=$1 pattern=$2
    shift 2
    started=$(date +%s)
    if (cd "$ROOT" && "$@") >"$OUT/$name.log" 2>&1; then
        if grep -Eq "$pattern" "$OUT/$name.log"; then
            echo "bench $name: completed in $(($(date +%s) - started)) s, figures printed"
            return
        fi
        echo "bench $name: FAILED: completed without its figures (no line matching '$pattern')"
    else
        echo "bench $name: FAILED: status $?"
    fi
    tail -n 15 "$OUT/$name.log" | sed 's/^/    /'
    failed=1
}

# The start-up benchmark first: calls_per_file.py and profile_hot_loops.sh
# take what it leaves.
short startup '^warm start, whole launcher +[0-9.]+ +[0-9.]+' env SMALL=1 RUNS=1 PACK_RUNS=1 sh bench/startup.sh
short calls_per_file '^warm +-?[0-9.]+ +-?[0-9.]+' python3 bench/calls_per_file.py "$ROOT"
short profile_hot_loops '^== decode the frame: ' sh bench/profile_hot_loops.sh
short keep_versions 'one version to remove +[0-9.]+ +[0-9.]+ +[0-9.]+' env SMALL=1 python3 bench/keep_versions.py "$ROOT"
short pack_large_folder '^pack: [0-9.]+ s wall' sh bench/pack_large_folder.sh "$PACK" 5
short pack_memory '^ +64 +[0-9]+ +[0-9]+ +[0-9]+' sh bench/pack_memory.sh "$PACK" "$HOST_BIN" 5 3
short first_run_window '^window gone after the application.s, ms: ' sh bench/first_run_window.sh 1 20
short pack_interrupt_latency '^write .*SIGHUP +[0-9]+' env SMALL=1 python3 bench/pack_interrupt_latency.py "$PACK"
[ $failed = 0 ] && echo "bench short forms: all completed" || echo "bench short forms: FAILURES above"
exit $failed
