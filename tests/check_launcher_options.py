#!/usr/bin/python3
"""Reads back what tavril-pack's launcher options put into a launcher.

    check_launcher_options.py LAUNCHER --subsystem N
        [--execution-level LEVEL | --manifest FILE] [--png-icon FILE] [--sign WORK_DIR]

The subsystem and the checksum by pefile; the manifest by pefile and an XML
parser (the built-in one with the level given, or the given file byte for
byte); a PNG icon by pefile, wrestool and icotool; with --sign, a signed copy
that osslsigncode verifies and whose resources are unchanged. Prints one line
per failed check and exits 1 if there was any.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_launcher_image as image  # noqa: E402

RT_ICON, RT_GROUP_ICON, RT_MANIFEST = image.RT_ICON, image.RT_GROUP_ICON, image.RT_MANIFEST


def check_png_icon(table, png_path, launcher):
    with open(png_path, "rb") as f:
        png = f.read()
    width, height, depth, colour = struct.unpack_from(">IIBB", png, 16)
    image.equal(sorted(table.get(RT_ICON, {})), [1], "RT_ICON identifiers")
    image.check(table.get(RT_ICON, {}).get(1, {}).get(0) == png, "RT_ICON 1 is not the PNG file as it is")
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    expected = struct.pack("<HHHBBBBHHIH", 0, 1, 1, width % 256, height % 256, 0, 0, 1,
                           min(channels * depth, 32), len(png), 1)
    image.equal(table.get(RT_GROUP_ICON, {}).get(1, {}).get(0), expected, "group directory")
    with tempfile.TemporaryDirectory() as work:
        rebuilt = os.path.join(work, "rebuilt.ico")
        subprocess.run(["wrestool", "-x", "-t", "14", "-n", "1", "-o", rebuilt, launcher], check=True)
        listing = subprocess.run(["icotool", "-l", rebuilt], check=True, capture_output=True, text=True)
        fields = dict(w.lstrip("-").split("=", 1) for w in listing.stdout.split() if "=" in w)
        image.equal((fields.get("width"), fields.get("height")), (str(width), str(height)),
                    "icon size listed by icotool")
        subprocess.run(["icotool", "-x", "-o", work, rebuilt], check=True)
        extracted = [n for n in os.listdir(work) if n.endswith(".png")]
        image.equal(len(extracted), 1, "images icotool extracts")
        for name in extracted:
            with open(os.path.join(work, name), "rb") as f:
                image.check(f.read() == png, "the image icotool extracts is not the PNG file")


def check_resources(path, args):
    with open(path, "rb") as f:
        data = f.read()
    pe = pefile.PE(data=data)
    image.equal(pe.OPTIONAL_HEADER.Subsystem, args.subsystem, "subsystem")
    if not args.signed:
        image.equal(pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum(), "header checksum")
    table = image.guarded(image.resource_table, pe, data) or {}
    if args.manifest:
        with open(args.manifest, "rb") as f:
            image.check(table.get(RT_MANIFEST, {}).get(1, {}).get(0) == f.read(),
                        "RT_MANIFEST 1 is not the manifest file byte for byte")
    else:
        names = {}
        for info in getattr(pe, "FileInfo", []):
            for part in info:
                for strings in getattr(part, "StringTable", []):
                    names.update({k.decode(): v.decode() for k, v in strings.entries.items()})
        image.guarded(image.check_manifest, table, args.execution_level,
                      image.assembly_name(names.get("CompanyName", ""), names.get("ProductName", "")))
    if args.png_icon:
        image.guarded(check_png_icon, table, args.png_icon, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("launcher")
    parser.add_argument("--subsystem", type=int, required=True)
    parser.add_argument("--execution-level", default="asInvoker")
    parser.add_argument("--manifest")
    parser.add_argument("--png-icon")
    parser.add_argument("--sign", metavar="WORK_DIR")
    args = parser.parse_args()
    args.signed = False
    check_resources(args.launcher, args)
    if args.sign:
        os.makedirs(args.sign, exist_ok=True)
        key, cert = os.path.join(args.sign, "key.pem"), os.path.join(args.sign, "cert.pem")
        signed = os.path.join(args.sign, "signed.exe")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=Tavril signing test", "-keyout", key, "-out", cert], check=True, capture_output=True)
        if os.path.exists(signed):
            os.remove(signed)
        subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-h", "sha256", "-in", args.launcher,
                        "-out", signed], check=True, capture_output=True)
        verify = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed], capture_output=True,
                                text=True)
        image.check(verify.returncode == 0, "the signed launcher does not verify:\n" + verify.stdout + verify.stderr)
        args.signed = True
        check_resources(signed, args)

    for failure in image.failures:
        print("FAIL:", failure)
    if image.failures:
        return 1
    print(f"{args.launcher}: subsystem, manifest and icon as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
