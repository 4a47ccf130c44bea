#!/usr/bin/python3
"""Launchers made by hand from tavril-pack's own writer, each a way of having
tavril-pack show one thing while the launcher runs another: --list, --list
--json and --extract of both tools and the launcher itself must agree on each
(the same files, by name and content), or the tools must refuse it, saying
what disagrees.

    check_hostile_launchers.py HOSTILE_LAUNCHERS LAUNCHER_IMAGE MAIN_EXE TAVRIL_PACK TAVRIL_PACK_EXE WINE_RUN WORK_DIR

HOSTILE_LAUNCHERS is tavril-hostile-launchers, which writes the launchers
(MAIN_EXE their first record). Prints one line per failure; exits 1 if there
was any.
"""
import json
import os
import shutil
import subprocess
import sys

AGREE, REFUSE = "agree", "refuse"
# What the launcher must do with one the tools refuse: refuse it too (status
# 2), or anything (it runs the payload its descriptor names, which the tools
# would not show).
LAUNCHER_REFUSES, LAUNCHER_ANY = "launcher refuses", "launcher any"

# name, what the tools do, what their message (or, for AGREE, the table) holds, the launcher
ROWS = [
    ("sound", AGREE, "data\\real.txt", None),
    ("decoy_container", REFUSE, "a second payload container lies at file offset", LAUNCHER_ANY),
    ("decoy_signature", REFUSE, "not a launcher made by tavril-pack (no build descriptor)", LAUNCHER_ANY),
    ("forged_descriptor", REFUSE, "holds a second build descriptor, its signature changed", LAUNCHER_ANY),
    ("odd_template_address", REFUSE, "a build constant does not start within a section", LAUNCHER_REFUSES),
    ("index_other_first", REFUSE, "record 1: the record index says \"Other.exe\"", LAUNCHER_REFUSES),
    ("index_other_size", REFUSE, "record 2: the record index says \"data\\real.txt\" (23 bytes", LAUNCHER_REFUSES),
    ("index_more_records", REFUSE, "the record index holds 3 records, the record stream 2", LAUNCHER_REFUSES),
    ("short_name_alias", REFUSE, "shaped like a short (8.3) name", LAUNCHER_ANY),
    ("trailing_dot", REFUSE, "component \"App.exe.\" ends with a dot", LAUNCHER_REFUSES),
    ("trailing_blank", REFUSE, "component \"data \" ends with a blank", LAUNCHER_REFUSES),
    ("case_twins", REFUSE, "the names differ only in letter case", LAUNCHER_ANY),
    ("hidden_characters", AGREE, "readme<U+034F>.txt", None),
]


def tree(folder):
    """Every file below folder: its path with '/' and its content."""
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def main():
    hostile, image, main_exe, pack, pack_exe, wine_run, work = sys.argv[1:]
    shutil.rmtree(work, ignore_errors=True)
    made = os.path.join(work, "launchers")
    subprocess.run([hostile, image, main_exe, made], check=True)
    failures = []

    def fail(text):
        failures.append(text)
        print("FAIL: " + text)

    def tool(which, args):
        if which == "linux":
            return subprocess.run([pack] + args, capture_output=True)
        return subprocess.run(["sh", wine_run, pack_exe] + ["Z:" + a if a.startswith("/") else a for a in args],
                              capture_output=True)

    for name, outcome, text, launcher_rule in ROWS:
        launcher = os.path.join(made, name + ".exe")
        shown = {}
        for which in ("linux", "windows"):
            out_dir = os.path.join(work, "%s-%s-extract" % (name, which))
            runs = {
                "--list": tool(which, ["--list", launcher]),
                "--json": tool(which, ["--list", launcher, "--json"]),
                "--extract": tool(which, ["--extract", launcher, "-o", out_dir]),
            }
            for mode, r in runs.items():
                err = r.stderr.decode("utf-8", "replace")
                where = "%s, %s tool %s" % (name, which, mode)
                if outcome == REFUSE:
                    if r.returncode != 1 or text not in err:
                        fail("%s: status %d, not 1 with %r: %s" % (where, r.returncode, text, err))
                    if mode == "--json" and r.stdout:
                        fail("%s: printed a document for a launcher it refuses" % where)
                elif r.returncode != 0:
                    fail("%s: status %d: %s" % (where, r.returncode, err))
            if outcome == REFUSE:
                if os.path.exists(out_dir):
                    fail("%s, %s tool --extract: wrote %s for a launcher it refuses" % (name, which, out_dir))
                continue
            table = runs["--list"].stdout.decode("utf-8", "replace")
            if text not in table:
                fail("%s, %s tool --list: no %r in:\n%s" % (name, which, text, table))
            listed = sorted(r["name"].replace("\\", os.sep)
                            for r in json.loads(runs["--json"].stdout.decode("utf-8"))["records"])
            extracted = tree(out_dir)
            if listed != sorted(extracted):
                fail("%s, %s tool: --json lists %r, --extract wrote %r" % (name, which, listed, sorted(extracted)))
            shown[which] = extracted

        run_dir = os.path.join(work, "run-" + name)
        os.makedirs(run_dir)
        try:
            ran = subprocess.run(["sh", wine_run, launcher], cwd=run_dir, capture_output=True, timeout=120)
        except subprocess.TimeoutExpired:
            fail("%s, launcher: still running after 120 s" % name)
            continue
        said = (ran.stdout + ran.stderr).decode("utf-8", "replace")
        unpacked = tree(os.path.join(run_dir, "unpacked"))
        if outcome == AGREE:
            if ran.returncode != 0:
                fail("%s, launcher: status %d: %s" % (name, ran.returncode, said[:300]))
            for which, extracted in shown.items():
                if unpacked != extracted:
                    fail("%s: the launcher unpacked %r, the %s tool shows %r" % (
                        name, sorted(unpacked), which, sorted(extracted)))
        elif launcher_rule == LAUNCHER_REFUSES and (ran.returncode != 2 or "Error, " not in said):
            fail("%s, launcher: status %d, not 2 with a message (it unpacked %r): %r" % (
                name, ran.returncode, sorted(unpacked), said[:300]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
