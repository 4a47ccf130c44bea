#!/usr/bin/python3
"""The man page and --help name the same options.

    check_man_page.py TAVRIL_PACK MAN_PAGE

Every option that `tavril-pack --help` lists must have its own entry in the
man page's OPTIONS section, and every option the man page describes must be
one the tool takes; the page must also format without a warning. Prints what
differs; exits 1 if anything does.
"""
import re
import subprocess
import sys


def help_options(tool):
    text = subprocess.run([tool, "--help"], capture_output=True, text=True, check=True).stdout
    found = set()
    for line in text.splitlines():
        # An option's own line starts with its names: "  -o,--output OUT.exe   ..."
        m = re.match(r"\s+((?:-{1,2}[A-Za-z][\w-]*,?)+)", line)
        if m:
            found.update(n for n in m.group(1).split(",") if n)
    return found


def man_options(page):
    with open(page, encoding="utf-8") as f:
        lines = f.read().splitlines()
    found = set()
    section = None
    for i, line in enumerate(lines):
        if line.startswith(".SH "):
            section = line[4:].strip('"')
        # An entry: .TP, then the line that names it.
        if section == "OPTIONS" and i > 0 and lines[i - 1] == ".TP" and line.startswith("."):
            words = line.replace("\\-", "-").split()[1:]
            for word in words:
                for name in word.strip('"').split(","):
                    if re.fullmatch(r"-{1,2}[A-Za-z][\w-]*", name):
                        found.add(name)
    return found


def main():
    tool, page = sys.argv[1:3]
    in_help, in_man = help_options(tool), man_options(page)
    problems = []
    for name in sorted(in_help - in_man):
        problems.append("%s is in --help but has no entry in %s" % (name, page))
    for name in sorted(in_man - in_help):
        problems.append("%s has an entry in %s but --help does not list it" % (name, page))
    if not in_help or not in_man:
        problems.append("no options found (--help: %d, man page: %d)" % (len(in_help), len(in_man)))
    warnings = subprocess.run(["groff", "-man", "-ww", "-z", page], capture_output=True, text=True)
    if warnings.returncode != 0 or warnings.stderr:
        problems.append("groff: " + warnings.stderr.strip())
    for p in problems:
        print("check_man_page: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
