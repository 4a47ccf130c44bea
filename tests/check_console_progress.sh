#!/bin/sh
# check_console_progress.sh TAVRIL_PACK_EXE WINE_RUN APP_DIR WORK_DIR
# tavril-pack.exe draws its progress line on a console and nowhere else. Wine
# gives a program a console when its standard streams are a terminal, and
# script(1) makes that terminal; what the console shows comes back through
# it, with the escape sequences of wine's console, which are read here.
set -eu
pack=$1 wine_run=$2 app=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
app_w=$(windows_path "$app")
out_w=$(windows_path "$work/console.exe")

script -qec "sh '$wine_run' '$pack' '$app_w' -o '$out_w' --company A --product B --app-version 1.0" \
    "$work/typescript" >/dev/null
# Cursor moves stand for the blanks they skip; every other sequence goes.
sed -e 's/\x1b\[1C/ /g' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\r/\n/g' "$work/typescript" >"$work/console.txt"
grep -q 'compressing .* of .* (100%)' "$work/console.txt" || {
    cat "$work/console.txt"; echo "FAIL: no progress line on the console"; exit 1; }
grep -q 'packed 7 files' "$work/console.txt" || {
    cat "$work/console.txt"; echo "FAIL: no summary on the console"; exit 1; }
[ -f "$work/console.exe" ] || { echo "FAIL: no launcher written"; exit 1; }
grep 'compressing' "$work/console.txt" | tail -1

# Into a pipe: no progress, only the one-line summary (a CI log has it
# too). The same file name: the launcher's version information holds it.
mkdir -p "$work/piped"
sh "$wine_run" "$pack" "$app_w" -o "$(windows_path "$work/piped/console.exe")" --company A --product B \
    --app-version 1.0 2>"$work/piped.err" | cat >/dev/null
if grep -q compressing "$work/piped.err" || [ "$(grep -c . "$work/piped.err")" != 1 ] ||
    ! grep -q '^packed 7 files' "$work/piped.err"; then
    cat "$work/piped.err"; echo "FAIL: a pipe got more or less than the summary line"; exit 1
fi
cmp -s "$work/console.exe" "$work/piped/console.exe" || { echo "FAIL: the two runs wrote different launchers"; exit 1; }
echo "console progress: ok"
