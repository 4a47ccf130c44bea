#!/usr/bin/python3
"""The Linux tool and tavril-pack.exe write the same launcher, byte for byte,
for each set of launcher options, and list one as the same JSON document.

    check_same_launcher_both_tools.py TAVRIL_PACK TAVRIL_PACK_EXE WINE_RUN APP_DIR FIXTURES WORK_DIR [--keep DIR]

APP_DIR is the sample application; FIXTURES holds tool_icon.png and
tool.manifest. Each row is packed by both tools (the Windows one under wine,
from drive paths). With --keep, the launchers are also copied to DIR with a
SHA256SUMS file, so that a later build's launchers can be compared with them.
Prints one line per failure; exits 1 if there was any.
"""
import hashlib
import os
import shutil
import subprocess
import sys

# name, options ({F} is the fixtures folder, {W} the work folder)
ROWS = [
    ("plain", []),
    ("console", ["--console"]),
    ("admin_png", ["--uac-admin", "--icon", "{F}/tool_icon.png"]),
    ("manifest", ["--manifest", "{F}/tool.manifest"]),
    ("splash", ["--splash", "{F}/tool_icon.png", "--description", "Terrain design studio"]),
    ("keep_versions", ["--keep-versions", "2"]),
    ("payload", ["--payload", "{W}/plain.payload"]),
]

COMMON = ["--company", "Veldora Technologies", "--product", "VELDORA PRO DAVOZ", "--app-version", "2.0.3.0",
          "--level", "3"]


def main():
    args = sys.argv[1:]
    keep = None
    if "--keep" in args:
        at = args.index("--keep")
        keep = args[at + 1]
        del args[at:at + 2]
    pack, pack_exe, wine_run, app, fixtures, work = args
    os.makedirs(work, exist_ok=True)
    failures = []

    def fail(text):
        failures.append(text)
        print("FAIL: " + text)

    # The ready payload the last row links: the sample's own records.
    subprocess.run([pack, app, "-o", os.path.join(work, "payload-source.exe"), "--payload-out",
                    os.path.join(work, "plain.payload")] + COMMON, check=True, capture_output=True)

    sums = []
    for name, options in ROWS:
        made = {}
        for tool in ("linux", "windows"):
            # One file name for both: the launcher's version information
            # holds it.
            out = os.path.join(work, tool, name + ".exe")
            os.makedirs(os.path.dirname(out), exist_ok=True)
            if os.path.exists(out):
                os.remove(out)
            drive = "" if tool == "linux" else "Z:"
            given = [o.replace("{F}", drive + fixtures).replace("{W}", drive + work) for o in options]
            source = [] if "--payload" in options else [drive + app]
            command = [pack] if tool == "linux" else ["sh", wine_run, pack_exe]
            result = subprocess.run(command + source + ["-o", drive + out] + given + COMMON, capture_output=True)
            if result.returncode != 0:
                fail("%s, %s tool: status %d: %s" % (name, tool, result.returncode,
                                                     result.stderr.decode("utf-8", "replace")))
                continue
            with open(out, "rb") as f:
                made[tool] = f.read()
        if len(made) != 2:
            continue
        if made["linux"] != made["windows"]:
            fail("%s: the two tools wrote different launchers" % name)
        sums.append((hashlib.sha256(made["linux"]).hexdigest(), name + ".exe"))
        if keep:
            os.makedirs(keep, exist_ok=True)
            shutil.copyfile(os.path.join(work, "linux", name + ".exe"), os.path.join(keep, name + ".exe"))
    # Both tools list a launcher as the same JSON document, the launcher's
    # path as each was given it aside.
    listed = {}
    for tool in ("linux", "windows"):
        target = os.path.join(work, "linux", "keep_versions.exe")
        command = [pack] if tool == "linux" else ["sh", wine_run, pack_exe]
        result = subprocess.run(command + ["--list", ("" if tool == "linux" else "Z:") + target, "--json"],
                                capture_output=True)
        if result.returncode != 0:
            fail("--list --json, %s tool: status %d" % (tool, result.returncode))
            continue
        lines = result.stdout.replace(b"\r\n", b"\n").split(b"\n")
        listed[tool] = [l for l in lines if not l.startswith(b'  "launcher": ')]
        if len(listed[tool]) != len(lines) - 1:
            fail("--list --json, %s tool: no launcher line in %r" % (tool, result.stdout[:200]))
    if len(listed) == 2 and listed["linux"] != listed["windows"]:
        fail("--list --json: the two tools print different documents:\n%s\n%s" % (
            b"\n".join(listed["linux"]).decode(), b"\n".join(listed["windows"]).decode()))

    if keep:
        with open(os.path.join(keep, "SHA256SUMS"), "w") as f:
            f.writelines("%s  %s\n" % row for row in sums)
    for digest, name in sums:
        print(digest, name)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
