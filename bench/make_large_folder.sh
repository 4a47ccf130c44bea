#!/bin/sh
# make_large_folder.sh DIR [MEGABYTES]
# Makes DIR a large application folder for the packing benchmarks: a small GUI
# program as the main executable (App.exe) plus a fixed selection of shared
# libraries, by name order, until MEGABYTES (default 250), so that runs on one
# machine compare.
set -eu
app=$1 megabytes=${2:-250}
rm -rf "$app"
mkdir -p "$app"
printf '#include <windows.h>\nint WINAPI WinMain(HINSTANCE a, HINSTANCE b, LPSTR c, int d) { return 0; }\n' \
    >"$app/main.c"
x86_64-w64-mingw32-gcc -mwindows -o "$app/App.exe" "$app/main.c"
rm "$app/main.c"

limit=$((megabytes * 1000 * 1000))
find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' -printf '%s %p\n' | sort -k2 |
while read -r size path; do
    total=$(du -sb "$app" | cut -f1)
    [ "$total" -ge "$limit" ] && break
    cp "$path" "$app/"
done
