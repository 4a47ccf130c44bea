#!/usr/bin/python3
"""make_startup_app.py OUT_DIR PROBE_EXE [--small]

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
"""
import os
import shutil
import sys

WINE = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
MINGW = "/usr/x86_64-w64-mingw32/lib"
PERL = "/usr/share/perl/5.36.0"
MAIN = "VELDORA_PRO_DAVOZ.exe"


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


def main():
    out, probe = sys.argv[1], sys.argv[2]
    small = "--small" in sys.argv[3:]
    main_size = 12_000_000 if small else 116_819_968
    wine_budget = 6_000_000 if small else 113_000_000
    file_budget = 40 if small else 1858

    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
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
