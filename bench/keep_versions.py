#!/usr/bin/python3
"""The cost of --keep-versions, as the caller of a launcher sees it: warm
starts of the start-up benchmark's application (bench/make_startup_app.py,
about 1,858 files; SMALL=1: its short form, about 40 files, and one round)
with and without the option, in one wine session, RUNS interleaved rounds
(default 7) of:

  plain     a launcher built without the option (nothing beyond the start)
  keep      the same built with --keep-versions 2, one older version of its
            own beside it, which it keeps (the marker written, the siblings
            looked at, nothing removed)
  remove    the same, with a second, older version put back before each
            round, which it removes beside the application

The application is the probe, which ends at once; it creates a file just
before it ends. Each start is timed inside wine by tavril-stress (the
launcher from its creation to its end, its application's run included), and
"after" is the time from the application's end (that file's time) to the
launcher's end: what a script or scheduled task waits for beyond the
application. A removal still under way when the application ends is given
up: each round says what it left of the old version (the next start's sweep
takes it; here it is cleared before the next round, so that every round
removes the same version).

    python3 bench/keep_versions.py .        # after cmake/build-all.sh
    RUNTIME=path/to/tavril-launcher.exe     # another launcher image, e.g.
                                            # an earlier build's, to compare
"""
import glob
import os
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_imports import allowed_missing  # noqa: E402

ROOT = os.path.abspath(sys.argv[1])
SMALL = os.environ.get("SMALL", "") not in ("", "0")
RUNS = int(os.environ.get("RUNS", "1" if SMALL else "7"))
OUT = os.path.join(ROOT, "out", "bench", "keep-versions-small" if SMALL else "keep-versions")
WIN_BIN = os.path.join(ROOT, "out", "win", "bin")
PACK = os.path.join(ROOT, "out", "host", "bin", "tavril-pack")
RUNTIME = os.path.abspath(os.environ.get("RUNTIME", os.path.join(WIN_BIN, "tavril-launcher.exe")))
PREFIX = os.path.join(OUT, "wineprefix")


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        raise SystemExit(f"{' '.join(command)}: status {done.returncode}\n{done.stdout}{done.stderr}")
    return done.stdout


def windows(path):
    return "Z:" + path.replace("/", "\\")


def timed_start(cache, launcher):
    """The launcher's time from creation to end, and from its application's
    end to its own, in seconds."""
    ended = os.path.join(cache, "application-ended")
    if os.path.exists(ended):
        os.remove(ended)
    env = dict(os.environ, WINE_RUN_PREFIX=PREFIX)
    out = run(["sh", os.path.join(ROOT, "cmake", "wine-run.sh"), os.path.join(WIN_BIN, "tavril-stress.exe"), "time",
               windows(cache), windows(launcher), "--probe-end-file=" + windows(ended)], env=env).replace("\r", "")
    values = dict(line.split(" ", 1) for line in out.splitlines() if " " in line)
    assert values.get("exit") == "0", out
    assert os.path.exists(ended), "the application did not say when it ended"
    after = int(values["ended_unix_us"]) / 1e6 - os.stat(ended).st_mtime_ns / 1e9
    return float(values["seconds"]), after


def pack(app, out, version, *options):
    command = [PACK, app, "-o", out, "--main", "VELDORA_PRO_DAVOZ.exe", "--template", "versions\\{VERSION}",
               "--company", "Bench", "--product", "Keep", "--app-version", version, "--level", "3",
               "--runtime", RUNTIME, *options]
    run(command + allowed_missing(command))


def file_count(folder):
    return sum(len(names) for _, _, names in os.walk(folder))


def clear_removal(versions, oldest):
    """What a given-up removal of oldest left, described, then cleared: the
    version itself, its renamed tree and owner file, its lock file and record
    of checked files."""
    left = []
    if os.path.exists(oldest):
        left.append(f"not started ({file_count(oldest)} files)")
        shutil.rmtree(oldest)
    for path in glob.glob(os.path.join(versions, "~tavril-removing-*")):
        if os.path.isdir(path):
            left.append(f"set aside, {file_count(path)} files left")
            shutil.rmtree(path)
        else:
            os.remove(path)
    for path in glob.glob(glob.escape(oldest) + ".tavril-*"):
        left.append(os.path.basename(path)[len(os.path.basename(oldest)):])
        os.remove(path)
    return ", ".join(left) if left else "removed"


def main():
    os.makedirs(OUT, exist_ok=True)
    app = os.path.join(OUT, "app")
    run([sys.executable, os.path.join(ROOT, "bench", "make_startup_app.py"), app,
         os.path.join(WIN_BIN, "tavril_probe.exe")] + (["--small"] if SMALL else []))
    size = sum(os.path.getsize(os.path.join(d, n)) for d, _, names in os.walk(app) for n in names)
    print(f"application: {file_count(app)} files, {size:,} bytes; launcher image {RUNTIME}", flush=True)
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
        # The oldest version, kept aside to be put back (its folder, by name:
        # its lock file and record of checked files lie beside it), then the
        # one kept.
        versions = os.path.join(caches["remove"], "versions")
        oldest = os.path.join(versions, "1.0")
        spare = os.path.join(OUT, "spare-1.0")
        timed_start(caches["remove"], launchers["v1"])
        assert os.path.isdir(oldest), f"no version folder {oldest}: {os.listdir(versions)}"
        shutil.rmtree(spare, ignore_errors=True)
        shutil.copytree(oldest, spare, symlinks=True)
        for cache in (caches["keep"], caches["remove"]):
            timed_start(cache, launchers["v2"])
        for name in ("plain", "keep", "remove"):
            timed_start(caches[name], launchers["plain" if name == "plain" else "keep"])
        clear_removal(versions, oldest)
        rows = {name: [] for name in caches}
        for i in range(RUNS):
            shutil.copytree(spare, oldest, symlinks=True)
            rows["plain"].append(timed_start(caches["plain"], launchers["plain"]))
            rows["keep"].append(timed_start(caches["keep"], launchers["keep"]))
            rows["remove"].append(timed_start(caches["remove"], launchers["keep"]))
            left = clear_removal(versions, oldest)
            print(f"  round {i + 1}: " + ", ".join(f"{name} {rows[name][-1][0]:.3f} s (after {rows[name][-1][1]:.3f} s)"
                                                   for name in rows) + f"; the old version: {left}", flush=True)
    finally:
        run(["sh", os.path.join(ROOT, "cmake", "wine-session.sh"), "stop", PREFIX])
    print()
    print(f"{'warm start':40} {'min':>8} {'median':>8} {'after min':>10} {'after med':>10}   x plain (min, median)")
    plain_low = min(r[0] for r in rows["plain"])
    plain_mid = statistics.median(r[0] for r in rows["plain"])
    for name, label in [("plain", "without the option"), ("keep", "--keep-versions 2, nothing to remove"),
                        ("remove", "--keep-versions 2, one version to remove")]:
        low, mid = min(r[0] for r in rows[name]), statistics.median(r[0] for r in rows[name])
        after_low, after_mid = min(r[1] for r in rows[name]), statistics.median(r[1] for r in rows[name])
        print(f"{label:40} {low:8.3f} {mid:8.3f} {after_low:10.3f} {after_mid:10.3f}   "
              f"{low / plain_low:.3f}, {mid / plain_mid:.3f}")


if __name__ == "__main__":
    main()
