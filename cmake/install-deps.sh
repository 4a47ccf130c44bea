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

# zstd has no mingw package, and Debian's static libzstd.a is built without
# threads: its Debian source package is built here three times: decoder only
# for the launcher, whole and multithreaded for tavril-pack.exe, and the same
# for the Linux tavril-pack, which links it statically. One source for both
# tools, so both compress to the same bytes.
SRC_LIST=/etc/apt/sources.list.d/tavril-deb-src.sources
need_src=0
for lib in zstd-mingw zstd-mingw-full zstd-host; do
    [ -f "$DEPS/$lib/lib/libzstd.a" ] && [ -f "$DEPS/$lib/stamp" ] || need_src=1
done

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
    rm -rf "$DEPS/zstd-src" "$DEPS/zstd-mingw" "$DEPS/zstd-mingw-full" "$DEPS/zstd-host"
    mkdir -p "$DEPS/zstd-src"
    (cd "$DEPS/zstd-src" && apt-get source -qq --download-only libzstd >/dev/null 2>&1 \
        && dpkg-source -x --no-check libzstd_*.dsc tree >/dev/null)
    cp -r "$DEPS/zstd-src/tree" "$DEPS/zstd-src/tree-full"
    cp -r "$DEPS/zstd-src/tree" "$DEPS/zstd-src/tree-host"
    # Decoder only: the launcher never compresses, uses no dictionary and
    # accepts no legacy frame format. The x86-64 assembly decoder is ELF-only.
    make -s -C "$DEPS/zstd-src/tree/lib" -j"$(nproc)" libzstd.a \
        CC=x86_64-w64-mingw32-gcc AR=x86_64-w64-mingw32-ar \
        CFLAGS="-O3 -DNDEBUG" ZSTD_NO_ASM=1 ZSTD_LEGACY_SUPPORT=0 \
        ZSTD_LIB_COMPRESSION=0 ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0 >/dev/null
    # Whole and multithreaded, for tavril-pack.exe: the same sources as the
    # host's libzstd, so both tools compress to the same bytes.
    make -s -C "$DEPS/zstd-src/tree-full/lib" -j"$(nproc)" libzstd.a-mt \
        CC=x86_64-w64-mingw32-gcc AR=x86_64-w64-mingw32-ar \
        CFLAGS="-O3 -DNDEBUG" ZSTD_NO_ASM=1 ZSTD_LEGACY_SUPPORT=0 ZSTD_LIB_DEPRECATED=0 >/dev/null
    make -s -C "$DEPS/zstd-src/tree-host/lib" -j"$(nproc)" libzstd.a-mt \
        CFLAGS="-O3 -DNDEBUG" ZSTD_LEGACY_SUPPORT=0 ZSTD_LIB_DEPRECATED=0 >/dev/null
    for variant in "tree zstd-mingw" "tree-full zstd-mingw-full" "tree-host zstd-host"; do
        set -- $variant
        mkdir -p "$DEPS/$2/lib" "$DEPS/$2/include"
        cp "$DEPS/zstd-src/$1/lib/libzstd.a" "$DEPS/$2/lib/"
        cp "$DEPS/zstd-src/$1/lib/zstd.h" "$DEPS/zstd-src/$1/lib/zstd_errors.h" "$DEPS/$2/include/"
        (cd "$DEPS/zstd-src" && ls libzstd_*.dsc) > "$DEPS/$2/stamp"
    done
fi

# CLI11 is header-only; the cross build sees its headers alone, not the rest
# of the host's /usr/include.
mkdir -p "$DEPS/cli11/include"
ln -sfn /usr/include/CLI "$DEPS/cli11/include/CLI"
