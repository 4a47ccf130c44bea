#!/usr/bin/python3
"""Draws the VELDORA PRO DAVOZ icon and writes it as an .ico of six PNG images.

    make_icon.py OUT.ico

ImageMagick's `convert` draws the mark once at 256 px and scales it to 16, 32,
48, 64, 128 and 256 px, each an 8-bit RGB PNG without time stamps (so the file
is the same on every run). The directory is written here rather than by
icotool, which would record one plane where the image resources want 0.
"""
import os
import struct
import subprocess
import sys
import tempfile

SIZES = (16, 32, 48, 64, 128, 256)
PLANES = 0
BITS_PER_PIXEL = 32


def draw(work):
    base = os.path.join(work, "base.png")
    subprocess.run([
        "convert", "-size", "256x256", "xc:none",
        "-fill", "#1d6f8a", "-draw", "roundrectangle 8,8 247,247 40,40",
        "-fill", "#f4f1e8", "-draw", "polygon 52,60 96,60 128,170 160,60 204,60 148,208 108,208",
        "-fill", "#e0a526", "-draw", "circle 200,200 200,222",
        "-background", "#f4f1e8", "-flatten", base], check=True)
    images = []
    for size in SIZES:
        out = os.path.join(work, f"{size}.png")
        subprocess.run([
            "convert", base, "-resize", f"{size}x{size}", "-strip",
            "-define", "png:exclude-chunks=date,time", f"PNG24:{out}"], check=True)
        with open(out, "rb") as f:
            images.append(f.read())
    return images


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    directory = b""
    for size, data in zip(SIZES, images):
        side = size % 256  # 0 stands for 256
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, PLANES, BITS_PER_PIXEL, len(data), offset)
        offset += len(data)
    return header + directory + b"".join(images)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as work:
        data = ico(draw(work))
    with open(sys.argv[1], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
