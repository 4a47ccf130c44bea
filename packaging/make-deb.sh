#!/bin/sh
# Builds the Debian package of the Linux tool from the host build:
#   out/release/tavril-pack_<version>_amd64.deb
# holding /usr/bin/tavril-pack, its man page, the CMake package
# (/usr/share/cmake/Tavril) and /usr/share/doc/tavril-pack (the README, the
# copyright file in Debian's format, the third-party notices, a changelog).
# The tool is built for it in a build folder of its own (out/deb-build),
# linking Debian's shared zlib and expat rather than copies of them; its
# dependencies are what dpkg-shlibdeps computes. The launcher image is the
# Windows build's, as for every other tool.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
version=$(sed -n 's/^project(tavril VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work="$ROOT/out/deb"
stage="$work/root"
rm -rf "$work"
mkdir -p "$stage" out/release
build="$ROOT/out/deb-build"
cmake -S . -B "$build" -G Ninja -DTAVRIL_SHARED_SYSTEM_LIBS=ON -DTAVRIL_DOC_LAYOUT=debian \
    -DTAVRIL_LAUNCHER_IMAGE="$ROOT/out/win/bin/tavril-launcher.exe" >/dev/null
cmake --build "$build" --target tavril-pack >/dev/null
cmake --install "$build" --prefix "$stage/usr" >/dev/null

# Debian's layout: documents under the package's name, compressed, the
# licences in the copyright file.
doc="$stage/usr/share/doc/tavril-pack"
mv "$stage/usr/share/doc/tavril" "$doc"
rm "$doc/LICENSE"
python3 packaging/debian_copyright.py "$doc/copyright" LICENSE out/deps/zstd-src/tree/LICENSE \
    out/deps/expat-src/tree/expat/COPYING --shared-system-libs
# The date of the last commit, so that the same tree makes the same package.
when=$(git log -1 --format=%ct 2>/dev/null || date +%s)
cat >"$doc/changelog" <<CHANGES
tavril ($version) unstable; urgency=medium

  * Release $version: see /usr/share/doc/tavril-pack/README.md.gz.

 -- The Tavril authors <tavril@example.org>  $(LC_ALL=C date -u -R -d "@$when")
CHANGES
gzip -9n "$doc/README.md" "$doc/THIRD-PARTY-NOTICES.txt" "$doc/changelog" "$stage/usr/share/man/man1/tavril-pack.1"
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "$stage/usr/bin/tavril-pack"

# The dependency as Debian computes it from the symbols the tool uses.
mkdir -p "$work/shlibs/debian"
printf 'Source: tavril\n\nPackage: tavril-pack\nArchitecture: amd64\n' >"$work/shlibs/debian/control"
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$stage/usr/bin/tavril-pack" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "make-deb: dpkg-shlibdeps found no dependency" >&2; exit 1; }

mkdir -p "$stage/DEBIAN"
cat >"$stage/DEBIAN/control" <<CONTROL
Package: tavril-pack
Version: $version
Architecture: amd64
Maintainer: The Tavril authors <tavril@example.org>
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $depends
Section: devel
Priority: optional
Description: ship a Windows application as one executable file
 tavril-pack turns a Windows application folder into one x86-64 program, a
 launcher, that carries the whole folder compressed. When started, the
 launcher brings a per-user cache directory up to date, writing only what is
 missing or differs, and starts the application from there; later starts
 find every file current and start it at once.
 .
 The tool runs on Linux and needs no compiler, linker or resource compiler.
 This package also holds its CMake package: find_package(Tavril) and
 tavril_add_launcher() pack an executable target as part of a build.
CONTROL
(cd "$stage" && find usr -type f | LC_ALL=C sort | xargs md5sum >DEBIAN/md5sums)
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
deb="out/release/tavril-pack_${version}_amd64.deb"
SOURCE_DATE_EPOCH=$when dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"
