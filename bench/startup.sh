#!/bin/sh
# The start-up benchmark: how long a launcher takes before its application
# runs, warm (every file current) and cold (empty cache), against the
# single-thread limit of the design measured in the same run; decoding
# against native zstd -d; packing against the zstd command at the same
# settings; the launcher's peak memory. See bench/startup.py.
#   RUNS=n        start-up rounds (default 7); PACK_RUNS=n packing runs (default 5;
#                 0: none, the launcher made again from the last run's payload)
#   SMALL=1       a small tree and one packing run: the short form
#   LARGE=1       the 24,000-file tree of many small files instead
#   LAUNCHER_OPTIONS="..."  build options of the launcher, e.g. --progress-window
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
sh "$ROOT/cmake/build-all.sh" >/dev/null
exec /usr/bin/python3 "$ROOT/bench/startup.py" "$ROOT"
