#!/usr/bin/python3
"""One template grammar for the Linux tool, tavril-pack.exe and the launcher:
each spelling below is refused (or taken) the same way by all three.

    check_template_grammar.py TAVRIL_PACK TAVRIL_PACK_EXE WINE_RUN APP_DIR WORK_DIR

Each row is packed by both tools (the Windows one under wine, from drive
paths) and must end with the status and the message given. A template that
only --unchecked builds is then built that way and its launcher run under
wine: it must refuse it (status 2) rather than unpack anywhere. Prints one
line per failure; exits 1 if there was any.
"""
import os
import subprocess
import sys

GRAMMAR, DEVICE, PROFILE, FINE = "grammar", "device", "profile", "fine"

# template, extra options, kind, what the tools' message holds
ROWS = [
    ("{CACHE_DIR}\\{NOPE}", [], GRAMMAR, "the '{' at character 13 opens no key the launcher knows: {NOPE}"),
    ("{CACHE_DIR}\\{}", [], GRAMMAR, "the '{' at character 13 opens no key the launcher knows: {}"),
    ("{CACHE_DIR}\\{PRODUCT", [], GRAMMAR, "the '{' at character 13 is never closed"),
    ("{{CACHE_DIR}\\Co\\P\\{VERSION}", [], GRAMMAR,
     "the '{' at character 1 is not closed before the '{' at character 2"),
    ("{CACHE_DIR}\\{PRO{DUCT}}", [], GRAMMAR, "the '{' at character 13 is not closed before the '{' at character 17"),
    ("{CACHE_DIR}\\a}b", [], GRAMMAR, "the '}' at character 14 closes no key"),
    ("{CACHE_DIR}\\\u00e9}", [], GRAMMAR, "the '}' at character 14 closes no key"),
    ("\\\\.\\C:\\Apps\\{PRODUCT}", [], DEVICE, "starts with a device path"),
    ("//?/C:/Apps/{PRODUCT}", [], DEVICE, "starts with a device path"),
    ("\\??\\C:\\Apps\\{PRODUCT}", [], DEVICE, "names the system's object namespace"),
    ("\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\Apps", [], DEVICE, "names the system's device namespace"),
    ("\\\\?\\Volume{0e6f6c1b-0000-0000-0000-100000000000}\\Apps", [], DEVICE, "names the system's device namespace"),
    ("\\\\?\\{PROGRAM_DIR}\\cache", [], DEVICE, "names the system's device namespace"),
    ("\\\\?\\C:\\Apps\\..\\Windows", [], DEVICE, "a \"..\" component is not resolved"),
    ("\\\\?\\C:\\Apps.\\{PRODUCT}", [], DEVICE, "keeps its trailing dot or blank"),
    ("\\\\?\\C:\\Apps/{PRODUCT}", [], DEVICE, "a '/' is no separator"),
    # An elevated launcher never unpacks inside the profile, however the
    # template spells it, --unchecked or not.
    ("{{CACHE_DIR}\\Co\\P\\{VERSION}", ["--uac-admin", "--unchecked"], PROFILE,
     "expands inside the user's profile ({CACHE_DIR})"),
    ("\\\\?\\{CACHE_DIR}\\Co\\P\\{VERSION}", ["--uac-admin"], PROFILE,
     "expands inside the user's profile ({CACHE_DIR})"),
    ("{home}\\x", ["--uac-admin"], PROFILE, "expands inside the user's profile ({HOME})"),
    ("C:\\Tools\\{Temp}\\x", ["--uac-admin", "--unchecked"], PROFILE, "expands inside the user's profile ({TEMP})"),
    ("\\\\?\\C:\\Apps\\{PRODUCT}", [], FINE, ""),
    ("\\\\?\\UNC\\server\\share\\{PRODUCT}", [], FINE, ""),
    ("\\\\?\\{CACHE_DIR}\\{company}\\{PRODUCT}", [], FINE, ""),
    ("{PROGRAM_DATA}\\{COMPANY}\\{PRODUCT}\\{VERSION}", ["--uac-admin"], FINE, ""),
]

COMMON = ["--company", "Grammar", "--product", "Table", "--app-version", "1.0", "--level", "1"]
STATUS = {GRAMMAR: 2, DEVICE: 2, PROFILE: 2, FINE: 0}


def main():
    pack, pack_exe, wine_run, app, work = sys.argv[1:]
    os.makedirs(work, exist_ok=True)
    failures = []

    def fail(text):
        failures.append(text)
        print("FAIL: " + text)

    def run_tool(tool, args):
        drive = "" if tool == "linux" else "Z:"
        command = [pack] if tool == "linux" else ["sh", wine_run, pack_exe]
        out = os.path.join(work, "grammar-%s.exe" % tool)
        if os.path.exists(out):
            os.remove(out)
        result = subprocess.run(command + [drive + app, "-o", drive + out] + args + COMMON, capture_output=True)
        return result, out

    for number, (template, options, kind, message) in enumerate(ROWS, 1):
        row = "row %d %r %s" % (number, template, " ".join(options))
        for tool in ("linux", "windows"):
            result, out = run_tool(tool, ["--template", template] + options)
            err = result.stderr.decode("utf-8", "replace")
            if result.returncode != STATUS[kind]:
                fail("%s, %s tool: status %d, not %d: %s" % (row, tool, result.returncode, STATUS[kind], err))
            elif message not in err:
                fail("%s, %s tool: no %r in: %s" % (row, tool, message, err))
            elif os.path.exists(out) != (kind == FINE):
                fail("%s, %s tool: the launcher %s" % (row, tool, "is missing" if kind == FINE else "was written"))
        if kind == DEVICE:
            # Never built: --unchecked does not make a device path a folder.
            result, out = run_tool("linux", ["--template", template, "--unchecked"] + options)
            if result.returncode != 2 or message not in result.stderr.decode("utf-8", "replace") or os.path.exists(out):
                fail("%s, --unchecked: status %d: %s" % (row, result.returncode, result.stderr.decode("utf-8", "replace")))
        if kind != GRAMMAR:
            continue
        # The launcher's column: built all the same, refused when run.
        result, out = run_tool("linux", ["--template", template, "--unchecked"] + options)
        if result.returncode != 0:
            fail("%s: --unchecked did not build it: %s" % (row, result.stderr.decode("utf-8", "replace")))
            continue
        run_dir = os.path.join(work, "run-%d" % number)
        os.makedirs(run_dir, exist_ok=True)
        try:
            ran = subprocess.run(["sh", wine_run, out], cwd=run_dir, capture_output=True, timeout=120)
        except subprocess.TimeoutExpired:
            fail("%s, launcher: still running after 120 s" % row)
            continue
        said = (ran.stdout + ran.stderr).decode("utf-8", "replace")
        if ran.returncode != 2 or "Error, " not in said:
            fail("%s, launcher: status %d, not 2 with a message: %r" % (row, ran.returncode, said[:300]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
