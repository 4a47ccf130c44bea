#!/bin/sh
# Runs a Windows executable under wine with the build's own prefix, so that no
# result depends on what an earlier run left in ~/.wine.
: "${WINE_RUN_PREFIX:?WINE_RUN_PREFIX must name the wine prefix}"
# Wine maps file names through the locale's character set: names beyond
# ASCII need a UTF-8 one, whatever locale the caller has.
export LC_ALL=C.UTF-8
export WINEPREFIX="$WINE_RUN_PREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
