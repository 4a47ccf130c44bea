#!/bin/sh
# check_npm_packages.sh: makes the three npm packages (npm/build.sh, from the
# release archives that cmake/release.sh made) and runs their checks with
# Node's own test runner (npm/test/): each check installs the tarballs into a
# fresh project with no registry to reach and an empty npm cache, then uses
# them as a user would, the launchers it makes run under wine in a prefix of
# this script's own.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
work=$ROOT/out/npm-check
rm -rf "$work"
mkdir -p "$work"
sh npm/build.sh "$work/tarballs" >/dev/null

export WINE_RUN_PREFIX="$work/wineprefix"
sh cmake/wine-session.sh start "$WINE_RUN_PREFIX"
trap 'sh cmake/wine-session.sh stop "$WINE_RUN_PREFIX"' EXIT
export TAVRIL_NPM_TARBALLS="$work/tarballs" TAVRIL_NPM_WORK="$work" \
    TAVRIL_SAMPLE_APP="$ROOT/out/win/examples/VELDORA_PRO_DAVOZ" \
    TAVRIL_SPAWNER="$ROOT/out/win/bin/tavril_exit_code_spawner.exe" \
    TAVRIL_STAND_IN="$ROOT/out/win/tests/electron-stand-in" \
    TAVRIL_WINE_RUN="$ROOT/cmake/wine-run.sh"
node --test npm/test/*.test.js
