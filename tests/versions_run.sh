# versions_run.sh, sourced by the scripts that start launchers of the probe
# packed in two versions that keep one, all in one run folder:
#   versions_setup TAVRIL_PACK RUNTIME PROBE_EXE WINE_RUN WORK_DIR
# sets pack, runtime, probe and wine_run (absolute), work (made afresh, its
# app folder holding the probe as app.exe) and run (where launchers start);
#   pack_versions PRODUCT   packs WORK/app as WORK/v1.exe and WORK/v2.exe
#   launch EXE [ARGS...]    starts EXE in the run folder; its exit status in
#                           status (124: it had not ended after 100 s)
#   listing                 the names in the run folder's versions, one line
fail() { echo "FAIL: $*"; exit 1; }

versions_setup() {
    pack=$(readlink -f "$1") runtime=$(readlink -f "$2") probe=$(readlink -f "$3") wine_run=$(readlink -f "$4") work=$5
    rm -rf "$work"
    mkdir -p "$work/app" "$work/run"
    work=$(cd "$work" && pwd)
    run=$work/run
    cp "$probe" "$work/app/app.exe"
}

pack_versions() {
    for v in 1 2; do
        "$pack" "$work/app" -o "$work/v$v.exe" --runtime "$runtime" --company Tavril --product "$1" \
            --app-version "$v.0" --template 'versions\{VERSION}' --keep-versions 1 --level 1 >/dev/null
    done
}

launch() {
    status=0
    (cd "$run" && timeout 100 sh "$wine_run" "$@" >"$work/launch.out" 2>"$work/launch.err") || status=$?
}

listing() { ls -A "$run/versions" | tr '\n' ' '; }
