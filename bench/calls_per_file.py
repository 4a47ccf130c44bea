#!/usr/bin/python3
"""calls_per_file.py ROOT: how many calls each start makes per file.

Run after bench/startup.sh (LARGE=1 for its 24,000-file tree), whose launcher
and payload it takes. The limit harness is built again with that payload. In
a wine session of its own, it runs once each: a cold start of the launcher,
the harness's decode + write, a warm start, the harness's decode + CRC, and
wine starting a program that does nothing (the harness's usage error), the
cost of a process that is not the tree's. Every run is traced twice over,
each time from the same state: the Unix system calls of every thread and
process of the run (strace -f -c), and those of wine's one server process
while it serves the run (strace -c -p), where every file created, opened
or closed costs a request. Prints, per file, the file-system calls of each
run and the server's calls, with the empty run's taken off, and the server
calls that differ most between a start and its harness.
"""
import collections
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from startup import fresh, windows  # noqa: E402

ROOT = os.path.abspath(sys.argv[1])
LARGE = os.environ.get("LARGE", "") not in ("", "0")
OUT = os.path.join(ROOT, "out", "bench", "startup-large" if LARGE else "startup")
WIN = os.path.join(ROOT, "out", "win")
PREFIX = os.path.join(OUT, "wineprefix-calls")
# The Unix calls that touch the file system or its descriptors.
FILE_CALLS = {"openat", "open", "close", "mkdir", "mkdirat", "rename", "renameat", "renameat2", "unlink", "unlinkat",
              "stat", "lstat", "fstat", "newfstatat", "statx", "statfs", "fstatfs", "getdents64", "read", "pread64",
              "write", "pwrite64", "mmap", "munmap", "ftruncate", "fallocate", "fcntl", "readlink", "access",
              "faccessat", "faccessat2", "utimensat", "flock", "fsync", "fdatasync", "lseek", "ioctl"}


def strace_counts(summary):
    """The calls of each kind in a strace -c summary."""
    calls = collections.Counter()
    with open(summary) as f:
        for line in f:
            fields = line.split()
            # % time, seconds, usecs/call, calls, [errors], syscall
            if len(fields) >= 5 and fields[-1] != "total" and fields[3].isdigit():
                calls[fields[-1]] += int(fields[3])
    return calls


def wine_server_pid():
    """The wine server of this session's prefix."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("wineserver"):
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"WINEPREFIX={PREFIX}".encode() in f.read().split(b"\0"):
                    return int(pid)
        except OSError:
            continue
    raise SystemExit("no wine server runs for " + PREFIX)


def traced(label, args, cwd, prepare=lambda: None):
    """Two runs from the same state: one with every thread and process of
    the run under strace, one with the wine server under strace."""
    env = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    summary = os.path.join(OUT, f"calls-{label}.strace")
    server_summary = os.path.join(OUT, f"calls-{label}.server.strace")
    prepare()
    subprocess.run(["strace", "-f", "-c", "-o", summary, "wine", *args], cwd=cwd, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    prepare()
    server = subprocess.Popen(["strace", "-c", "-o", server_summary, "-p", str(wine_server_pid())],
                              stderr=subprocess.PIPE, text=True)
    # strace says when it is attached; the run starts after that.
    server.stderr.readline()
    subprocess.run(["wine", *args], cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=False)
    server.send_signal(signal.SIGINT)
    server.wait()
    return strace_counts(server_summary), strace_counts(summary)


def main():
    launcher, payload = os.path.join(OUT, "app.exe"), os.path.join(OUT, "app.payload")
    app = os.path.join(OUT, "app")
    files = sum(len(names) for _, _, names in os.walk(app))
    subprocess.run(["cmake", "-S", ROOT, "-B", WIN, f"-DTAVRIL_BENCH_PAYLOAD={payload}"], check=True,
                   capture_output=True)
    subprocess.run(["cmake", "--build", WIN, "--target", "tavril-startup-limit"], check=True, capture_output=True)
    limit = os.path.join(WIN, "bin", "tavril-startup-limit.exe")
    cache, written = os.path.join(OUT, "calls-cache"), os.path.join(OUT, "calls-limit")
    subprocess.run(["sh", os.path.join(ROOT, "cmake", "wine-session.sh"), "start", PREFIX], check=True)
    try:
        runs = {
            "empty": traced("empty", [limit], OUT),
            "cold": traced("cold", [launcher], cache, lambda: fresh(cache)),
            "limit_cold": traced("limit_cold", [limit, "decode-write", windows(written)], OUT,
                                 lambda: fresh(written)),
            "warm": traced("warm", [launcher], cache),
            "limit_warm": traced("limit_warm", [limit, "decode-crc", windows(os.path.join(cache, "unpacked"))], OUT),
        }
    finally:
        subprocess.run(["sh", os.path.join(ROOT, "cmake", "wine-session.sh"), "stop", PREFIX], check=True)

    empty_server, empty_calls = runs["empty"]
    print(f"{files} files; per file, less a process that does nothing "
          f"({sum(empty_server.values())} server calls, {sum(empty_calls.values())} Unix calls)")
    print(f"{'run':12} {'server':>9} {'file calls':>11}   Unix file calls per file")
    for label in ("cold", "limit_cold", "warm", "limit_warm"):
        server, calls = runs[label]
        r = (sum(server.values()) - sum(empty_server.values())) / files
        file_calls = {k: (v - empty_calls.get(k, 0)) / files for k, v in calls.items() if k in FILE_CALLS}
        top = ", ".join(f"{k} {v:.2f}" for k, v in sorted(file_calls.items(), key=lambda kv: -kv[1]) if v >= 0.05)
        print(f"{label:12} {r:9.2f} {sum(file_calls.values()):11.2f}   {top}")
    for start, limit_run in (("cold", "limit_cold"), ("warm", "limit_warm")):
        a, b = runs[start][0], runs[limit_run][0]
        differences = {k: (a.get(k, 0) - b.get(k, 0)) / files for k in set(a) | set(b)}
        shown = ", ".join(f"{k} {v:+.2f}" for k, v in sorted(differences.items(), key=lambda kv: -abs(kv[1]))[:8])
        print(f"server calls per file, {start} start less its harness: {shown}")


if __name__ == "__main__":
    main()
