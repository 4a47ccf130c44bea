#!/bin/sh
# check_console_interrupt.sh TAVRIL_PACK_EXE WINE_RUN PROGRAM_EXE WORK_DIR
# Ctrl+C typed on the console of tavril-pack.exe while it compresses: wine
# turns the terminal's interrupt into the console's control event, as
# Windows does for a key press. The run must end with status 130, its
# temporary file gone and an earlier launcher left as it was.
set -eu
pack=$1 wine_run=$2 program=$3 work=$4
rm -rf "$work"
mkdir -p "$work/app" "$work/out"
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
cp "$program" "$work/app/App.exe"
# Incompressible, at the strongest level: compressing for many seconds.
head -c 48000000 /dev/urandom >"$work/app/noise.bin"
echo "an earlier launcher" >"$work/out/App.exe"

# Ctrl+C once the launcher is being written beside the output. The terminal
# sends SIGINT to the whole foreground group, the shell that waits for wine
# too: a trap keeps that shell alive whatever shell the machine runs.
{
    for _ in $(seq 600); do
        ls "$work/out" | grep -q '\.tavril-pack-' && break
        sleep 0.1
    done
    ls "$work/out" | grep -q '\.tavril-pack-' || echo "no temporary file appeared" >"$work/missed"
    printf '\003'
} | SHELL=/bin/sh script -qec "trap : INT; sh '$wine_run' '$pack' '$(windows_path "$work/app")' -o '$(windows_path "$work/out/App.exe")' \
        --company A --product B --app-version 1.0 --level 19 --threads 1; echo \"status=\$?\"" \
    "$work/typescript" >/dev/null || :  # judged below, by what the console shows
sed -e 's/\x1b\[1C/ /g' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\r/\n/g' "$work/typescript" >"$work/console.txt"
fail() { cat "$work/console.txt"; echo "FAIL: $1"; exit 1; }
[ ! -e "$work/missed" ] || fail "$(cat "$work/missed")"
grep -q 'status=130' "$work/console.txt" || fail "the run did not end with status 130"
# The console wraps the line at its width.
tr -d '\n' <"$work/console.txt" | grep -q 'tavril-pack: interrupted; nothing was written' ||
    fail "no word of the interrupt"
[ "$(ls "$work/out")" = "App.exe" ] || fail "left beside the output: $(ls "$work/out")"
[ "$(cat "$work/out/App.exe")" = "an earlier launcher" ] || fail "the earlier launcher was replaced"
echo "console interrupt: ok"
