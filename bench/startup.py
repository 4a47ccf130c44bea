#!/usr/bin/python3
"""The start-up benchmark (run through bench/startup.sh).

1. Makes the benchmark application (bench/make_startup_app.py; LARGE=1: its
   24,000-file tree, kept apart in out/bench/startup-large) and packs it
   with tavril-pack, PACK_RUNS times, interleaved with the zstd command
   compressing the same record stream at the same level, window, long
   distance matching, job size and thread count.
2. Builds the single-thread limit harness with that payload linked in.
3. In one wine session, RUNS interleaved rounds of: a cold start of the whole
   launcher (empty cache), the limit decode + write (and its variant that
   creates each file new, as the launcher does in its staging tree), a warm
   start (every file current), the limit decode + CRC, the launcher's decoder
   alone, and native zstd -d of the same frame.
4. Prints the minimum and median of each and the ratios the goals name.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_imports import allowed_missing  # noqa: E402

ROOT = sys.argv[1]
LARGE = os.environ.get("LARGE", "") not in ("", "0")
OUT = os.path.join(ROOT, "out", "bench", "startup-large" if LARGE else "startup")
WIN = os.path.join(ROOT, "out", "win")
HOST_BIN = os.path.join(ROOT, "out", "host", "bin")
SMALL = os.environ.get("SMALL", "") not in ("", "0")
RUNS = int(os.environ.get("RUNS", "3" if SMALL else "7"))
PACK_RUNS = int(os.environ.get("PACK_RUNS", "1" if SMALL else "5"))
# Build options of the launcher measured, e.g. LAUNCHER_OPTIONS=--progress-window.
LAUNCHER_OPTIONS = os.environ.get("LAUNCHER_OPTIONS", "").split()
PREFIX = os.path.join(OUT, "wineprefix")
MAIN = "VELDORA_PRO_DAVOZ.exe"
LEVEL, WINDOW_LOG, JOB_SIZE = 19, 27, 32 << 20


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs).stdout


def timed(command):
    start = time.perf_counter()
    run(command)
    return time.perf_counter() - start


def wine(*args):
    env = dict(os.environ, WINE_RUN_PREFIX=PREFIX)
    out = run(["sh", os.path.join(ROOT, "cmake", "wine-run.sh"), *args], env=env).replace("\r", "")
    return dict(line.split(" ", 1) for line in out.splitlines() if " " in line)


def windows(path):
    return "Z:" + path.replace("/", "\\")


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def summary(values):
    return min(values), statistics.median(values)


def main():
    os.makedirs(OUT, exist_ok=True)
    app = os.path.join(OUT, "app")
    make = [sys.executable, os.path.join(ROOT, "bench", "make_startup_app.py"), app,
            os.path.join(WIN, "bin", "tavril_probe.exe")] + (["--small"] if SMALL else ["--large"] if LARGE else [])
    if PACK_RUNS > 0 or not os.path.exists(os.path.join(OUT, "app.payload")):
        run(make)
    files = sum(len(names) for _, _, names in os.walk(app))
    size = sum(os.path.getsize(os.path.join(d, n)) for d, _, names in os.walk(app) for n in names)
    threads = int(run([os.path.join(HOST_BIN, "tavril-bench-threads"), str(LEVEL), str(os.cpu_count())]).split()[1])
    print(f"application: {files} files, {size:,} bytes; {os.cpu_count()} cores, "
          f"{threads} compression threads by default", flush=True)

    # Packing, against the zstd command on the same record stream.
    launcher, payload = os.path.join(OUT, "app.exe"), os.path.join(OUT, "app.payload")
    frame, stream = os.path.join(OUT, "app.zst"), os.path.join(OUT, "app.stream")
    pack = [os.path.join(HOST_BIN, "tavril-pack"), app, "-o", launcher, "--payload-out", payload,
            "--main", MAIN, "--template", "unpacked", "--company", "Bench", "--product", "Startup",
            "--app-version", "1.0", "--level", str(LEVEL)] + LAUNCHER_OPTIONS
    if PACK_RUNS > 0:
        pack += allowed_missing(pack)
    pack_times, zstd_times = [], []
    if PACK_RUNS == 0:
        # Start-up only: the launcher made again from the payload of an
        # earlier run, with this build's launcher image, in seconds.
        run([os.path.join(HOST_BIN, "tavril-pack"), "--payload", payload, "-o", launcher, "--company", "Bench",
             "--product", "Startup", "--app-version", "1.0", "--template", "unpacked"] + LAUNCHER_OPTIONS)
    for i in range(PACK_RUNS):
        pack_times.append(timed(pack))
        if i == 0:
            run([os.path.join(HOST_BIN, "tavril-bench-frame"), payload, frame, stream])
        zstd_times.append(timed(["zstd", "-q", "-f", f"-{LEVEL}", f"--long={WINDOW_LOG}", f"-T{threads}",
                                 f"-B{JOB_SIZE}", "--no-check", "--no-content-size", stream, "-o",
                                 os.path.join(OUT, "zstd.zst")]))
        print(f"  pack run {i + 1}: tavril-pack {pack_times[-1]:.2f} s, zstd {zstd_times[-1]:.2f} s", flush=True)

    # The harness, with this payload linked in.
    run(["cmake", "-S", ROOT, "-B", WIN, f"-DTAVRIL_BENCH_PAYLOAD={payload}"])
    run(["cmake", "--build", WIN, "--target", "tavril-startup-limit"])
    limit = os.path.join(WIN, "bin", "tavril-startup-limit.exe")
    stress = os.path.join(WIN, "bin", "tavril-stress.exe")

    run(["sh", os.path.join(ROOT, "cmake", "wine-session.sh"), "start", PREFIX])
    try:
        rows = {k: [] for k in ("cold", "limit_cold", "limit_cold_new", "warm", "limit_warm", "decode",
                                  "native", "memory")}
        cache, written = os.path.join(OUT, "cache"), os.path.join(OUT, "limit-write")
        for i in range(RUNS):
            fresh(cache)
            cold = wine(stress, "time", windows(cache), windows(launcher))
            assert cold["exit"] == "0", cold
            rows["cold"].append(float(cold["seconds"]))
            rows["memory"].append(int(cold["peak_private"]))
            fresh(written)
            rows["limit_cold"].append(float(wine(limit, "decode-write", windows(written))["seconds"]))
            fresh(written)
            rows["limit_cold_new"].append(float(wine(limit, "decode-write-new", windows(written))["seconds"]))
            warm = wine(stress, "time", windows(cache), windows(launcher))
            assert warm["exit"] == "0", warm
            rows["warm"].append(float(warm["seconds"]))
            checked = wine(limit, "decode-crc", windows(os.path.join(cache, "unpacked")))
            assert checked["mismatches"] == "0", checked
            rows["limit_warm"].append(float(checked["seconds"]))
            rows["decode"].append(float(wine(limit, "decode")["seconds"]))
            rows["native"].append(timed(["zstd", "-d", "-q", "-f", frame, "-o", "/dev/null"]))
            print(f"  round {i + 1}: cold {rows['cold'][-1]:.3f} s (limit {rows['limit_cold'][-1]:.3f}, "
                  f"created new {rows['limit_cold_new'][-1]:.3f}), "
                  f"warm {rows['warm'][-1]:.3f} s (limit {rows['limit_warm'][-1]:.3f}), "
                  f"decode {rows['decode'][-1]:.3f} s (native {rows['native'][-1]:.3f})", flush=True)
    finally:
        run(["sh", os.path.join(ROOT, "cmake", "wine-session.sh"), "stop", PREFIX])

    stream_bytes = os.path.getsize(stream)
    print()
    print(f"{'measure':44} {'min':>9} {'median':>9}   ratio (min, median)")

    def line(label, values, against=None, unit="s", invert=False):
        low, mid = summary(values)
        text = f"{label:44} {low:9.3f} {mid:9.3f}" if unit == "s" else f"{label:44} {low:9,.0f} {mid:9,.0f}"
        if against is not None:
            a_low, a_mid = summary(against)
            r = (a_low / low, a_mid / mid) if invert else (low / a_low, mid / a_mid)
            text += f"   {r[0]:.3f}, {r[1]:.3f}"
        print(text)

    line("warm start, whole launcher", rows["warm"], rows["limit_warm"])
    line("  limit: decode + CRC, one thread", rows["limit_warm"])
    line("cold start, whole launcher", rows["cold"], rows["limit_cold"])
    line("  limit: decode + write, one thread", rows["limit_cold"])
    line("cold start against files created new", rows["cold"], rows["limit_cold_new"])
    line("  limit: decode + write, created new", rows["limit_cold_new"])
    line("decode, the launcher's reader (x native)", rows["decode"], rows["native"], invert=True)
    line("  native zstd -d of the same frame", rows["native"])
    if pack_times:
        line("pack, tavril-pack (x zstd)", pack_times, zstd_times)
        line("  zstd, same record stream and settings", zstd_times)
        payload_size, zstd_size = os.path.getsize(payload), os.path.getsize(os.path.join(OUT, "zstd.zst"))
        print(f"{'size: payload / zstd frame':44} {payload_size:,} / {zstd_size:,} bytes   "
              f"{payload_size / zstd_size:.4f}; launcher {os.path.getsize(launcher):,} bytes")
    low, mid = summary(rows["memory"])
    print(f"{'launcher peak private memory, cold':44} {low / 2**20:8.1f}M {mid / 2**20:8.1f}M")
    print(f"record stream {stream_bytes:,} bytes; decode {stream_bytes / min(rows['decode']) / 1e6:.0f} MB/s, "
          f"native {stream_bytes / min(rows['native']) / 1e6:.0f} MB/s")


if __name__ == "__main__":
    main()
