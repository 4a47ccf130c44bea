#!/bin/sh
# Installs everything the build needs on Debian 12 (run as root). Safe to run
# again: packages already present are kept, the cross-built zstd and expat
# are reused when their stamps are there.
#
#   install-deps.sh          everything: the builds, the tests, the benchmarks
#   install-deps.sh demo     what ./demo.sh builds and runs: the launcher image,
#                            the Linux tool and the sample (no test tools, no
#                            zstd or expat for tavril-pack.exe)
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEPS="$ROOT/out/deps"
MODE=${1:-all}

# What configuring and building needs (the configure step also looks for
# GoogleTest, whose sources are small).
PACKAGES="cmake ninja-build make pkg-config dpkg-dev g++ \
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev \
  libz-mingw-w64-dev wine wine64 \
  libzstd-dev zstd zlib1g-dev libexpat1-dev libgtest-dev googletest libcli11-dev \
  nlohmann-json3-dev unicode-data"
# (unicode-data: the characters tavril-pack escapes are read from it.)
# zstd's variants: the launcher's decoder, tavril-pack.exe's, the Linux tool's.
VARIANTS="zstd-mingw zstd-mingw-full zstd-host"
if [ "$MODE" = demo ]; then
    VARIANTS="zstd-mingw zstd-host"
else
    # The tests' and benchmarks' tools.
    PACKAGES="$PACKAGES python3-pefile icoutils osslsigncode hyperfine imagemagick openssl time bc \
      xvfb xdotool lintian groff-base man-db strace linux-perf node-typescript"
fi

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
# The npm packages' checks: Node.js and npm, Debian's where the machine has none.
if [ "$MODE" != demo ] && ! { command -v node && command -v npm; } >/dev/null 2>&1; then
    missing="$missing nodejs npm"
fi

# zstd has no mingw package, and Debian's static libzstd.a is built without
# threads: its Debian source package is built here three times: decoder only
# for the launcher, whole and multithreaded for tavril-pack.exe, and the same
# for the Linux tavril-pack, which links it statically. One source for both
# tools, so both compress to the same bytes.
SRC_LIST=/etc/apt/sources.list.d/tavril-deb-src.sources
need_src=0
wanted=""
for lib in $VARIANTS; do
    [ -f "$DEPS/$lib/lib/libzstd.a" ] && [ -f "$DEPS/$lib/stamp" ] || { need_src=1; wanted="$wanted $lib"; }
done
need_expat=0
if [ "$MODE" != demo ]; then
    [ -f "$DEPS/expat-mingw/lib/libexpat.a" ] && [ -f "$DEPS/expat-mingw/stamp" ] || need_expat=1
fi
# Its licence goes into the notices of every build.
need_expat_source=0
[ -f "$DEPS/expat-src/tree/expat/COPYING" ] || need_expat_source=1

if [ -n "$missing" ] || [ $need_src = 1 ] || [ $need_expat = 1 ] || [ $need_expat_source = 1 ]; then
    if { [ $need_src = 1 ] || [ $need_expat = 1 ] || [ $need_expat_source = 1 ]; } && [ ! -f "$SRC_LIST" ]; then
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
    echo "install-deps: building zstd from Debian's libzstd source package:$wanted"
    rm -rf "$DEPS/zstd-src"
    mkdir -p "$DEPS/zstd-src"
    (cd "$DEPS/zstd-src" && apt-get source -qq --download-only libzstd >/dev/null 2>&1 \
        && dpkg-source -x --no-check libzstd_*.dsc tree >/dev/null)
    # Every variant from one source: one built earlier from another version
    # is built again.
    dsc=$(cd "$DEPS/zstd-src" && ls libzstd_*.dsc)
    for lib in $VARIANTS; do
        case " $wanted " in *" $lib "*) ;; *) [ "$(cat "$DEPS/$lib/stamp")" = "$dsc" ] || wanted="$wanted $lib" ;; esac
    done
    for lib in $wanted; do
        rm -rf "$DEPS/$lib"
        tree="$DEPS/zstd-src/tree-$lib"
        cp -r "$DEPS/zstd-src/tree" "$tree"
        case $lib in
        zstd-mingw)
            # Decoder only: the launcher never compresses, uses no dictionary
            # and accepts no legacy frame format. The x86-64 assembly decoder
            # is ELF-only.
            make -s -C "$tree/lib" -j"$(nproc)" libzstd.a \
                CC=x86_64-w64-mingw32-gcc AR=x86_64-w64-mingw32-ar \
                CFLAGS="-O3 -DNDEBUG" ZSTD_NO_ASM=1 ZSTD_LEGACY_SUPPORT=0 \
                ZSTD_LIB_COMPRESSION=0 ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0 >/dev/null ;;
        zstd-mingw-full)
            # Whole and multithreaded, for tavril-pack.exe: the same sources
            # as the host's libzstd, so both tools compress to the same bytes.
            make -s -C "$tree/lib" -j"$(nproc)" libzstd.a-mt \
                CC=x86_64-w64-mingw32-gcc AR=x86_64-w64-mingw32-ar \
                CFLAGS="-O3 -DNDEBUG" ZSTD_NO_ASM=1 ZSTD_LEGACY_SUPPORT=0 ZSTD_LIB_DEPRECATED=0 >/dev/null ;;
        zstd-host)
            make -s -C "$tree/lib" -j"$(nproc)" libzstd.a-mt \
                CFLAGS="-O3 -DNDEBUG" ZSTD_LEGACY_SUPPORT=0 ZSTD_LIB_DEPRECATED=0 >/dev/null ;;
        esac
        mkdir -p "$DEPS/$lib/lib" "$DEPS/$lib/include"
        cp "$tree/lib/libzstd.a" "$DEPS/$lib/lib/"
        cp "$tree/lib/zstd.h" "$tree/lib/zstd_errors.h" "$DEPS/$lib/include/"
        echo "$dsc" > "$DEPS/$lib/stamp"
    done
fi

# expat checks a manifest given to tavril-pack.exe; it has no mingw package,
# so Debian's source package is cross-built here, static. The Linux tool links
# Debian's own libexpat.a. Built on its own, beside zstd, which stays as it is.
if [ $need_expat = 1 ] || [ $need_expat_source = 1 ]; then
    rm -rf "$DEPS/expat-src"
    mkdir -p "$DEPS/expat-src"
    (cd "$DEPS/expat-src" && apt-get source -qq --download-only expat >/dev/null 2>&1 \
        && dpkg-source -x --no-check expat_*.dsc tree >/dev/null)
fi
if [ $need_expat = 1 ]; then
    echo "install-deps: cross-building expat from Debian's expat source package"
    rm -rf "$DEPS/expat-mingw"
    cmake -S "$DEPS/expat-src/tree/expat" -B "$DEPS/expat-src/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$DEPS/expat-mingw" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
        -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF \
        >/dev/null
    # Debian's patches test "#if XML_DTD == 1", as its own autotools build
    # defines it; CMake's configuration header defines it empty.
    sed -i 's/^#define XML_DTD$/#define XML_DTD 1/' "$DEPS/expat-src/build/expat_config.h"
    cmake --build "$DEPS/expat-src/build" -j2 >/dev/null
    cmake --install "$DEPS/expat-src/build" >/dev/null
    # The installed name carries the build type on Windows (libexpatMD.a and
    # the like): one plain name for the build to find.
    for a in "$DEPS"/expat-mingw/lib/libexpat*.a; do
        [ "$a" = "$DEPS/expat-mingw/lib/libexpat.a" ] || cp "$a" "$DEPS/expat-mingw/lib/libexpat.a"
    done
    (cd "$DEPS/expat-src" && ls expat_*.dsc) > "$DEPS/expat-mingw/stamp"
fi

# The Windows build names the include folders of tavril-pack.exe's zstd and
# expat even when it builds nothing that uses them (./demo.sh).
mkdir -p "$DEPS/zstd-mingw-full/include" "$DEPS/expat-mingw/include"

# CLI11 and nlohmann-json are header-only; the cross build sees their headers
# alone, not the rest of the host's /usr/include.
mkdir -p "$DEPS/cli11/include" "$DEPS/nlohmann-json/include"
ln -sfn /usr/include/CLI "$DEPS/cli11/include/CLI"
ln -sfn /usr/include/nlohmann "$DEPS/nlohmann-json/include/nlohmann"
