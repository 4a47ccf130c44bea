#!/bin/sh
# Installs what is missing, then configures and builds both halves: the host
# build (tavril-pack, payload writer, host tests) in out/host and the Windows
# build (launcher runtime, sample application, Windows tests) in out/win.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
sh cmake/install-deps.sh
cmake -S . -B out/host -G Ninja -DTAVRIL_RUNTIME_DIR="$ROOT/out/win/runtime" >/dev/null
cmake --build out/host
cmake -S . -B out/win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DTAVRIL_HOST_BIN="$ROOT/out/host/bin" >/dev/null
cmake --build out/win
