#!/bin/sh
# Runs a Windows executable under wine with the build's own prefix, so that no
# result depends on what an earlier run left in ~/.wine.
: "${TAVRIL_WINEPREFIX:?TAVRIL_WINEPREFIX must name the wine prefix}"
export WINEPREFIX="$TAVRIL_WINEPREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
