#!/usr/bin/python3
"""Reads an image back and checks what it tells the loader about library search.

    check_library_search_image.py IMAGE --imports DLL[,DLL...]

IMAGE imports only the given known DLLs (none delay-loaded), and carries a
load configuration whose DependentLoadFlags keep its imports' dependencies
in the system folder. For the images that are not launchers (tavril-pack.exe,
the unfilled launcher image); a launcher's own check reads the same.
Prints one line per failed check and exits 1 if there was any.
"""
import argparse
import sys

import pefile

from check_launcher_image import check, check_load_config, failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("image")
    parser.add_argument("--imports", required=True, help="the DLLs it may import, comma-separated")
    args = parser.parse_args()
    allowed = {name.lower() for name in args.imports.split(",")}
    pe = pefile.PE(args.image)
    dlls = {entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
    check(dlls and dlls <= allowed, f"imports {sorted(dlls)}: only {sorted(allowed)} allowed")
    check(not hasattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT"), "delay-loaded imports")
    check_load_config(pe)
    check(pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum(), "header checksum no longer holds")
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print(f"{args.image}: imports {sorted(dlls)}, dependent loads from the system folder only")


if __name__ == "__main__":
    main()
