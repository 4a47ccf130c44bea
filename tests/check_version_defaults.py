#!/usr/bin/python3
"""Company, product and version taken from the main executable's version
information, through both tools.

    check_version_defaults.py TAVRIL_PACK TAVRIL_PACK_EXE WINE_RUN CASES_DIR WORK_DIR

CASES_DIR holds one application folder per case (tests/version_info/*.rc
linked into a small program). Each row is packed by the Linux tool and by
tavril-pack.exe under wine: the exit status, the line that tells what was taken
or the error, and the launcher's constants (read back with --list --json) must
be the row's, and both tools must write the same bytes. Prints one line per
failure; exits 1 if there was any.
"""
import json
import os
import subprocess
import sys

# case, options, status, expected (company, product, version) or None, texts in stderr
ROWS = [
    ("full", [], 0, ("Example Co", "My Café", "1.2.3"),
     'company "Example Co" (CompanyName), product "My Café" (ProductName), version 1.2.3 (ProductVersion)'),
    ("full", ["--company", "Other Co", "--app-version", "5.0"], 0, ("Other Co", "My Café", "5.0"),
     'product "My Café" (ProductName)\n'),
    ("full", ["--company", "A", "--product", "B", "--app-version", "1"], 0, ("A", "B", "1"), None),
    ("no_product_version", [], 0, ("Example Co", "Tool", "4.5.6.7"),
     "version 4.5.6.7 (the fixed file version: no ProductVersion)"),
    ("text_version", [], 0, ("Example Co", "Tool", "2.1.0.0"),
     'version 2.1.0.0 (the fixed file version: ProductVersion "2.1 beta" is not 1 to 4 dotted numbers)'),
    ("two_languages", [], 0, ("Beispiel GmbH", "Werkzeug", "3.1"), 'company "Beispiel GmbH"'),
    ("key_case", [], 0, ("Example Co", "Tool", "6.0"), "version 6.0 (ProductVersion)"),
    ("no_company", [], 2, None,
     ["--company is required (", "/app.exe's version information has no CompanyName): give it, or put CompanyName"]),
    ("no_company", ["--company", "Given Co"], 0, ("Given Co", "Tool", "1.0"), 'product "Tool"'),
    ("none", [], 2, None,
     ["--company, --product and --app-version are required (", "/app.exe carries no version information): give them"]),
    ("none", ["--product", "P"], 2, None, "--company and --app-version are required"),
    # The main executable is the one the pack chooses, found as Windows finds
    # names, and never a file outside the folder.
    ("full", ["--main", "APP.EXE"], 0, ("Example Co", "My Café", "1.2.3"), 'company "Example Co"'),
    ("full", ["--main", "../no_company/app.exe"], 2, None, '--main ../no_company/app.exe: the name has a ".." component'),
]


def main():
    pack, pack_exe, wine_run, cases, work = sys.argv[1:6]
    os.makedirs(work, exist_ok=True)
    failures = []

    def fail(text):
        failures.append(text)
        print("FAIL: " + text)

    for number, (case, options, status, expected, text) in enumerate(ROWS):
        row = "row %d (%s %s)" % (number, case, " ".join(options))
        made = {}
        for tool in ("linux", "windows"):
            # One file name for both: the launcher's version information
            # holds it.
            out = os.path.join(work, tool, "%d.exe" % number)
            os.makedirs(os.path.dirname(out), exist_ok=True)
            if os.path.exists(out):
                os.remove(out)
            if tool == "linux":
                command = [pack, os.path.join(cases, case), "-o", out]
            else:
                # The Windows tool sees the folder by a drive path; its
                # messages name it as given, so the text is compared after
                # the folder's name.
                command = ["sh", wine_run, pack_exe, "Z:" + os.path.join(cases, case), "-o", "Z:" + out]
            result = subprocess.run(command + options + ["--level", "1"], capture_output=True)
            stderr = result.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
            if result.returncode != status:
                fail("%s, %s tool: status %d, expected %d: %s" % (row, tool, result.returncode, status, stderr))
                continue
            shown = stderr.replace("\\", "/")
            for piece in [text] if isinstance(text, str) else text or []:
                if piece not in shown:
                    fail("%s, %s tool: expected %r in: %s" % (row, tool, piece, stderr))
            if text is None and "version information" in stderr:
                fail("%s, %s tool: every value was given, yet it said: %s" % (row, tool, stderr))
            if status == 0:
                listing = subprocess.run([pack, "--list", out, "--json"], capture_output=True, check=True)
                c = json.loads(listing.stdout)["constants"]
                got = (c["company"], c["product"], c["version"])
                if got != expected:
                    fail("%s, %s tool: constants %r, expected %r" % (row, tool, got, expected))
                with open(out, "rb") as f:
                    made[tool] = f.read()
        if len(made) == 2 and made["linux"] != made["windows"]:
            fail("%s: the two tools wrote different launchers" % row)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
