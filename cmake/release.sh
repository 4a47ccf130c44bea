#!/bin/sh
# The release archives, in out/release:
#   tavril-<version>-linux-x86_64.tar.gz    bin/tavril-pack and share/doc/tavril/
#   tavril-<version>-windows-x86_64.zip     tavril-pack.exe and its documents
# Each holds the tool (one file), README.md, LICENSE and THIRD-PARTY-NOTICES.txt.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
sh cmake/build-all.sh >/dev/null
(cd out/host && cpack --config CPackConfig.cmake >/dev/null)
(cd out/win && cpack --config CPackConfig.cmake >/dev/null)
ls -l out/release/tavril-*-linux-x86_64.tar.gz out/release/tavril-*-windows-x86_64.zip
