#!/usr/bin/python3
"""tavril-pack refuses an application folder whose programs import a DLL that
Windows would not find or could not load, and lists what each program
imports.

    check_import_check.py TAVRIL_PACK WORK_DIR [--wine WINE_RUN]

TAVRIL_PACK is the Linux tool, or with --wine tavril-pack.exe, run under wine
from drive paths. The programs are built here with mingw-w64: a DLL, programs
that import it, Windows' own DLLs, API sets, and one whose delay-import
table names a DLL; a 32-bit one is made by changing the machine of a built
image. Each row packs a folder made of them: the exit status (that of the
tool's other input errors, for a refusal), the texts on stderr and whether a
launcher was written must be the row's. A launcher's --list --json must give
each program's imports as pefile reads them. Prints one line per failure;
exits 1 if there was any.
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys

import pefile

CC = "x86_64-w64-mingw32-gcc"

NEEDS_DLL = r"""
__declspec(dllexport) int need_value(void) { return 7; }
"""

# Imports needs.dll, and user32 beside the C runtime and kernel32.
APP = r"""
#include <windows.h>
int need_value(void);
int main(void) { return need_value() + GetSystemMetrics(SM_CXSCREEN); }
"""

SYSTEM_ONLY = r"""
int main(void) { return 0; }
"""

# Two API sets that no import library names: only their prefixes tell.
API_SET_DEFS = {
    "apiset": "LIBRARY api-ms-win-tavril-test-l1-1-0.dll\nEXPORTS\napi_value\n",
    "extset": "LIBRARY EXT-MS-WIN-TAVRIL-TEST-L1-1-0.DLL\nEXPORTS\next_value\n",
}
API_SETS = r"""
int api_value(void);
int ext_value(void);
int main(int argc, char** argv) { return argc > 5 ? api_value() + ext_value() : 0; }
"""

# A delay-import table naming late.dll, as linkers that support delay loading
# write it (GNU ld writes none: the program's own helper finds the table), and
# data before it that puts the import tables beyond the first 64 KiB.
DELAYED = r"""
__asm__(".section .rdata,\"dr\"\n"
        ".p2align 3\n"
        ".globl tavril_delay_table\n"
        "tavril_delay_table:\n"
        "  .long 1\n"
        "  .rva late_name, late_handle, late_iat, late_names\n"
        "  .long 0, 0, 0\n"
        "  .long 0, 0, 0, 0, 0, 0, 0, 0\n"
        "late_name: .asciz \"late.dll\"\n"
        "late_function: .short 0\n"
        "  .asciz \"late_value\"\n"
        ".data\n"
        ".p2align 3\n"
        "late_handle: .quad 0\n"
        "late_iat: .quad 0, 0\n"
        "late_names: .rva late_function\n"
        "  .long 0\n"
        "  .quad 0\n");
const char padding[300000] = {1};
int main(int argc, char** argv) { return padding[argc]; }
"""


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, **kwargs)


def set_delay_directory(path):
    """Points the image's delay-import directory at tavril_delay_table."""
    symbols = run([CC.replace("gcc", "nm"), path], text=True).stdout
    va = next(int(line.split()[0], 16) for line in symbols.splitlines() if line.endswith(" tavril_delay_table"))
    pe = pefile.PE(path)
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"]]
    entry.VirtualAddress = va - pe.OPTIONAL_HEADER.ImageBase
    entry.Size = 64
    data = pe.write()
    pe.close()
    with open(path, "wb") as f:
        f.write(data)


def as_x86(source, target):
    """A copy of an image whose machine is x86: 32-bit, to the loader."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    pe_at = int.from_bytes(data[0x3C:0x40], "little")
    data[pe_at + 4:pe_at + 6] = (0x14C).to_bytes(2, "little")
    with open(target, "wb") as f:
        f.write(data)


def with_damaged_imports(source, target):
    """A copy of an image whose import directory points into no section."""
    pe = pefile.PE(source)
    pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]].VirtualAddress = 0x7FFF0000
    data = pe.write()
    pe.close()
    with open(target, "wb") as f:
        f.write(data)


def build(work):
    """The programs, built into WORK/built once for each version of their
    sources here."""
    built = os.path.join(work, "built")
    with open(__file__, "rb") as f:
        version = hashlib.sha256(f.read()).hexdigest()
    try:
        with open(os.path.join(built, "stamp")) as f:
            if f.read() == version:
                return built
    except FileNotFoundError:
        pass
    shutil.rmtree(built, ignore_errors=True)
    os.makedirs(built)

    def source(name, text):
        path = os.path.join(built, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    b = lambda name: os.path.join(built, name)
    run([CC, "-shared", "-o", b("needs.dll"), source("needs.c", NEEDS_DLL), "-Wl,--out-implib," + b("libneeds.a")])
    run([CC, "-o", b("app.exe"), source("app.c", APP), "-L" + built, "-lneeds"])
    run([CC, "-shared", "-o", b("plugin.dll"), source("plugin.c", "int need_value(void);\n"
                                                      "__declspec(dllexport) int plugin(void) { return need_value(); }\n"),
         "-L" + built, "-lneeds"])
    run([CC, "-o", b("system.exe"), source("system.c", SYSTEM_ONLY)])
    libs = []
    for name, definition in API_SET_DEFS.items():
        run([CC.replace("gcc", "dlltool"), "--input-def", source(name + ".def", definition),
             "--output-lib", b("lib%s.a" % name)])
        libs.append("-l" + name)
    run([CC, "-o", b("apisets.exe"), source("apisets.c", API_SETS), "-L" + built] + libs)
    run([CC, "-o", b("delayed.exe"), source("delayed.c", DELAYED)])
    set_delay_directory(b("delayed.exe"))
    as_x86(b("system.exe"), b("system32bit.exe"))
    as_x86(b("needs.dll"), b("needs32bit.dll"))
    with_damaged_imports(b("needs.dll"), b("damaged.dll"))
    with open(b("stamp"), "w") as f:
        f.write(version)
    return built


# name, {file in the folder: built file or text}, options, packs, texts on
# stderr ({A} is the folder as the tool names it, its separators as '/'),
# texts that must not be there
ROWS = [
    ("missing, named with every importer", {"app.exe": "app.exe", "bin/plugin.dll": "plugin.dll"}, [], False,
     ["1 DLL(s) that the application imports are nowhere Windows looks for them",
      "\n  needs.dll: imported by {A}/app.exe, {A}/bin/plugin.dll\n", "--allow-missing NAME"], []),
    ("beside", {"app.exe": "app.exe", "needs.dll": "needs.dll"}, [], True, [], ["needs.dll"]),
    ("beside, in other letter case", {"App.exe": "app.exe", "NEEDS.DLL": "needs.dll"}, [], True, [], ["NEEDS"]),
    ("in a subfolder only", {"app.exe": "app.exe", "lib/needs.dll": "needs.dll"}, [], False,
     ["\n  needs.dll: imported by {A}/app.exe ({A}/lib/needs.dll lies in another folder, where Windows does not "
      "look for it)\n"], []),
    ("in the importer's subfolder", {"app.exe": "system.exe", "plugins/plugin.dll": "plugin.dll",
                                     "plugins/needs.dll": "needs.dll"}, [], True, [], ["needs.dll"]),
    ("beside the main executable, imported from a subfolder",
     {"app.exe": "system.exe", "needs.dll": "needs.dll", "plugins/plugin.dll": "plugin.dll"}, [], True, [],
     ["needs.dll"]),
    ("beside the main executable in a subfolder", {"bin/app.exe": "system.exe", "bin/needs.dll": "needs.dll",
                                                   "bin/plugins/plugin.dll": "plugin.dll"},
     ["--main", "bin/app.exe"], True, [], ["needs.dll"]),
    ("Windows' own and API sets", {"apisets.exe": "apisets.exe"}, [], True, [], ["api-ms", "EXT-MS", "DLL(s)"]),
    ("delay-loaded, missing", {"delayed.exe": "delayed.exe"}, [], False,
     ["\n  late.dll: delay-loaded by {A}/delayed.exe\n"], []),
    ("delay-loaded, beside", {"delayed.exe": "delayed.exe", "late.dll": "needs.dll", "notes.txt": "text"}, [], True,
     [], ["late.dll"]),
    ("allowed missing", {"app.exe": "app.exe", "bin/plugin.dll": "plugin.dll"}, ["--allow-missing", "NEEDS.dll"],
     True, [], ["needs.dll", "NEEDS.dll"]),
    ("allowed missing, and a name that is not", {"app.exe": "app.exe"},
     ["--allow-missing", "needs.dll", "--allow-missing", "other.dll"], True,
     ["warning: --allow-missing other.dll: no file of the folder imports a DLL of that name that is missing"],
     ["needs.dll"]),
    ("allowed, one of two missing", {"app.exe": "app.exe", "delayed.exe": "delayed.exe"},
     ["--main", "app.exe", "--allow-missing", "late.dll"], False, ["\n  needs.dll: imported by {A}/app.exe\n"],
     ["late.dll"]),
    ("a 32-bit main executable", {"app.exe": "system32bit.exe"}, [], False,
     ["main executable {A}/app.exe is built for x86 (32-bit): a launcher is an x86-64 program"], []),
    ("a 32-bit DLL imported", {"app.exe": "app.exe", "needs.dll": "needs32bit.dll"}, [], False,
     ["{A}/app.exe imports needs.dll, and {A}/needs.dll is built for x86 (32-bit): Windows does not load it into a "
      "program built for x86-64"], ["warning"]),
    ("a 32-bit program beside", {"app.exe": "system.exe", "tools/helper.exe": "system32bit.exe"}, [], True,
     ["warning: {A}/tools/helper.exe is built for x86 (32-bit): the application's x86-64 programs cannot load it"],
     []),
    ("a damaged import table", {"app.exe": "system.exe", "damaged.dll": "damaged.dll"}, [], True,
     ["warning: {A}/damaged.dll: its imports cannot be read, so they are not checked (address 0x7FFF0000 lies in no "
      "section)"], []),
]


def imports_by_pefile(path):
    pe = pefile.PE(path)
    found = {"dlls": [e.dll.decode() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])],
             "delay_loaded": [e.dll.decode() for e in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]}
    pe.close()
    return found


def main():
    args = sys.argv[1:]
    wine = None
    if "--wine" in args:
        at = args.index("--wine")
        wine = args[at + 1]
        del args[at:at + 2]
    pack, work = args
    os.makedirs(work, exist_ok=True)
    built = build(work)
    drive = "Z:" if wine else ""
    failures = []

    def fail(text):
        failures.append(text)
        print("FAIL: " + text)

    def tool(arguments):
        command = (["sh", wine, pack] if wine else [pack]) + arguments
        result = subprocess.run(command, capture_output=True)
        return result.returncode, result.stdout.decode("utf-8", "replace"), \
            result.stderr.decode("utf-8", "replace").replace("\r\n", "\n")

    def folder(name, files):
        path = os.path.join(work, name)
        shutil.rmtree(path, ignore_errors=True)
        for inside, what in files.items():
            target = os.path.join(path, inside)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if what == "text":
                with open(target, "w") as f:
                    f.write("notes\n")
            else:
                shutil.copyfile(os.path.join(built, what), target)
        return path

    common = ["--company", "Tavril Tests", "--product", "Imports", "--app-version", "1.0", "--level", "1"]
    # The status of the tool's other input errors: a folder without a program.
    plain = folder("no-program", {"notes.txt": "text"})
    input_error, _, _ = tool([drive + plain, "-o", drive + os.path.join(work, "none.exe")] + common)
    if input_error == 0:
        fail("a folder without a program packed")

    for number, (label, files, options, packs, texts, absent) in enumerate(ROWS):
        app = folder("app-%d" % number, files)
        out = os.path.join(work, "app-%d.exe" % number)
        if os.path.exists(out):
            os.remove(out)
        status, _, err = tool([drive + app, "-o", drive + out] + options + common)
        shown = err.replace("\\", "/")
        given = (drive + app).replace("\\", "/")
        expected = 0 if packs else input_error
        if status != expected:
            fail("%s: status %d, expected %d: %s" % (label, status, expected, err))
        if os.path.exists(out) != packs:
            fail("%s: a launcher was%s written" % (label, "" if os.path.exists(out) else " not"))
        for text in texts:
            if text.replace("{A}", given) not in shown:
                fail("%s: expected %r in: %s" % (label, text.replace("{A}", given), err))
        for text in absent:
            if text in shown:
                fail("%s: %r in: %s" % (label, text, err))

    # The listing gives each program's imports as pefile reads them: the delay
    # table and the import table beyond the first 64 KiB, a DLL's, and none
    # for a text.
    listed = [i for i, row in enumerate(ROWS) if row[0] == "delay-loaded, beside"][0]
    status, out, err = tool(["--list", drive + os.path.join(work, "app-%d.exe" % listed), "--json"])
    if status != 0:
        fail("--list --json: status %d: %s" % (status, err))
    else:
        records = {r["name"]: r for r in json.loads(out)["records"]}
        wanted = {"delayed.exe": imports_by_pefile(os.path.join(built, "delayed.exe")),
                  "late.dll": imports_by_pefile(os.path.join(built, "needs.dll")), "notes.txt": None}
        if wanted["delayed.exe"]["delay_loaded"] != ["late.dll"]:
            fail("the delayed program's fixture: pefile reads %r" % wanted["delayed.exe"])
        for name, imports in wanted.items():
            got = records.get(name, {}).get("imports", "no record")
            if got != imports:
                fail("--list --json: %s imports %r, expected %r" % (name, got, imports))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
