#!/bin/sh
# check_debian_package.sh: makes the Debian package (packaging/make-deb.sh),
# has lintian find no error or warning in it, installs it with apt-get as a
# user would, packs the sample application with the installed tool (the same
# bytes as the build's own tool), finds the installed CMake package and man
# page, and removes the package again. Run as root.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
fail() { printf 'check_debian_package: FAIL: %s\n' "$*" >&2; exit 1; }

deb=$(sh packaging/make-deb.sh)
# lintian's own exit status counts the tags of the levels named.
lintian --fail-on error,warning "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || fail "lintian reports an error or a warning in $deb"

if dpkg-query -W -f='${Status}' tavril-pack 2>/dev/null | grep -q 'install ok installed'; then
    # Someone's own installation is not this check's to replace or remove.
    echo "check_debian_package: SKIPPED the installation: tavril-pack is already installed on this machine"
    exit 0
fi
work="$ROOT/out/deb-check"
rm -rf "$work"
mkdir -p "$work"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" >"$work/install.log" 2>&1 \
    || { cat "$work/install.log"; fail "apt-get install ./$deb"; }
trap 'DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq --purge tavril-pack >/dev/null 2>&1' EXIT

[ "$(command -v tavril-pack)" = /usr/bin/tavril-pack ] || fail "tavril-pack is not /usr/bin/tavril-pack"
version=$(sed -n 's/^project(tavril VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(tavril-pack --version)" = "tavril-pack $version" ] || fail "--version: $(tavril-pack --version)"
page=/usr/share/man/man1/tavril-pack.1.gz
dpkg -L tavril-pack | grep -qx "$page" || fail "the package does not install $page"
# A machine whose dpkg leaves out manual pages (path-exclude) has no file.
if [ -f "$page" ]; then
    [ "$(man -w tavril-pack)" = "$page" ] || fail "man -w tavril-pack: $(man -w tavril-pack)"
fi
# Every file the page's SEE ALSO names is there (the page as packed: dpkg
# may leave the installed one out), under the name the package
# gives it (README.md.gz, not README.md).
named=$(gzip -dc "$ROOT/out/deb/root$page" | sed -n '/^\.SH SEE ALSO/,$p' | tr -d '\\' | grep -o '/usr/[^ ,;]*' || true)
[ -n "$named" ] || fail "the man page's SEE ALSO names no installed file"
for file in $named; do
    [ -e "$file" ] || fail "the man page's SEE ALSO names $file, which the package does not install"
done

app=out/win/examples/VELDORA_PRO_DAVOZ
set -- --company "Veldora Technologies" --product "VELDORA PRO DAVOZ" --app-version 2.0.3.0 --level 3
# One file name for both: a launcher's version information holds it.
mkdir -p "$work/installed" "$work/built"
tavril-pack "$app" -o "$work/installed/app.exe" "$@" || fail "the installed tool did not pack the sample"
out/host/bin/tavril-pack "$app" -o "$work/built/app.exe" "$@"
cmp "$work/installed/app.exe" "$work/built/app.exe" || fail "the installed tool and the build's wrote different launchers"
tavril-pack --list "$work/installed/app.exe" >/dev/null || fail "--list of the sample's launcher"

# The CMake package, found where Debian's cmake looks, names the installed tool.
mkdir -p "$work/find"
printf '%s\n' "cmake_minimum_required(VERSION 3.21)" "project(find NONE)" "find_package(Tavril $version REQUIRED)" \
    'get_target_property(tool Tavril::pack IMPORTED_LOCATION)' 'message(STATUS "tool: ${tool}")' >"$work/find/CMakeLists.txt"
cmake -S "$work/find" -B "$work/find/build" >"$work/find.log" 2>&1 || { cat "$work/find.log"; fail "find_package(Tavril)"; }
grep -q -- "-- tool: /usr/bin/tavril-pack" "$work/find.log" || fail "Tavril::pack is not /usr/bin/tavril-pack: $(cat "$work/find.log")"

DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq --purge tavril-pack >/dev/null 2>&1 || fail "apt-get remove tavril-pack"
trap - EXIT
[ ! -e /usr/bin/tavril-pack ] && [ ! -e /usr/share/cmake/Tavril ] || fail "files left after removal"
echo "check_debian_package: $deb passed lintian, installed, packed the sample and was removed"
