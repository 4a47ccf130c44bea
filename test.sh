#!/bin/sh
# The whole test suite: host tests natively, Windows tests under wine.
set -eu
# Non-ASCII file names under wine need a UTF-8 locale, whatever the caller has.
export LC_ALL=C.UTF-8
ROOT=$(cd "$(dirname "$0")" && pwd)
cd "$ROOT"
sh cmake/build-all.sh
status=0
ctest --test-dir out/host --output-on-failure -j2 || status=1
# A failed Windows test runs once more: under load, wine itself now and then
# fails to start a process ("[Error 1359] Internal error" from CreateProcess).
ctest --test-dir out/win --output-on-failure -j2 --repeat until-pass:2 || status=1
# The release archives, made and used once.
{ sh cmake/release.sh && sh tests/check_release.sh; } || status=1
# The CMake package, installed and used by the example consumer.
sh tests/check_cmake_package.sh || status=1
# The Debian package: lintian, then installed, used and removed.
sh tests/check_debian_package.sh || status=1
[ $status = 0 ] && echo "test.sh: all suites passed" || echo "test.sh: FAILURES above"
exit $status
