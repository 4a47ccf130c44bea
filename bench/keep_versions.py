#!/usr/bin/python3
"""The cost of --keep-versions: warm starts of the start-up benchmark's
application (bench/make_startup_app.py; SMALL=1: its short form) with and
without the option, in one wine session, RUNS interleaved rounds (default 7)
of:

  plain     a launcher built without the option (nothing beyond the start)
  keep      the same built with --keep-versions 2, one older version of its
            own beside it, which it keeps (the marker written, the siblings
            looked at, nothing removed)
  remove    the same, with a second, older version put back before each
            round, which it removes: renamed, then its whole tree deleted

Each start is timed inside wine by tavril-stress (the launcher from its
creation to its end, its application's run included). The application is
the probe, which ends at once, so the removal is all that follows the start.

    python3 bench/keep_versions.py .        # after cmake/build-all.sh
"""
import os
import shutil
import statistics
import subprocess
import sys

ROOT = os.path.abspath(sys.argv[1])
SMALL = os.environ.get("SMALL", "") not in ("", "0")
RUNS = int(os.environ.get("RUNS", "7"))
OUT = os.path.join(ROOT, "out", "bench", "keep-versions")
WIN_BIN = os.path.join(ROOT, "out", "win", "bin")
PACK = os.path.join(ROOT, "out", "host", "bin", "tavril-pack")
PREFIX = os.path.join(OUT, "wineprefix")


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs).stdout


def windows(path):
    return "Z:" + path.replace("/", "\\")


def timed_start(cache, launcher):
    env = dict(os.environ, WINE_RUN_PREFIX=PREFIX)
    out = run(["sh", os.path.join(ROOT, "cmake", "wine-run.sh"), os.path.join(WIN_BIN, "tavril-stress.exe"), "time",
               windows(cache), windows(launcher)], env=env).replace("\r", "")
    values = dict(line.split(" ", 1) for line in out.splitlines() if " " in line)
    assert values.get("exit") == "0", out
    return float(values["seconds"])


def pack(app, out, version, *options):
    run([PACK, app, "-o", out, "--main", "VELDORA_PRO_DAVOZ.exe", "--template", "versions\\{VERSION}",
         "--company", "Bench", "--product", "Keep", "--app-version", version, "--level", "3",
         "--runtime", os.path.join(WIN_BIN, "tavril-launcher.exe"), *options])


def main():
    os.makedirs(OUT, exist_ok=True)
    app = os.path.join(OUT, "app")
    run([sys.executable, os.path.join(ROOT, "bench", "make_startup_app.py"), app,
         os.path.join(WIN_BIN, "tavril_probe.exe")] + (["--small"] if SMALL else []))
    files = sum(len(names) for _, _, names in os.walk(app))
    size = sum(os.path.getsize(os.path.join(d, n)) for d, _, names in os.walk(app) for n in names)
    print(f"application: {files} files, {size:,} bytes", flush=True)
    launchers = {}
    for name, version, options in [("plain", "3.0", []), ("keep", "3.0", ["--keep-versions", "2"]),
                                   ("v1", "1.0", ["--keep-versions", "2"]), ("v2", "2.0", ["--keep-versions", "2"])]:
        launchers[name] = os.path.join(OUT, name + ".exe")
        pack(app, launchers[name], version, *options)

    caches = {name: os.path.join(OUT, "cache-" + name) for name in ("plain", "keep", "remove")}
    for cache in caches.values():
        shutil.rmtree(cache, ignore_errors=True)
        os.makedirs(cache)
    run(["sh", os.path.join(ROOT, "cmake", "wine-session.sh"), "start", PREFIX])
    try:
        # The oldest version, kept aside to be put back, then the one kept.
        spare = os.path.join(OUT, "spare-1.0")
        timed_start(caches["remove"], launchers["v1"])
        oldest = os.path.join(caches["remove"], "versions", os.listdir(os.path.join(caches["remove"], "versions"))[0])
        oldest = oldest[:-len(".tavril-lock")] if oldest.endswith(".tavril-lock") else oldest
        shutil.rmtree(spare, ignore_errors=True)
        shutil.copytree(oldest, spare, symlinks=True)
        for cache in (caches["keep"], caches["remove"]):
            timed_start(cache, launchers["v2"])
        for name in ("plain", "keep", "remove"):
            timed_start(caches[name], launchers["plain" if name == "plain" else "keep"])
        rows = {name: [] for name in caches}
        for i in range(RUNS):
            shutil.copytree(spare, oldest, symlinks=True)
            rows["plain"].append(timed_start(caches["plain"], launchers["plain"]))
            rows["keep"].append(timed_start(caches["keep"], launchers["keep"]))
            rows["remove"].append(timed_start(caches["remove"], launchers["keep"]))
            assert not os.path.exists(oldest), "the oldest version was not removed"
            print(f"  round {i + 1}: plain {rows['plain'][-1]:.3f} s, keep {rows['keep'][-1]:.3f} s, "
                  f"remove {rows['remove'][-1]:.3f} s", flush=True)
    finally:
        run(["sh", os.path.join(ROOT, "cmake", "wine-session.sh"), "stop", PREFIX])
    print()
    print(f"{'warm start':40} {'min':>8} {'median':>8}   x plain (min, median)")
    plain_low, plain_mid = min(rows["plain"]), statistics.median(rows["plain"])
    for name, label in [("plain", "without the option"), ("keep", "--keep-versions 2, nothing to remove"),
                        ("remove", "--keep-versions 2, one version removed")]:
        low, mid = min(rows[name]), statistics.median(rows[name])
        print(f"{label:40} {low:8.3f} {mid:8.3f}   {low / plain_low:.3f}, {mid / plain_mid:.3f}")


if __name__ == "__main__":
    main()
