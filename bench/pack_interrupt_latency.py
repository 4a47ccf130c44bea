#!/usr/bin/python3
"""How long tavril-pack takes to end after Ctrl+C, SIGTERM or SIGHUP, in each
phase of a run: scanning a folder, compressing it, checking a ready payload,
writing the launcher. Prints one line per phase and signal: the phase the
signal met, the milliseconds from the signal to the process's end, its exit
status, and whether anything was left beside the output.

  python3 bench/pack_interrupt_latency.py out/host/bin/tavril-pack [ROUNDS]
SMALL=1: the short form, a smaller file to compress (each phase still
outlasts its signal's delay) and one round unless ROUNDS says otherwise.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

PACK = sys.argv[1]
SMALL = os.environ.get("SMALL", "") not in ("", "0")
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 1 if SMALL else 3
FOLDERS = 400
NOISE = (32 if SMALL else 96) << 20
ZEROS = 1 << 30
BUILD = ["--company", "Bench", "--product", "Interrupts", "--app-version", "1.0"]


def pe_headers():
    image = bytearray(0x200)
    image[0:2] = b"MZ"
    image[0x3C:0x40] = (0x80).to_bytes(4, "little")
    image[0x80:0x84] = b"PE\0\0"
    image[0x84:0x86] = (0x8664).to_bytes(2, "little")
    image[0x94:0x96] = (240).to_bytes(2, "little")
    image[0x96:0x98] = (0x22).to_bytes(2, "little")
    image[0x98:0x9A] = (0x20B).to_bytes(2, "little")
    image[0x98 + 68:0x98 + 70] = (2).to_bytes(2, "little")
    image[0x98 + 108:0x98 + 112] = (16).to_bytes(4, "little")
    return bytes(image)


def leftovers(folder):
    return [n for n in os.listdir(folder) if ".tavril-pack-" in n]


def start_in_phase(args, out_dir, wait_for_temp, delay):
    """Starts the tool and returns it, still in the phase to be measured, once
    delay seconds have passed (after its temporary file stands, where the
    phase is the write). A fast machine may finish a scan or check before the
    delay is up: that run is ended (or has ended) and the next tries half the delay, so the
    figures always come from a signal that met its phase."""
    while True:
        process = subprocess.Popen([PACK] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if wait_for_temp:
            while not leftovers(out_dir) and process.poll() is None:
                time.sleep(0.002)
        time.sleep(delay)
        # Before the write (scan, check) no temporary file stands yet.
        ended = process.poll() is not None
        if not ended and bool(leftovers(out_dir)) == wait_for_temp:
            return process, delay
        process.kill()
        process.wait()
        for name in leftovers(out_dir):
            os.remove(os.path.join(out_dir, name))
        if os.path.exists(os.path.join(out_dir, "App.exe")):
            os.remove(os.path.join(out_dir, "App.exe"))
        if delay < 0.005:
            what = "the run ended before the signal" if ended else "the signal missed its phase"
            raise SystemExit(f"{what}: {args}")
        delay /= 2


def measure(args, out_dir, wait_for_temp, delay):
    """Starts the tool, signals it (once its temporary file stands, or after
    delay seconds), and returns (phase seen, ms to end, status, leftovers)."""
    results = []
    for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        times = []
        status = None
        left = []
        for _ in range(ROUNDS):
            process, delay = start_in_phase(args, out_dir, wait_for_temp, delay)
            os.kill(process.pid, signal_number)
            sent = time.monotonic()
            status = process.wait()
            times.append((time.monotonic() - sent) * 1000)
            left = leftovers(out_dir)
            for name in left:
                os.remove(os.path.join(out_dir, name))
        results.append((signal.Signals(signal_number).name, times, status, left))
    return results


def main():
    with tempfile.TemporaryDirectory(prefix="tavril-interrupts-") as scratch:
        out_dir = os.path.join(scratch, "out")
        os.makedirs(out_dir)
        output = os.path.join(out_dir, "App.exe")

        # Many small files in many folders: a scan of some seconds.
        many = os.path.join(scratch, "many")
        for d in range(FOLDERS):
            folder = os.path.join(many, f"d{d:03}", "inner")
            os.makedirs(folder)
            for f in range(100):
                with open(os.path.join(folder, f"f{f:03}.txt"), "wb") as out:
                    out.write(b"x")
        with open(os.path.join(many, "App.exe"), "wb") as out:
            out.write(pe_headers())

        # Incompressible content at the strongest level: compression jobs of
        # many seconds each.
        noisy = os.path.join(scratch, "noisy")
        os.makedirs(noisy)
        with open(os.path.join(noisy, "App.exe"), "wb") as out:
            out.write(pe_headers())
        with open(os.path.join(noisy, "noise.bin"), "wb") as out:
            out.write(os.urandom(NOISE))

        # A ready payload that takes a while to check: 1 GiB that compresses
        # to little, and a large one to copy.
        plain = os.path.join(scratch, "plain")
        os.makedirs(plain)
        with open(os.path.join(plain, "App.exe"), "wb") as out:
            out.write(pe_headers())
        with open(os.path.join(plain, "zeros.bin"), "wb") as out:
            out.truncate(ZEROS)
        checked = os.path.join(scratch, "checked.bin")
        subprocess.run([PACK, plain, "-o", os.path.join(scratch, "plain.exe"), "--level", "1",
                        "--payload-out", checked] + BUILD, check=True)
        copied = os.path.join(scratch, "copied.bin")
        with open(copied, "wb") as out:
            out.truncate(ZEROS)

        phases = [
            (f"scan ({FOLDERS * 100:,} files)", [many, "-o", output] + BUILD, False, 0.3),
            ("compression (level 19)", [noisy, "-o", output, "--level", "19"] + BUILD, True, 0.5),
            (f"--payload check ({ZEROS >> 20} MiB)", ["--payload", checked, "-o", output] + BUILD, False, 0.3),
            (f"write ({ZEROS >> 20} MiB payload)", ["--payload", copied, "-o", output, "--unchecked"] + BUILD, True,
             0.05),
        ]
        print(f"{'phase':26} {'signal':8} {'ms to end (each round)':30} status leftovers")
        for name, args, wait_for_temp, delay in phases:
            for signal_name, times, status, left in measure(args, out_dir, wait_for_temp, delay):
                shown = " ".join(f"{t:.0f}" for t in times)
                print(f"{name:26} {signal_name:8} {shown:30} {status:6} {len(left)}")


main()
