#!/usr/bin/python3
"""make_startup_app.py OUT_DIR PROBE_EXE [--small | --large]

The application of the start-up benchmark, made the same way on every machine
that cmake/install-deps.sh has set up, from files that its Debian packages
install, in sorted order. The shape of a real desktop application:

  VELDORA_PRO_DAVOZ.exe   the probe, made 116,819,968 bytes long with wine's
                          own DLLs appended (the loader reads only the image)
  bin\\<letter>\\         wine's Windows DLLs and programs under 2 MB, until
                          they hold 113 MB
  lib\\<letter>\\         mingw-w64's import libraries under 200 KB
  share\\perl\\<folder>\\   Perl's modules, flattened to one folder level, up to
                          1,858 files in all

About 1,858 files, 270 MB and 100 folders. --small makes a tree of about
40 files and 20 MB of the same kinds, for the benchmark's short form.

--large makes the shape of a script-runtime application instead: many small
files in deep folders, as a package manager lays them out:

  VELDORA_PRO_DAVOZ.exe   the probe, made 78,000,000 bytes long as above
  node_modules\\<package>\\...
                          files under 36 KB from the trees below, their
                          folders kept, in this order, until 24,000 files

About 24,000 files, 249 MB and 2,600 folders. Names that Windows cannot hold
or that differ from an earlier one only in case are left out.
"""
import os
import re
import shutil
import sys

WINE = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
MINGW = "/usr/x86_64-w64-mingw32/lib"
PERL = "/usr/share/perl/5.36.0"
MAIN = "VELDORA_PRO_DAVOZ.exe"
LARGE_SOURCES = [
    ("mingw", MINGW), ("include", "/usr/include"), ("python3", "/usr/lib/python3"),
    ("python3.11", "/usr/lib/python3.11"), ("cmake", "/usr/share/cmake-3.25"),
    ("mingw-w64", "/usr/share/mingw-w64"), ("perl", PERL), ("perl-xs", "/usr/lib/x86_64-linux-gnu/perl"),
    ("gcc", "/usr/lib/gcc/x86_64-w64-mingw32"), ("doc", "/usr/share/doc"),
]
PLAIN_NAME = re.compile(r"^[A-Za-z0-9._+@=,~ -]*[A-Za-z0-9_+@=,~-]$")


def files_below(root, limit=None):
    found = []
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                if limit is None or os.path.getsize(path) < limit:
                    found.append(path)
    return sorted(found)


def copy(source, out, relative):
    target = os.path.join(out, *relative.split("\\"))
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copyfile(source, target)
    return os.path.getsize(target)


def write_main(out, probe, main_size):
    with open(probe, "rb") as f:
        image = f.read()
    filler = files_below(WINE)
    with open(os.path.join(out, MAIN), "wb") as f:
        f.write(image)
        written = len(image)
        for path in filler:
            if written >= main_size:
                break
            with open(path, "rb") as g:
                chunk = g.read()[: main_size - written]
            f.write(chunk)
            written += len(chunk)


def large_tree(out):
    count, taken = 1, set()
    for label, root in LARGE_SOURCES:
        for path in files_below(root, 36 << 10):
            if count >= 24_000:
                return
            parts = [label] + os.path.relpath(path, root).split(os.sep)
            relative = "node_modules\\" + "\\".join(parts)
            if not all(PLAIN_NAME.match(part) for part in parts) or relative.lower() in taken:
                continue
            taken.add(relative.lower())
            copy(path, out, relative)
            count += 1


def main():
    out, probe = sys.argv[1], sys.argv[2]
    small = "--small" in sys.argv[3:]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    if "--large" in sys.argv[3:]:
        write_main(out, probe, 78_000_000)
        large_tree(out)
        return
    main_size = 12_000_000 if small else 116_819_968
    wine_budget = 6_000_000 if small else 113_000_000
    file_budget = 40 if small else 1858
    write_main(out, probe, main_size)
    count = 1

    total = 0
    for path in files_below(WINE, 2 << 20):
        if total >= wine_budget or count >= file_budget:
            break
        name = os.path.basename(path)
        total += copy(path, out, f"bin\\{name[0].lower()}\\{name}")
        count += 1
    mingw = files_below(MINGW, 200 << 10)
    for path in mingw[: (file_budget - count) * 2 // 3]:
        name = os.path.basename(path)
        letter = name[3] if name.startswith("lib") and len(name) > 3 else name[0]
        copy(path, out, f"lib\\{letter.lower()}\\{name}")
        count += 1
    for path in files_below(PERL):
        if count >= file_budget:
            break
        relative = os.path.relpath(path, PERL).split(os.sep)
        folder = relative[0] if len(relative) > 1 else "_"
        copy(path, out, "share\\perl\\" + folder + "\\" + "-".join(relative[1:] or relative))
        count += 1


if __name__ == "__main__":
    main()
