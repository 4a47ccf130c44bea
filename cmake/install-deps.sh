#!/bin/sh
# Installs everything the build needs on Debian 12 (run as root). Safe to run
# again: packages already present are kept, the cross-built zstd is reused
# when its stamp matches.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEPS="$ROOT/out/deps"

PACKAGES="cmake ninja-build make pkg-config dpkg-dev g++ \
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev \
  libz-mingw-w64-dev wine wine64 \
  libzstd-dev zstd zlib1g-dev libgtest-dev googletest libcli11-dev \
  python3-pefile icoutils osslsigncode hyperfine imagemagick openssl time bc"

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done

# zstd has no mingw package: its Debian source package is cross-built below.
SRC_LIST=/etc/apt/sources.list.d/tavril-deb-src.sources
need_src=0
[ -f "$DEPS/zstd-mingw/lib/libzstd.a" ] && [ -f "$DEPS/zstd-mingw/stamp" ] || need_src=1

if [ -n "$missing" ] || [ $need_src = 1 ]; then
    if [ $need_src = 1 ] && [ ! -f "$SRC_LIST" ]; then
        cat > "$SRC_LIST" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    fi
    apt-get update -qq
fi
if [ -n "$missing" ]; then
    echo "install-deps: installing$missing"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

if [ $need_src = 1 ]; then
    echo "install-deps: cross-building zstd from Debian's libzstd source package"
    rm -rf "$DEPS/zstd-src" "$DEPS/zstd-mingw"
    mkdir -p "$DEPS/zstd-src" "$DEPS/zstd-mingw/lib" "$DEPS/zstd-mingw/include"
    (cd "$DEPS/zstd-src" && apt-get source -qq --download-only libzstd >/dev/null 2>&1 \
        && dpkg-source -x --no-check libzstd_*.dsc tree >/dev/null)
    # Decoder only: the launcher never compresses, uses no dictionary and
    # accepts no legacy frame format. The x86-64 assembly decoder is ELF-only.
    make -s -C "$DEPS/zstd-src/tree/lib" -j"$(nproc)" libzstd.a \
        CC=x86_64-w64-mingw32-gcc AR=x86_64-w64-mingw32-ar \
        CFLAGS="-O3 -DNDEBUG" ZSTD_NO_ASM=1 ZSTD_LEGACY_SUPPORT=0 \
        ZSTD_LIB_COMPRESSION=0 ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0 >/dev/null
    cp "$DEPS/zstd-src/tree/lib/libzstd.a" "$DEPS/zstd-mingw/lib/"
    cp "$DEPS/zstd-src/tree/lib/zstd.h" "$DEPS/zstd-src/tree/lib/zstd_errors.h" "$DEPS/zstd-mingw/include/"
    (cd "$DEPS/zstd-src" && ls libzstd_*.dsc) > "$DEPS/zstd-mingw/stamp"
fi
