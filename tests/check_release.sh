#!/bin/sh
# check_release.sh: unpacks the release archives that cmake/release.sh made
# into a fresh folder and uses each tool from there once, as a user would:
# both pack the sample application, into byte-identical launchers that list
# the same records.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
version=$(sed -n 's/^project(tavril VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
linux=out/release/tavril-$version-linux-x86_64.tar.gz
windows=out/release/tavril-$version-windows-x86_64.zip
work=out/release-check
rm -rf "$work"
# The tools write into folders of their own under one file name: a launcher's
# version information holds its file name.
mkdir -p "$work/linux" "$work/windows"
(cd "$work" && cmake -E tar xf "$ROOT/$linux" && cmake -E tar xf "$ROOT/$windows")
fail() { echo "check_release: FAIL: $*" >&2; exit 1; }

for f in bin/tavril-pack share/doc/tavril/README.md share/doc/tavril/LICENSE share/doc/tavril/THIRD-PARTY-NOTICES.txt; do
    [ -f "$work/tavril-$version-linux-x86_64/$f" ] || fail "$linux lacks $f"
done
for f in tavril-pack.exe README.md LICENSE THIRD-PARTY-NOTICES.txt; do
    [ -f "$work/tavril-$version-windows-x86_64/$f" ] || fail "$windows lacks $f"
done
tool=$work/tavril-$version-linux-x86_64/bin/tavril-pack
tool_exe=$work/tavril-$version-windows-x86_64/tavril-pack.exe

# Nothing beyond the C library: the tool runs wherever that does.
ldd "$tool" | grep -v -E 'linux-vdso|libc\.so|libm\.so|ld-linux|libpthread|libdl' && fail "the Linux tool needs other libraries"
[ "$("$tool" --version)" = "tavril-pack $version" ] || fail "--version"

app=out/win/examples/VELDORA_PRO_DAVOZ
set -- --company "Veldora Technologies" --product "VELDORA PRO DAVOZ" --app-version 2.0.3.0 --level 3
env -i "$tool" "$app" -o "$work/linux/made.exe" "$@" || fail "the Linux tool did not pack the sample"

prefix="$ROOT/$work/wineprefix"
sh cmake/wine-session.sh start "$prefix"
trap 'sh cmake/wine-session.sh stop "$prefix"' EXIT
WINE_RUN_PREFIX="$prefix" sh cmake/wine-run.sh "$tool_exe" "Z:$ROOT/$app" -o "Z:$ROOT/$work/windows/made.exe" "$@" \
    || fail "the Windows tool did not pack the sample"
cmp "$work/linux/made.exe" "$work/windows/made.exe" || fail "the two tools wrote different launchers"

# The launcher options too: the subsystem, the manifest (built-in with
# another level, or checked and given) and a PNG icon.
for options in "--console --uac-admin --icon tests/fixtures/tool_icon.png" "--manifest tests/fixtures/tool.manifest"; do
    # shellcheck disable=SC2086
    env -i "$tool" "$app" -o "$work/linux/options.exe" "$@" $options || fail "the Linux tool: $options"
    windows_options=$(echo "$options" | sed "s|tests/|Z:$ROOT/tests/|")
    # shellcheck disable=SC2086
    WINE_RUN_PREFIX="$prefix" sh cmake/wine-run.sh "$tool_exe" "Z:$ROOT/$app" -o "Z:$ROOT/$work/windows/options.exe" \
        "$@" $windows_options || fail "the Windows tool: $options"
    cmp "$work/linux/options.exe" "$work/windows/options.exe" || fail "the two tools wrote different launchers: $options"
done
"$tool" --list "$work/windows/made.exe" | tail -1
echo "check_release: both archives unpack, and their tools write the same launcher"
