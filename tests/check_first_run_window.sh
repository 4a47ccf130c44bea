#!/bin/sh
# check_first_run_window.sh TAVRIL_PACK PROBE_EXE WORK_DIR [SHOTS_DIR]
# The first-run window seen on a virtual screen (Xvfb) through wine's X11
# driver: shown during a slow first start of a launcher built with
# --progress-window, titled with the product name, gone once the
# application's window shows and while it still shows; never on a warm start,
# a quick first start or without the option. Screenshots at 100 % and 200 %
# go to SHOTS_DIR (the work folder by default). A prefix of its own: the
# scaling is a setting of the prefix.
set -eu
pack=$1 probe=$2 work=$3 shots=${4:-$3}
rm -rf "$work"
mkdir -p "$work" "$shots"
work=$(cd "$work" && pwd)

export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
mkdir -p "$WINEPREFIX"
setsid wineserver -p </dev/null >/dev/null 2>&1
setsid wineboot -i </dev/null >/dev/null 2>&1
# The session's desktop comes up with its first window; a launcher's first
# start is not the place to wait for it.
wine "$probe" --probe-window=0 --probe-sleep=100 >/dev/null 2>&1 || true

product="Tavril Window Check"
# The slow tree: thousands of small files (file creation is what takes time
# on a first start) and one large one, so that the bar has bytes to show.
mkdir -p "$work/slow/data" "$work/quick"
cp "$probe" "$work/slow/app.exe"
cp "$probe" "$work/quick/app.exe"
(cd "$work/slow/data" && seq 4000 | sed 's/.*/& file/' | split -l 1 -a 4 - part_)
head -c 20000000 /dev/urandom >"$work/slow/data/large.bin"

launcher() {   # NAME VERSION APP_DIR [OPTIONS...]: a target directory of its own each
    name=$1 version=$2 app=$3
    shift 3
    "$pack" "$app" -o "$work/$name.exe" --company Tavril --product "$product" --app-version "$version" \
        --template 'unpacked\{VERSION}' --level 1 "$@" >/dev/null
}
launcher progress 1.0 "$work/slow" --progress-window
launcher plain 2.0 "$work/slow"
launcher quick 3.0 "$work/quick" --progress-window

# Runs a launcher whose application shows its window after WINDOW_MS and
# keeps it 3 s; watches the screen meanwhile. Sets seen (the product's
# window showed), shot (where its screenshot went) and closed_after (ms from
# the application's window showing to the product's window gone; empty when
# it stayed as long as the application's).
run_and_watch() {   # NAME SHOT_NAME
    name=$1 shot=$2
    seen=0 closed_after= app_seen_at= started_at=$(date +%s%3N)
    (cd "$work" && wine "$work/$name.exe" --probe-window=0 --probe-sleep=3000 >/dev/null 2>&1) &
    run=$!
    while kill -0 "$run" 2>/dev/null; do
        ours=$(xdotool search --onlyvisible --name "^$product\$" 2>/dev/null | head -1 || true)
        app=$(xdotool search --onlyvisible --name '^Tavril probe window$' 2>/dev/null | head -1 || true)
        now=$(date +%s%3N)
        [ -z "${FIRST_RUN_WINDOW_TRACE:-}" ] || echo "$now ours=$ours app=$app" >>"$work/trace"
        if [ -n "$ours" ] && [ $seen = 0 ]; then
            seen=1
            # Drawn at least once before the picture is taken.
            sleep 0.2
            # A window that closes meanwhile has no geometry left to read.
            shot_width=
            if geometry=$(xdotool getwindowgeometry --shell "$ours" 2>/dev/null); then
                eval "$geometry"
                import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$shots/$shot" 2>/dev/null || true
                shot_width=$WIDTH
            fi
        fi
        if [ -n "$app" ] && [ -z "$app_seen_at" ]; then
            app_seen_at=$now
        fi
        if [ -n "$app_seen_at" ] && [ -z "$ours" ] && [ -z "$closed_after" ]; then
            closed_after=$((now - app_seen_at))
        fi
        sleep 0.05
    done
    wait "$run" || true
}

fail() { echo "FAIL: $*"; exit 1; }

run_and_watch progress first-run-window-100.png
[ $seen = 1 ] || fail "no window titled '$product' during a slow first start with --progress-window"
[ -n "$app_seen_at" ] || fail "the application's window never showed"
[ -n "$closed_after" ] || fail "the window stayed while the application's window showed"
[ -n "$shot_width" ] && [ -s "$shots/first-run-window-100.png" ] || fail "no screenshot"
echo "100 %: shown, ${shot_width} pixels wide; gone ${closed_after} ms after the application's window showed"
width_100=$shot_width

run_and_watch progress warm.png
[ $seen = 0 ] || fail "a window on a warm start"
# Quick only on a machine that is not loaded: a window is wrong only where
# the application's window came within the delay.
run_and_watch quick quick.png
[ $seen = 0 ] || [ $((app_seen_at - started_at)) -ge 300 ] || fail "a window on a quick first start"
[ $seen = 0 ] || echo "quick first start: a window, the application's came $((app_seen_at - started_at)) ms in"
run_and_watch plain plain.png
[ $seen = 0 ] || fail "a window without --progress-window"
echo "no window on a warm start, a quick first start or without the option"

# 200 %: the system's scale is read when wine starts.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f >/dev/null 2>&1
wineserver -w
rm -rf "$work/unpacked"
run_and_watch progress first-run-window-200.png
[ $seen = 1 ] || fail "no window at 200 %"
[ -n "$closed_after" ] || fail "the window stayed while the application's window showed (200 %)"
[ -n "$shot_width" ] || fail "no screenshot at 200 %"
# Laid out for the scale, not a 100 % window: twice as wide, within rounding.
[ $((shot_width * 10)) -ge $((width_100 * 19)) ] && [ $((shot_width * 10)) -le $((width_100 * 21)) ] ||
    fail "at 200 % the window is $shot_width pixels wide, at 100 % $width_100"
echo "200 %: shown, ${shot_width} pixels wide; gone ${closed_after} ms after the application's window showed"
echo "first-run window: ok"
