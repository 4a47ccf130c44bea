# x_display.sh, sourced by the scripts that show windows under wine:
#   start_x_display WORK
# gives them a wine prefix of their own (WORK/prefix) and an Xvfb display of
# their own (Xvfb picks a free number and writes it to WORK/display), both
# ended when the script exits. The prefix is not booted here.
start_x_display() {
    export WINEPREFIX="$1/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    xvfb_pid=
    trap 'wineserver -k >/dev/null 2>&1 || true; [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true' EXIT
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$1/display" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$1/display" ] && break; sleep 0.1; done
    [ -s "$1/display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
    export DISPLAY=":$(cat "$1/display")"
}
