#!/usr/bin/python3
"""A launcher packed without options wears its main executable's face: the
icon group and every version string, read back with pefile, through both
tools.

    check_launcher_face.py TAVRIL_PACK TAVRIL_PACK_EXE WINE_RUN CASES_DIR FIXTURES WORK_DIR

CASES_DIR holds one application folder per case (tests/version_info/*.rc
linked into a small program). Each row is packed by the Linux tool and by
tavril-pack.exe under wine; the launcher's icon images and group entries must
be the application's, its strings the application's but for what the row's
options set (OriginalFilename is always the launcher's own name), its
manifest identity the row's, --list --json must say which parts came from
the main executable, and both tools must write the same bytes. Prints one
line per failure; exits 1 if there was any.
"""
import json
import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

import pefile

RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24
NAMES = ["--company", "C", "--product", "P", "--app-version", "1.0"]

# case, options, the launcher's strings that differ from the application's
# (None: the key is the application's own), whether the icon is the
# application's, the manifest identity.
ROWS = [
    ("face_full", [], {}, True, "Example-Co.My-Caf"),
    ("face_full", ["--description", "the editor", "--copyright", "(c) Me", "--app-version", "3.2",
                   "--icon", "{fixtures}/tool_icon.png"],
     {"FileDescription": "My Café - the editor", "LegalCopyright": "(c) Me", "ProductVersion": "3.2",
      "FileVersion": "3.2"}, False, "Example-Co.My-Caf"),
    ("face_partial", [], {"LegalCopyright": "", "FileVersion": "2.0", "InternalName": "{stem}"}, None,
     "Small-Tools-Inc.Tiny"),
    ("face_icon", NAMES,
     {"CompanyName": "C", "ProductName": "P", "FileDescription": "P", "LegalCopyright": "",
      "ProductVersion": "1.0", "FileVersion": "1.0", "InternalName": "{stem}"}, True, "C.P"),
    ("none", NAMES,
     {"CompanyName": "C", "ProductName": "P", "FileDescription": "P", "LegalCopyright": "",
      "ProductVersion": "1.0", "FileVersion": "1.0", "InternalName": "{stem}"}, None, "C.P"),
]


def resources(pe, kind):
    """{id: bytes} of one resource type, first language."""
    found = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != kind:
            continue
        for item in entry.directory.entries:
            data = item.directory.entries[0].data.struct
            found[item.id] = pe.get_data(data.OffsetToData, data.Size)
    return found


def icon(pe):
    """The first group's entries (without identifiers) and the images they name."""
    groups = resources(pe, RT_GROUP_ICON)
    if not groups:
        return None
    group = groups[min(groups)]
    images = resources(pe, RT_ICON)
    count = struct.unpack_from("<H", group, 4)[0]
    entries, data = [], []
    for i in range(count):
        entry = group[6 + 14 * i:6 + 14 * (i + 1)]
        entries.append(entry[:12])
        data.append(images[struct.unpack_from("<H", entry, 12)[0]])
    return entries, data


def strings(pe):
    found = {}
    for info in getattr(pe, "FileInfo", []):
        for part in info:
            for table in getattr(part, "StringTable", []):
                for key, value in table.entries.items():
                    found.setdefault(key.decode("utf-8"), value.decode("utf-8"))
    return found


def main():
    pack, pack_exe, wine_run, cases, fixtures, work = sys.argv[1:7]
    os.makedirs(work, exist_ok=True)
    failures = []

    def fail(text):
        failures.append(text)
        print("FAIL: " + text)

    for number, (case, options, changed, icon_taken, identity) in enumerate(ROWS):
        row = "row %d (%s %s)" % (number, case, " ".join(options))
        app_exe = os.path.join(cases, case, "app.exe")
        app = pefile.PE(app_exe)
        made = {}
        for tool in ("linux", "windows"):
            out = os.path.join(work, "Face%d.exe" % number)
            if os.path.exists(out):
                os.remove(out)
            given = [o.replace("{fixtures}", fixtures if tool == "linux" else "Z:" + fixtures) for o in options]
            if tool == "linux":
                command = [pack, os.path.join(cases, case), "-o", out]
            else:
                command = ["sh", wine_run, pack_exe, "Z:" + os.path.join(cases, case), "-o", "Z:" + out]
            result = subprocess.run(command + given + ["--level", "1"], capture_output=True)
            if result.returncode != 0:
                fail("%s, %s tool: status %d: %s" % (row, tool, result.returncode, result.stderr.decode()))
                continue
            with open(out, "rb") as f:
                made[tool] = f.read()
            launcher = pefile.PE(out)

            theirs, ours = icon(app), icon(launcher)
            if icon_taken and ours != theirs:
                fail("%s, %s tool: the launcher's icon is not the application's" % (row, tool))
            if icon_taken is None and ours is not None:
                fail("%s, %s tool: an icon from nowhere" % (row, tool))
            if icon_taken is False and (ours is None or ours == theirs):
                fail("%s, %s tool: --icon did not win" % (row, tool))

            expected = dict(strings(app))
            for key, value in changed.items():
                expected[key] = value.replace("{stem}", "Face%d" % number)
            expected["OriginalFilename"] = "Face%d.exe" % number
            got = strings(launcher)
            for key, value in expected.items():
                if got.get(key) != value:
                    fail("%s, %s tool: %s is %r, expected %r" % (row, tool, key, got.get(key), value))
            if set(got) - set(expected):
                fail("%s, %s tool: strings the application lacks: %s" % (row, tool, sorted(set(got) - set(expected))))

            manifest = ET.fromstring(resources(launcher, RT_MANIFEST)[1])
            name = manifest.find("{urn:schemas-microsoft-com:asm.v1}assemblyIdentity").get("name")
            if name != identity:
                fail("%s, %s tool: manifest identity %r, expected %r" % (row, tool, name, identity))

            listing = subprocess.run([pack, "--list", out, "--json"], capture_output=True, check=True)
            document = json.loads(listing.stdout)
            face = document["face"]
            if document.get("format") != 1:
                fail("%s: --list --json format %r" % (row, document.get("format")))
            said = face["icon"] and face["icon"]["from"]
            if icon_taken is not None and said != ("main executable" if icon_taken else "build"):
                fail("%s: the icon said to come from %r" % (row, said))
            app_strings = strings(app)
            for key, value in face["version_strings"].items():
                want = "main executable" if app_strings.get(key) == value["value"] else "build"
                if value["from"] != want:
                    fail("%s: %s said to come from %r, expected %r" % (row, key, value["from"], want))
        if len(made) == 2 and made["linux"] != made["windows"]:
            fail("%s: the two tools wrote different launchers" % row)
        # A ready payload of the same files lends the launcher the same
        # face: its first record is the main executable.
        if options == NAMES and "linux" in made:
            out = os.path.join(work, "Face%d.exe" % number)
            payload = os.path.join(work, "payload-%d.bin" % number)
            subprocess.run([pack, os.path.join(cases, case), "-o", out, "--payload-out", payload, "--level", "1",
                            "-q"] + options, check=True)
            linked = os.path.join(work, "linked", "Face%d.exe" % number)
            os.makedirs(os.path.dirname(linked), exist_ok=True)
            subprocess.run([pack, "--payload", payload, "-o", linked, "--level", "1", "-q"] + options, check=True)
            with open(linked, "rb") as f:
                if f.read() != made["linux"]:
                    fail("%s: --payload gives another launcher than the folder" % row)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
