#!/usr/bin/python3
"""set_load_config.py IMAGE MAP

Points IMAGE's load configuration directory at the _load_config_used
structure the program defines: this linker takes the structure but leaves the
directory empty. MAP is the linker's map file of IMAGE, which names the
structure's address even when the image carries no symbols. The directory's
size is the structure's own Size field. Fails, and leaves the image as it is,
when the structure or a part of the header is missing.
"""
import array
import re
import struct
import sys

LOAD_CONFIG = 10


def fail(text):
    sys.exit(f"set_load_config.py: {sys.argv[1]}: {text}")


def checksum(image, checksum_at):
    """The image checksum the linker wrote, over the changed image: the
    16-bit words folded with their carries, the field itself as zero, plus the
    file's length."""
    data = image[:checksum_at] + bytes(4) + image[checksum_at + 4:]
    if len(data) % 2:
        data += b"\0"
    total = sum(array.array("H", bytes(data)))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(image)


def main():
    image_path, map_path = sys.argv[1], sys.argv[2]
    with open(map_path, encoding="utf-8", errors="replace") as f:
        found = re.findall(r"^\s+0x([0-9a-fA-F]+)\s+_load_config_used\s*$", f.read(), re.M)
    if len(found) != 1:
        fail("the map names no single _load_config_used")
    address = int(found[0], 16)

    with open(image_path, "rb") as f:
        image = bytearray(f.read())
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        fail("no PE signature")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    opt = pe + 24
    if struct.unpack_from("<H", image, opt)[0] != 0x20B:
        fail("not a PE32+ image")
    image_base = struct.unpack_from("<Q", image, opt + 24)[0]
    checksum_at, count_at, directories = opt + 64, opt + 108, opt + 112
    if struct.unpack_from("<I", image, count_at)[0] <= LOAD_CONFIG:
        fail("the header has no load configuration entry")
    rva = address - image_base

    # The structure's Size field, read where the section puts it in the file.
    table = opt + optional_size
    for i in range(sections):
        virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", image, table + 40 * i + 8)
        if virtual_address <= rva < virtual_address + min(virtual_size, raw_size):
            size = struct.unpack_from("<I", image, raw_offset + rva - virtual_address)[0]
            break
    else:
        fail(f"_load_config_used (0x{rva:x}) lies in no section's file data")
    if not 0x40 <= size <= 0x1000:
        fail(f"_load_config_used has an unlikely Size ({size})")

    struct.pack_into("<II", image, directories + 8 * LOAD_CONFIG, rva, size)
    struct.pack_into("<I", image, checksum_at, checksum(image, checksum_at))
    with open(image_path, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    main()
