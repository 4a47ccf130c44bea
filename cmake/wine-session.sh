#!/bin/sh
# start PREFIX: a fresh prefix and a persistent wineserver, booted once, all
#               with stdio detached (wine's services would otherwise inherit
#               the caller's pipes and stall every test that follows).
# stop PREFIX:  ends that wineserver.
set -eu
action=$1
# Wine maps file names through the locale's character set: names beyond
# ASCII need a UTF-8 one, whatever locale the caller has.
export LC_ALL=C.UTF-8
export WINEPREFIX="$2" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case "$action" in
start)
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    setsid wineserver -p </dev/null >/dev/null 2>&1
    setsid wineboot -i </dev/null >/dev/null 2>&1
    ;;
stop)
    wineserver -k >/dev/null 2>&1 || true
    ;;
*)
    echo "usage: $0 start|stop PREFIX" >&2
    exit 2
    ;;
esac
