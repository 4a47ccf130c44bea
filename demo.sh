#!/bin/sh
# The main job: set up, build, pack the sample application, run it under wine.
set -eu
ROOT=$(cd "$(dirname "$0")" && pwd)
cd "$ROOT"
sh cmake/build-all.sh
