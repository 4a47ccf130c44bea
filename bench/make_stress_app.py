#!/usr/bin/python3
"""make_stress_app.py OUT_DIR PROBE_EXE: the application the stress scripts
pack: the probe as probe.exe, files of every size from empty to 4 MB in a few
folders (content that does not compress away, so that writing takes its
time), and files.crc, the CRC-32 of every other file, which the probe checks
when started with --probe-verify."""
import os
import random
import shutil
import sys
import zlib


def main():
    out, probe = sys.argv[1], sys.argv[2]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    shutil.copyfile(probe, os.path.join(out, "probe.exe"))
    rng = random.Random(20261216)
    sizes = [0, 1, 100, 4095, 4096, 32767, 32768, 32769, 100000] + [rng.randrange(1, 400000) for _ in range(20)]
    sizes += [4 << 20] * 4
    for i, size in enumerate(sizes):
        folder = ["", "lib", "data", os.path.join("data", "deep")][i % 4]
        os.makedirs(os.path.join(out, folder), exist_ok=True)
        with open(os.path.join(out, folder, f"file{i:02d}.bin"), "wb") as f:
            f.write(rng.randbytes(size))
    lines = []
    for folder, _, files in sorted(os.walk(out)):
        for name in sorted(files):
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, out).replace(os.sep, "\\")
            with open(path, "rb") as f:
                lines.append(f"{zlib.crc32(f.read()):08x} {relative}\n")
    with open(os.path.join(out, "files.crc"), "w", newline="") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
