#!/usr/bin/python3
"""Reads a built launcher back and checks every resource and header field.

    check_launcher_image.py LAUNCHER --icon ICO --company C --product P
        --version V --description D --copyright C --main NAME
        [--template T] [--stack-reserve N] [--app MAIN_EXE] [--signed]

The reading is done by pefile and icoutils, not by the code that wrote the
image. Prints one line per failed check and exits 1 if there was any.
"""
import argparse
import io
import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ICON_SIZES = (16, 32, 48, 64, 128, 256)
# Known DLLs whose own imports never lead outside the system folder; shell32
# (whose imports would be looked for beside the launcher before any of its
# code runs) is loaded at run time instead.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll"}
LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800
LOAD_CONFIG_SIZE = 0x70  # IMAGE_LOAD_CONFIG_DIRECTORY64 up to SEHandlerCount

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPAT = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
SUPPORTED_OS = [
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
]
COMMON_CONTROLS = {
    "type": "win32",
    "name": "Microsoft.Windows.Common-Controls",
    "version": "6.0.0.0",
    "processorArchitecture": "*",
    "publicKeyToken": "6595b64144ccf1df",
    "language": "*",
}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def equal(actual, expected, what):
    return check(actual == expected, f"{what}: {actual!r}, expected {expected!r}")


def guarded(function, *args):
    """Runs one group of checks; a part missing from the image is a failure."""
    try:
        return function(*args)
    except Exception as e:  # noqa: BLE001 - anything unreadable is reported
        failures.append(f"{function.__name__}: cannot read: {type(e).__name__}: {e}")
        return None


def version_words(text):
    parts = [int(p) for p in text.split(".")] + [0, 0, 0]
    return (parts[0] << 16 | parts[1], parts[2] << 16 | parts[3])


# --- the image header -------------------------------------------------------

def check_header(pe, stack_reserve):
    oh = pe.OPTIONAL_HEADER
    equal(pe.FILE_HEADER.Machine, 0x8664, "machine")
    equal(oh.Magic, 0x20B, "optional header (PE32+)")
    equal(oh.Subsystem, 2, "subsystem")
    equal((oh.MajorSubsystemVersion, oh.MinorSubsystemVersion), (5, 2), "subsystem version")
    equal(oh.DllCharacteristics, 0x160, "DLL characteristics")
    equal((oh.SizeOfStackReserve, oh.SizeOfStackCommit), (stack_reserve, 0x1000), "stack reserve, commit")
    equal((oh.SizeOfHeapReserve, oh.SizeOfHeapCommit), (0x100000, 0x1000), "heap reserve, commit")
    dlls = {entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
    check(dlls and dlls <= SYSTEM_DLLS, f"imports {sorted(dlls)}: only {sorted(SYSTEM_DLLS)} allowed")
    check(not hasattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT"), "delay-loaded imports")
    guarded(check_load_config, pe)


def check_load_config(pe):
    """The load configuration survives packing: the loader looks for the
    imports' own dependencies only in the system folder (Windows 10 1607 on)."""
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG"]]
    if not check(directory.VirtualAddress != 0, "no load configuration directory"):
        return
    config = pe.DIRECTORY_ENTRY_LOAD_CONFIG.struct
    equal((directory.Size, config.Size), (LOAD_CONFIG_SIZE, LOAD_CONFIG_SIZE), "load configuration size")
    # Called Reserved1 by the structure's older definition.
    equal(config.Reserved1, LOAD_LIBRARY_SEARCH_SYSTEM32, "load configuration DependentLoadFlags")
    equal((config.SecurityCookie, config.SEHandlerTable, config.LockPrefixTable), (0, 0, 0),
          "load configuration pointers")


DESCRIPTOR_SIGNATURE = b"TavrilBuildDesc\0"
DEFAULT_TEMPLATE = "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}"


def text_at(pe, rva):
    """A terminated UTF-16 text at an image-relative address."""
    raw = pe.get_data(rva, 4096)
    end = next(i for i in range(0, len(raw), 2) if raw[i:i + 2] == b"\0\0")
    return raw[:end].decode("utf-16-le")


def section_of(pe, rva):
    return next((s for s in pe.sections
                 if s.VirtualAddress <= rva < s.VirtualAddress + max(s.Misc_VirtualSize, s.SizeOfRawData)), None)


def check_payload_placement(pe, data, args):
    """The build descriptor, filled: it places the payload in read-only data
    of the image (not a resource, not data after the image) and names the
    build constants."""
    at = data.find(DESCRIPTOR_SIGNATURE)
    if not check(at >= 0 and data.count(DESCRIPTOR_SIGNATURE) == 1, "one build descriptor in the image"):
        return
    layout, payload_rva, payload_size, *text_rvas, index_rva, index_count, frame_size, index_size, keep, _ = \
        struct.unpack_from("<IIQIIIIIIIIII", data, at + 16)
    equal(layout, 4, "build descriptor layout")
    equal(keep, args.keep_versions, "versions kept")
    section = section_of(pe, payload_rva)
    if check(section is not None, "payload lies outside every section"):
        flags = section.Characteristics
        check(flags & 0x40 and flags & 0x40000000, "payload section is readable initialised data")
        check(not flags & 0xA0000000, "payload section is writable or executable")
        check(payload_rva + payload_size <= section.VirtualAddress + section.Misc_VirtualSize,
              "payload runs past its section")
    payload = pe.get_data(payload_rva, payload_size)
    equal(payload[:7], b"QVY\x28\xb5\x2f\xfd", "payload header and zstd frame magic")
    equal(struct.unpack_from("<Q", payload, len(payload) - 8)[0], payload_size - 8, "payload length field")
    texts = [text_at(pe, rva) for rva in text_rvas]
    equal(texts, [args.company, args.product, args.version, args.template], "build constants")
    # The record index: one zstd frame in read-only data of the payload's
    # section, behind the payload, decoding to one entry a record, the main
    # executable first.
    if check(index_rva != 0 and index_count > 0, "no record index"):
        check(section_of(pe, index_rva) is section, "record index outside the payload's section")
        check(index_rva >= payload_rva + payload_size, "record index overlaps the payload")
        decoded = subprocess.run(["zstd", "-d", "-c"], input=pe.get_data(index_rva, frame_size),
                                 capture_output=True, check=True).stdout
        equal(len(decoded), index_size, "decoded record index size")
        name_at = struct.unpack_from("<QII", decoded, 0)[2]
        end = next(i for i in range(name_at, len(decoded), 2) if decoded[i:i + 2] == b"\0\0")
        equal(decoded[name_at:end].decode("utf-16-le"), args.main, "first record of the index")

    overlay = pe.get_overlay_data_start_offset()
    if not args.signed:
        equal(overlay, None, "data after the image")
    else:
        # A signature is the only thing allowed after the image.
        security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
        equal((overlay, len(data)), (security.VirtualAddress, security.VirtualAddress + security.Size),
              "data after the image is the signature")


# --- resources --------------------------------------------------------------

def resource_table(pe, data):
    """{type: {id: {language: bytes}}} from the resource directory."""
    table = {}
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        check(rtype.name is None, f"named resource type {rtype.name}")
        for rid in rtype.directory.entries:
            check(rid.name is None, f"named resource {rid.name} of type {rtype.id}")
            for lang in rid.directory.entries:
                entry = lang.data.struct
                blob = pe.get_data(entry.OffsetToData, entry.Size)
                table.setdefault(rtype.id, {}).setdefault(rid.id, {})[lang.id] = blob
                equal((lang.data.lang, lang.data.sublang), (0, 0),
                      f"language of resource {rtype.id}/{rid.id}")
    return table


def parse_ico(ico):
    reserved, kind, count = struct.unpack_from("<HHH", ico)
    entries = [struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i) for i in range(count)]
    images = [ico[e[7]:e[7] + e[6]] for e in entries]
    return (reserved, kind, count), entries, images


def check_icon_file(ico_path):
    """The application's icon is the one the launcher must show."""
    with open(ico_path, "rb") as f:
        ico = f.read()
    header, entries, images = parse_ico(ico)
    equal(header, (0, 1, len(ICON_SIZES)), "icon file header")
    for size, entry, image in zip(ICON_SIZES, entries, images):
        side = size % 256
        equal(entry[:6], (side, side, 0, 0, 0, 32), f"icon file entry {size} px")
        check(image[:8] == b"\x89PNG\r\n\x1a\n", f"icon image {size} px is not PNG")
        width, height, depth, colour = struct.unpack_from(">IIBB", image, 16)
        equal((width, height, depth, colour), (size, size, 8, 2), f"PNG {size} px (8-bit RGB)")
    return ico, entries, images


def check_icons(table, ico_path, launcher):
    ico, entries, images = check_icon_file(ico_path)
    icons = table.get(RT_ICON, {})
    equal(sorted(icons), list(range(1, len(images) + 1)), "RT_ICON identifiers")
    for i, image in enumerate(images, 1):
        check(icons.get(i, {}).get(0) == image, f"RT_ICON {i} differs from image {i} of the icon file")
    groups = table.get(RT_GROUP_ICON, {})
    equal(sorted(groups), [1], "RT_GROUP_ICON identifiers")
    group = groups.get(1, {}).get(0, b"")
    expected = struct.pack("<HHH", 0, 1, len(entries))
    for i, e in enumerate(entries, 1):
        expected += struct.pack("<BBBBHHIH", *e[:7], i)
    equal(group, expected, "group directory")

    # icoutils' view: the same resources, and the icon rebuilt from the
    # launcher holds the icon file's images. (wrestool pads what it rebuilds,
    # so the images are compared, not the files.)
    listing = subprocess.run(["wrestool", "-l", launcher], check=True, capture_output=True, text=True)
    listed = sorted(tuple(line.split()[:3]) for line in listing.stdout.splitlines())
    expected_list = sorted([("--type=3", f"--name={i}", "--language=0") for i in range(1, len(images) + 1)] +
                           [(f"--type={t}", "--name=1", "--language=0") for t in (14, 16, 24)])
    equal(listed, expected_list, "resources listed by wrestool")
    with tempfile.TemporaryDirectory() as work:
        rebuilt = os.path.join(work, "rebuilt.ico")
        subprocess.run(["wrestool", "-x", "-t", "14", "-n", "1", "-o", rebuilt, launcher], check=True)
        extracted = {}
        for label, path in (("launcher", rebuilt), ("file", ico_path)):
            out = os.path.join(work, label)
            os.mkdir(out)
            subprocess.run(["icotool", "-x", "-o", out, path], check=True)
            extracted[label] = []
            for name in sorted(os.listdir(out)):
                with open(os.path.join(out, name), "rb") as f:
                    extracted[label].append((name.split("_")[-1], f.read()))
        equal(len(extracted["launcher"]), len(ICON_SIZES), "images icotool extracts from the launcher")
        check(extracted["launcher"] == extracted["file"], "images icotool extracts from the launcher differ "
              "from those of the icon file")
        listing = subprocess.run(["icotool", "-l", rebuilt], check=True, capture_output=True, text=True)
        widths = [int(w.split("=")[1]) for w in listing.stdout.split() if w.startswith("--width=")]
        equal(widths, list(ICON_SIZES), "icon sizes listed by icotool")


def check_version(pe, table, args):
    equal(sorted(table.get(RT_VERSION, {})), [1], "RT_VERSION identifiers")
    fixed = pe.VS_FIXEDFILEINFO[0]
    ms, ls = version_words(args.version)
    equal(fixed.Signature, 0xFEEF04BD, "version signature")
    equal(fixed.StrucVersion, 0, "version structure version")
    equal((fixed.FileVersionMS, fixed.FileVersionLS), (ms, ls), "file version")
    equal((fixed.ProductVersionMS, fixed.ProductVersionLS), (ms, ls), "product version")
    equal(fixed.FileFlagsMask, 0x3F, "flags mask")
    equal(fixed.FileFlags, 0, "flags")
    equal(fixed.FileOS, 0x4, "operating system")
    equal(fixed.FileType, 0x1, "file type")
    equal(fixed.FileSubtype, 0, "file subtype")
    equal((fixed.FileDateMS, fixed.FileDateLS), (0, 0), "file date")

    infos = [info for group in pe.FileInfo for info in group]
    equal([i.Key for i in infos], [b"StringFileInfo", b"VarFileInfo"], "version information blocks")
    tables = [t for i in infos if i.Key == b"StringFileInfo" for t in i.StringTable]
    equal([t.LangID for t in tables], [b"000004b0"], "string tables")
    expected = [
        ("CompanyName", args.company),
        ("ProductName", args.product),
        ("FileDescription", f"{args.product} - {args.description}"),
        ("LegalCopyright", args.copyright),
        ("ProductVersion", args.version),
        ("FileVersion", args.version),
        ("OriginalFilename", args.main),
        ("InternalName", os.path.splitext(args.main)[0]),
    ]
    if tables:
        actual = [(k.decode(), v.decode("utf-8")) for k, v in tables[0].entries.items()]
        equal(actual, expected, "string table, in order")
    translations = [v for i in infos if i.Key == b"VarFileInfo" for var in i.Var for v in var.entry.items()]
    equal(translations, [(b"Translation", "0x0000 0x04b0")], "translation")


def attributes(element):
    return dict(element.attrib)


def assembly_name(company, product):
    """The identity a launcher's manifest names: company and product, each
    run of other characters than ASCII letters and digits one '-'."""
    def part(text):
        return "-".join(re.findall(r"[A-Za-z0-9]+", text)) or "App"
    return part(company) + "." + part(product)


def check_manifest(table, level="asInvoker", identity=None):
    equal(sorted(table.get(RT_MANIFEST, {})), [1], "RT_MANIFEST identifiers")
    raw = table.get(RT_MANIFEST, {}).get(1, {}).get(0, b"")
    text = raw.decode("utf-8")
    check("\n" not in text and "\r" not in text, "manifest is not a single line")
    check(not text.startswith("<?xml") and not raw.startswith(b"\xef\xbb\xbf"),
          "manifest has a declaration or byte order mark")
    root = ET.fromstring(text)
    v1, v3, compat = f"{{{ASM_V1}}}", f"{{{ASM_V3}}}", f"{{{COMPAT}}}"
    equal(root.tag, v1 + "assembly", "manifest root")
    equal(attributes(root), {"manifestVersion": "1.0"}, "assembly attributes")
    equal([child.tag for child in root],
          [v1 + "assemblyIdentity", compat + "compatibility", v3 + "application", v1 + "dependency",
           v3 + "trustInfo"], "manifest elements, in order")

    identity_name = identity
    identity = root.find(v1 + "assemblyIdentity")
    equal(attributes(identity), {"type": "win32", "name": identity_name, "version": "1.0.0.0"}, "assemblyIdentity")
    oses = [os_.get("Id") for os_ in root.findall(f"{compat}compatibility/{compat}application/{compat}supportedOS")]
    equal(oses, SUPPORTED_OS, "supportedOS entries")
    long_paths = root.findall(f"{v3}application/{v3}windowsSettings/{{{SETTINGS_2016}}}longPathAware")
    equal([e.text for e in long_paths], ["true"], "longPathAware")
    dependency = root.findall(f"{v1}dependency/{v1}dependentAssembly/{v1}assemblyIdentity")
    equal([attributes(d) for d in dependency], [COMMON_CONTROLS], "common controls dependency")
    levels = root.findall(f"{v3}trustInfo/{v3}security/{v3}requestedPrivileges/{v3}requestedExecutionLevel")
    equal([attributes(e) for e in levels], [{"level": level, "uiAccess": "false"}], "execution level")
    for name in ("dpiAware", "dpiAwareness", "activeCodePage"):
        check(name not in text, f"manifest declares {name}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("launcher")
    parser.add_argument("--icon", required=True)
    for name in ("company", "product", "version", "description", "copyright", "main"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--template", default=DEFAULT_TEMPLATE)
    parser.add_argument("--keep-versions", type=int, default=0, help="0: built without --keep-versions")
    parser.add_argument("--stack-reserve", type=lambda s: int(s, 0), default=0x968000)
    parser.add_argument("--signed", action="store_true", help="the launcher carries a signature")
    parser.add_argument("--app", help="the application's main executable: same subsystem and stack")
    args = parser.parse_args()

    with open(args.launcher, "rb") as f:
        data = f.read()
    pe = pefile.PE(data=data)
    equal(pe.get_warnings(), [], "pefile's warnings")
    check_header(pe, args.stack_reserve)
    if not args.signed:
        # Signing tools set the checksum of what they sign.
        check(pe.OPTIONAL_HEADER.CheckSum in (0, pe.generate_checksum()), "header checksum neither zero nor correct")
    guarded(check_payload_placement, pe, data, args)
    table = guarded(resource_table, pe, data) or {}
    equal(sorted(table), [RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST], "resource types")
    for rtype, ids in table.items():
        for rid, langs in ids.items():
            equal(sorted(langs), [0], f"languages of resource {rtype}/{rid}")
    guarded(check_icons, table, args.icon, args.launcher)
    guarded(check_version, pe, table, args)
    guarded(check_manifest, table, "asInvoker", assembly_name(args.company, args.product))

    if args.app:
        app = pefile.PE(args.app, fast_load=True)
        equal(app.OPTIONAL_HEADER.Subsystem, 2, "main executable's subsystem")
        equal(app.OPTIONAL_HEADER.SizeOfStackReserve, args.stack_reserve, "main executable's stack reserve")

    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print(f"{args.launcher}: every resource and header field as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
