#!/bin/sh
# Installs what is missing, then configures and builds both halves:
#   out/win   the Windows build: first the prebuilt launcher image alone,
#             which the host build embeds; at the end everything else
#             (tavril-pack.exe, the sample application, the Windows tests);
#   out/host  the host build: tavril-pack for Linux, its tests and the
#             generators the Windows tests need.
#
#   build-all.sh        everything
#   build-all.sh demo   only what ./demo.sh runs: the launcher image, the
#                       Linux tool and the sample application's folder
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
MODE=${1:-all}
sh cmake/install-deps.sh "$MODE"
cmake -S . -B out/win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DTAVRIL_HOST_BIN="$ROOT/out/host/bin" >/dev/null
cmake --build out/win --target tavril_launcher
cmake -S . -B out/host -G Ninja -DTAVRIL_LAUNCHER_IMAGE="$ROOT/out/win/bin/tavril-launcher.exe" >/dev/null
if [ "$MODE" = demo ]; then
    cmake --build out/host --target tavril-pack
    cmake --build out/win --target veldora_app veldora_app_files
    exit 0
fi
cmake --build out/host
cmake --build out/win
