#!/bin/sh
# first_run_window.sh [ROUNDS] [FILES]
# Slow first starts of a launcher built with --progress-window, as the X
# screen shows them (Xvfb, wine's X11 driver, a prefix of its own): an
# application of FILES random 1 MiB files (default 200) packed at level 1,
# whose main executable (the probe) shows a window at once and keeps it
# 2.5 s. For each of ROUNDS first starts (default 10), the screen is polled
# every 30 ms (xdotool) and the round prints how long the launcher's window
# stayed mapped after the application's first was; then the minimum, median
# and maximum. RUNTIME=path/to/tavril-launcher.exe measures another launcher
# image, e.g. an earlier build's. Run after cmake/build-all.sh.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-10} files=${2:-200}
runtime=$(readlink -f "${RUNTIME:-$ROOT/out/win/bin/tavril-launcher.exe}")
probe=$ROOT/out/win/bin/tavril_probe.exe
work=$ROOT/out/bench/first-run-window
rm -rf "$work"
mkdir -p "$work/app/data"
cd "$work"
. "$ROOT/tests/x_display.sh"
start_x_display "$work"
mkdir -p "$WINEPREFIX"
setsid wineserver -p </dev/null >/dev/null 2>&1
setsid wineboot -i </dev/null >/dev/null 2>&1
# The session's desktop comes up with its first window, not in a round.
wine "$probe" --probe-window=0 --probe-sleep=100 >/dev/null 2>&1 || true

product="Tavril Window Bench"
cp "$probe" "$work/app/app.exe"
i=0
while [ $i -lt "$files" ]; do
    head -c 1048576 /dev/urandom >"$work/app/data/file$i.bin"
    i=$((i + 1))
done
"$ROOT/out/host/bin/tavril-pack" "$work/app" -o "$work/launcher.exe" --runtime "$runtime" --company Tavril \
    --product "$product" --app-version 1.0 --template unpacked --level 1 --progress-window >/dev/null
echo "application: $files files of 1 MiB, level 1; launcher image $runtime"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
on_screen() { [ -n "$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)" ]; }
results=
round=1
while [ $round -le "$rounds" ]; do
    rm -rf "$work/unpacked"
    wine "$work/launcher.exe" --probe-window=0 --probe-sleep=2500 >/dev/null 2>&1 &
    run=$!
    shown=0 app_at= gone_at=
    while kill -0 "$run" 2>/dev/null; do
        t=$(now_ms)
        if on_screen "^$product\$"; then
            shown=1
        elif [ $shown = 1 ] && [ -z "$gone_at" ]; then
            gone_at=$t
        fi
        if [ -z "$app_at" ]; then
            t=$(now_ms)
            on_screen "^Tavril probe window\$" && app_at=$t
        fi
        sleep 0.03
    done
    wait "$run" || true
    [ -n "$gone_at" ] || gone_at=$(now_ms)
    if [ $shown = 0 ]; then
        echo "  round $round: the window never showed (a quick first start)"
    elif [ -z "$app_at" ]; then
        echo "  round $round: the application's window never showed"
    else
        echo "  round $round: the window left the screen $((gone_at - app_at)) ms after the application's showed"
        results="$results $((gone_at - app_at))"
    fi
    round=$((round + 1))
done
set -- $(echo "$results" | tr ' ' '\n' | sed '/^$/d' | sort -n)
if [ $# -gt 0 ]; then
    median=$(echo "$results" | tr ' ' '\n' | sed '/^$/d' | sort -n | sed -n "$((($# + 1) / 2))p")
    eval "max=\${$#}"
    echo "window gone after the application's, ms: min $1, median $median, max $max ($# of $rounds rounds shown)"
else
    echo "window gone after the application's, ms: none measured (0 of $rounds rounds shown)"
fi
