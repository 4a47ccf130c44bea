#!/bin/sh
# The whole test suite: host tests natively, Windows tests under wine.
set -eu
# Non-ASCII file names under wine need a UTF-8 locale, whatever the caller has.
export LC_ALL=C.UTF-8
ROOT=$(cd "$(dirname "$0")" && pwd)
cd "$ROOT"
# Outside the profile, a launcher refuses to unpack below a folder that other
# accounts may change, and many tests unpack below the build folder. Wine
# shows a host folder that others may write as one that lets anyone change
# or delete its entries: /tmp's sticky bit, which forbids that on the host,
# does not carry over. A project lying below such a folder (a clone made with
# mktemp -d) is therefore tested from a copy in the user's own cache folder.
open_to_others() {
    dir=$1
    while [ "$dir" != / ]; do
        if [ -n "$(find "$dir" -maxdepth 0 -perm -o+w)" ]; then
            echo "$dir"
            return
        fi
        dir=$(dirname "$dir")
    done
}
open=$(open_to_others "$ROOT")
if [ -n "$open" ]; then
    copy=${XDG_CACHE_HOME:-$HOME/.cache}/tavril-suite/$(printf '%s' "$ROOT" | sha256sum | cut -c1-16)
    mkdir -p "$copy"
    if [ -n "$(open_to_others "$copy")" ]; then
        echo "test.sh: other accounts may write to $open and to $(open_to_others "$copy"), so the launchers" \
            "the tests run would refuse to unpack; put the project in a folder only you may write" >&2
        exit 2
    fi
    echo "test.sh: other accounts may write to $open, where the launchers the tests run refuse to unpack;" \
        "the suite runs from a copy of the project in $copy"
    # The copy's build folder is kept, so a second run builds only what changed.
    find "$copy" -mindepth 1 -maxdepth 1 ! -name out -exec rm -rf {} +
    tar -C "$ROOT" --exclude=./out -cf - . | tar -C "$copy" -xf -
    exec sh "$copy/test.sh"
fi
sh cmake/build-all.sh
status=0
ctest --test-dir out/host --output-on-failure -j2 || status=1
# Every Windows test runs once. Under load wine itself now and then fails to
# start a process ("[Error 1359] Internal error"): a failed test whose output
# shows that message, and only such a test, runs once more. Any other
# failure stands, however rarely it comes.
if ! ctest --test-dir out/win --output-on-failure -j2; then
    failures=$(sh tests/wine_start_failures.sh out/win/Testing/Temporary/LastTest.log)
    echo "$failures" | grep -q '^other ' && status=1
    again=$(echo "$failures" | sed -n 's/^wine //p' | sed 's/[].[*^$\\+?(){}|]/\\&/g' | paste -sd '|' -)
    if [ -n "$again" ]; then
        echo "test.sh: wine failed to start a process in: $(echo "$failures" | sed -n 's/^wine //p' | tr '\n' ' ')"
        echo "test.sh: those tests run once more"
        ctest --test-dir out/win --output-on-failure -R "^($again)\$" || status=1
    elif [ -z "$failures" ]; then
        status=1   # ctest failed without a failed test on record
    fi
fi
# The release archives, made and used once.
{ sh cmake/release.sh && sh tests/check_release.sh; } || status=1
# The npm packages, made from those archives, installed offline and used.
sh tests/check_npm_packages.sh || status=1
# The CMake package, installed and used by the example consumer.
sh tests/check_cmake_package.sh || status=1
# The Debian package: lintian, then installed, used and removed.
sh tests/check_debian_package.sh || status=1
# Every benchmark script in its short form: it completes and prints its
# figures (bench/short_forms.sh).
sh bench/short_forms.sh || status=1
[ $status = 0 ] && echo "test.sh: all suites passed" || echo "test.sh: FAILURES above"
exit $status
