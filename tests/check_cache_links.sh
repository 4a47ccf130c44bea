#!/bin/sh
# check_cache_links.sh LAUNCHER_EXE WINE_RUN WORK_DIR
# Links in the target directory's path, set by the host (wine cannot make
# links, and shows a host link to a folder as a plain folder whose final path
# lies elsewhere). The launcher's template is "versions\{VERSION}", below the
# current folder: outside the user's profile, where no folder of the path may
# be a link. Each case replaces a folder by a link to a folder outside; the
# next run must end with status 2 naming the link, and leave what the link
# leads to as it was.
set -eu
launcher=$1 wine_run=$2 work=$3
failures=0

# The Windows name of a host path below /, as wine maps it.
windows_name() { printf 'Z:%s' "$1" | tr / '\\'; }
state() { (cd "$work/outside" && find . -printf '%p %y %s %m %T@\n' | sort && find . -type f -exec md5sum {} + | sort); }

check() {
    name=$1 linked=$2
    if (cd "$work/run" && sh "$wine_run" "$launcher" >"$work/launch.out" 2>"$work/launch.err"); then
        status=0
    else
        status=$?
    fi
    expected="Error, folder '$(windows_name "$work/run/$linked")' of the target directory is a link or no folder; the launcher does not unpack through it."
    got=$(tr -d '\r' <"$work/launch.err")
    state >"$work/after.txt"
    if [ "$status" != 2 ] || [ "$got" != "$expected" ]; then
        echo "FAIL ($name): status $status, stderr:"; cat "$work/launch.err"; printf 'expected: %s\n' "$expected"
        failures=$((failures + 1))
    elif ! cmp -s "$work/before.txt" "$work/after.txt"; then
        echo "FAIL ($name): what the link leads to changed"; diff "$work/before.txt" "$work/after.txt" || true
        failures=$((failures + 1))
    else
        echo "ok ($name): refused, naming $linked; nothing outside changed"
    fi
}

fresh() {
    rm -rf "$work"
    mkdir -p "$work/run" "$work/outside"
}

first_run() {
    (cd "$work/run" && sh "$wine_run" "$launcher" >"$work/launch.out" 2>"$work/launch.err") || {
        cat "$work/launch.out" "$work/launch.err"; echo "FAIL: the first run ended with status $?"; exit 1; }
}

# The version folder, after a first run, swapped for a link to a copy of it
# whose main executable another account replaced.
fresh
first_run
mv "$work/run/versions/1.0.0.0" "$work/outside/1.0.0.0"
printf 'planted' >"$work/outside/1.0.0.0/probe.exe"
ln -s "$work/outside/1.0.0.0" "$work/run/versions/1.0.0.0"
state >"$work/before.txt"
check "the version folder" "versions/1.0.0.0"

# A folder of the path above it, swapped the same way.
fresh
first_run
mv "$work/run/versions" "$work/outside/versions"
ln -s "$work/outside/versions" "$work/run/versions"
state >"$work/before.txt"
check "a folder of the path" "versions"

# A link where a first run would make that folder, to an empty folder: the
# run must write nothing there.
fresh
mkdir "$work/outside/empty"
ln -s "$work/outside/empty" "$work/run/versions"
state >"$work/before.txt"
check "a link where a first run makes a folder" "versions"

[ "$failures" = 0 ] || exit 1
