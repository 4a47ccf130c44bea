#!/usr/bin/python3
"""--exclude and --dry-run through both tools, on a build folder that holds
what a build leaves behind.

    check_exclude_dry_run.py TAVRIL_PACK TAVRIL_PACK_EXE WINE_RUN MAIN_EXE WORK_DIR

MAIN_EXE is a small Windows program with version information. Each row is
run by the Linux tool and by tavril-pack.exe under wine: its status and a
text of its standard error; for a row that packs, --dry-run must write
nothing and list exactly the records (names and sizes, in order) that the
real pack then carries, as --list --json reads them back. Prints one line per
failure; exits 1 if there was any.
"""
import json
import os
import re
import shutil
import subprocess
import sys

FILES = {
    "App.exe": None,   # the main executable
    "old-launcher.exe": b"MZ a launcher left by the previous build",
    "plugin.dll": b"a plugin" * 10,
    "libplugin.dll.a": b"an import library",
    "CMakeFiles/App.dir/main.cpp.obj": b"object code",
    "CMakeFiles/cmake.check_cache": b"x",
    "data/levels/one.lvl": b"level one",
    "data/Textures/Stone.OBJ": b"a model, not an object file",
    "sub/data": b"a file named like a folder elsewhere",
}

# options, status, text in stderr, the records carried (None: not packed)
ROWS = [
    (["--main", "App.exe"], 0, "packed 9 files",
     ["App.exe", "CMakeFiles\\App.dir\\main.cpp.obj", "CMakeFiles\\cmake.check_cache", "data\\Textures\\Stone.OBJ",
      "data\\levels\\one.lvl", "libplugin.dll.a", "old-launcher.exe", "plugin.dll", "sub\\data"]),
    # A build folder's leftovers, and the previous launcher: then App.exe is
    # the only .exe at the top, no --main needed.
    (["--exclude", "CMakeFiles", "--exclude", "CMakeFiles/**/*.obj", "--exclude", "*.dll.a",
      "--exclude", "old-launcher.exe"], 0, "packed 5 files",
     ["App.exe", "data\\Textures\\Stone.OBJ", "data\\levels\\one.lvl", "plugin.dll", "sub\\data"]),
    # "**" across folders, letter case as Windows ignores it.
    (["--main", "app.exe", "--exclude", "**/*.obj"], 0, "packed 7 files",
     ["App.exe", "CMakeFiles\\cmake.check_cache", "libplugin.dll.a", "old-launcher.exe", "plugin.dll",
      "sub\\data", "data\\levels\\one.lvl"]),
    # '\' separates as on Windows; a trailing '/' leaves out folders only.
    (["--main", "App.exe", "--exclude", "data\\levels\\*", "--exclude", "*/data/"], 0, "packed 8 files",
     ["App.exe", "CMakeFiles\\App.dir\\main.cpp.obj", "CMakeFiles\\cmake.check_cache", "data\\Textures\\Stone.OBJ",
      "libplugin.dll.a", "old-launcher.exe", "plugin.dll", "sub\\data"]),
    (["--main", "App.exe", "--exclude", "no-such-*"], 0, "--exclude no-such-* matches no file of", None),
    (["--main", "App.exe", "--exclude", "APP.EXE"], 2,
     "--exclude APP.EXE matches the main executable App.exe, which cannot be left out", None),
    # Without --main, the main executable is chosen among the files left;
    # the only one left out is named for what it is (the CLI test has it).
    (["--exclude", "*.exe"], 2,
     "no .exe file at the top of the folder; name the main executable with --main (--exclude leaves out App.exe, "
     "old-launcher.exe)", None),
    (["--main", "App.exe", "--exclude", "../App.exe"], 2, "--exclude ../App.exe: a \"..\" component", None),
    (["--main", "App.exe", "--exclude", "a//b"], 2, "an empty component", None),
    (["--payload", "{payload}", "--exclude", "x"], 2, "--exclude goes with APP_DIR only", None),
    # What is left out is not read: a name no launcher could carry stops
    # the pack only while it is carried.
    (["--main", "App.exe", "--exclude", "junk"], 0, "packed 9 files", None),
    # (wine shows the device name as a file that vanished; the CLI test has
    # the Linux tool's message.)
    (["--main", "App.exe"], 2, "junk", None),
]


# The main executable's version information fills in the build's keys.
TARGET = "target directory: {CACHE_DIR}\\Example Co\\My Café\\1.2.3"
TAKEN = 'company "Example Co" (CompanyName), product "My Café" (ProductName), version 1.2.3 (ProductVersion)'


def dry_run_records(text):
    """(size, name) of each line below the SIZE NAME header."""
    lines = text.replace("\r\n", "\n").split("\n")
    start = next(i for i, line in enumerate(lines) if re.match(r"\s+SIZE  NAME$", line)) + 1
    records = []
    for line in lines[start:]:
        m = re.match(r"\s*(\d+)  (.+)$", line)
        if not m:
            break
        records.append((int(m.group(1)), m.group(2)))
    return records


def main():
    pack, pack_exe, wine_run, main_exe, work = sys.argv[1:6]
    shutil.rmtree(work, ignore_errors=True)
    app = os.path.join(work, "build")
    for name, content in FILES.items():
        path = os.path.join(app, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if content is None:
            shutil.copyfile(main_exe, path)
        else:
            with open(path, "wb") as f:
                f.write(content)
    failures = []

    def fail(text):
        failures.append(text)
        print("FAIL: " + text)

    payload = os.path.join(work, "payload.bin")
    subprocess.run([pack, app, "--main", "App.exe", "-o", os.path.join(work, "p.exe"), "--payload-out", payload,
                    "--level", "1", "-q"], check=True)
    for number, (options, status, text, records) in enumerate(ROWS):
        row = "row %d (%s)" % (number, " ".join(options))
        # The last two rows meet a file no launcher can carry.
        junk = os.path.join(app, "junk", "aux.txt")
        if number >= len(ROWS) - 2:
            os.makedirs(os.path.dirname(junk), exist_ok=True)
            with open(junk, "wb") as f:
                f.write(b"a device name")
        for tool in ("linux", "windows"):
            out = os.path.join(work, tool, "App.exe")
            os.makedirs(os.path.dirname(out), exist_ok=True)
            if os.path.exists(out):
                os.remove(out)
            drive = "" if tool == "linux" else "Z:"
            given = [o.replace("{payload}", drive + payload) for o in options]
            command = [pack] if tool == "linux" else ["sh", wine_run, pack_exe]
            command += ([] if "--payload" in options else [drive + app]) + ["-o", drive + out, "--level", "1"]

            dry = subprocess.run(command + given + ["--dry-run"], capture_output=True)
            dry_err = dry.stderr.decode("utf-8", "replace")
            if dry.returncode != status:
                fail("%s, %s tool: --dry-run status %d, expected %d: %s" % (row, tool, dry.returncode, status, dry_err))
            if os.path.exists(out):
                fail("%s, %s tool: --dry-run wrote %s" % (row, tool, out))
            real = subprocess.run(command + given, capture_output=True)
            err = real.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
            if real.returncode != status or text not in err.replace("Z:" + work, work):
                fail("%s, %s tool: status %d, expected %d with %r: %s" % (row, tool, real.returncode, status, text, err))
                continue
            if status != 0:
                continue
            shown = dry.stdout.decode("utf-8").replace("\r\n", "\n")
            if not shown.startswith(TARGET + "\nfrom the main executable ") or TAKEN not in shown:
                fail("%s, %s tool: --dry-run does not say the target and what it takes: %s" % (row, tool, shown))
            listed = dry_run_records(shown)
            document = json.loads(subprocess.run([pack, "--list", out, "--json"], capture_output=True,
                                                 check=True).stdout)
            carried = [(r["size"], r["name"]) for r in document["records"]]
            if listed != carried:
                fail("%s, %s tool: --dry-run listed %r, the launcher carries %r" % (row, tool, listed, carried))
            if records is not None and sorted(name for _, name in carried) != sorted(records):
                fail("%s, %s tool: carries %r, expected %r" % (row, tool, [n for _, n in carried], records))
            if records is not None and carried[0][1] != "App.exe":
                fail("%s, %s tool: the first record is %s" % (row, tool, carried[0][1]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
