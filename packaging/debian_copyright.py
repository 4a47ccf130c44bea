#!/usr/bin/python3
"""Writes the Debian package's copyright file in Debian's machine-readable
format, from the licence files of what is linked into tavril-pack.

    debian_copyright.py OUT LICENSE ZSTD_LICENSE EXPAT_COPYING [--shared-system-libs]

With --shared-system-libs the tool links Debian's own zlib and expat, which
then have copyright files of their own: expat is left out, and zlib stays
for the launcher image, which carries its crc32.

The licence texts come from the very sources and packages that were linked
(zstd and expat from their source trees, zlib, CLI11, nlohmann-json, the mingw-w64 runtime
and the GCC runtime from their Debian copyright files), so the file stays true
when those change. A text that cannot be found stops the build.
"""
import re
import sys

ZLIB = "/usr/share/doc/libz-mingw-w64-dev/copyright"
CLI11 = "/usr/share/doc/libcli11-dev/copyright"
MINGW = "/usr/share/doc/mingw-w64-common/copyright"
GCC = "/usr/share/doc/gcc-mingw-w64-base/copyright"


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def body(text):
    """A licence text as the body of a field: each line indented by one
    blank, an empty line as " ."."""
    lines = [l.rstrip() for l in text.strip("\n").splitlines()]
    return "\n".join(" " + l if l else " ." for l in lines)


def dep5_license(path, name):
    """The text of licence `name` in a machine-readable copyright file: the
    first "License: name" that is followed by indented lines."""
    lines = read(path).splitlines()
    for i, line in enumerate(lines):
        if line.strip() == "License: " + name and i + 1 < len(lines) and lines[i + 1].startswith(" "):
            text = []
            for l in lines[i + 1:]:
                if not l.startswith(" "):
                    break
                text.append(l)
            return "\n".join(text)
    sys.exit("debian_copyright: no text of licence %s in %s" % (name, path))


def between(text, start, end, path):
    m = re.search(re.escape(start) + r".*?(?=" + re.escape(end) + ")", text, re.S)
    if not m:
        sys.exit("debian_copyright: no '%s' in %s" % (start, path))
    return m.group(0)


def main():
    out, licence, zstd_licence, expat_copying = sys.argv[1:5]
    shared = "--shared-system-libs" in sys.argv[5:]
    own = read(licence)
    # The MIT licence's text without its title and copyright line.
    expat_text = own[own.index("Permission is hereby granted"):]
    zstd = read(zstd_licence)
    zstd_text = zstd[zstd.index("Redistribution and use"):]
    expat_holders = [l for l in read(expat_copying).splitlines() if l.startswith("Copyright")]
    gcc = read(GCC)
    exception = between(gcc, "GCC RUNTIME LIBRARY EXCEPTION", "\n\n\n", GCC)

    parts = ["""Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tavril
Upstream-Contact: The Tavril authors
Comment: tavril-pack is linked statically, and so is the Windows launcher image
 it carries and places in every launcher it writes. The paragraphs after the
 first name the components inside usr/bin/tavril-pack, by their place in
 their own sources. The copyright files of those sources as Debian ships
 them are reproduced whole in THIRD-PARTY-NOTICES.txt.gz beside this file.

Files: *
Copyright: 2026 The Tavril authors
License: Expat

Files: zstd/*
Copyright: Meta Platforms, Inc. and affiliates.
Comment: The compressor in tavril-pack, the decoder in every launcher.
License: BSD-3-clause

Files: zlib/*
Copyright: 1995-2022 Jean-loup Gailly and Mark Adler
Comment: crc32 in """ + ("every launcher" if shared else "tavril-pack and in every launcher") + """.
License: Zlib

""" + ("" if shared else """Files: expat/*
Copyright: """ + "\n ".join(h[len("Copyright (c) "):] if h.startswith("Copyright (c) ") else h for h in expat_holders) + """
Comment: The manifest check in tavril-pack.
License: Expat

""") + """Files: CLI11/*
Copyright: 2017-2020 University of Cincinnati, developed by Henry Schreiner under NSF AWARD 1414736
Comment: tavril-pack's command line.
License: BSD-3-clause-CLI11

Files: nlohmann-json/*
Copyright: 2013-2022 Niels Lohmann
 2008-2009 Bjoern Hoehrmann
 2009 Florian Loitsch
Comment: tavril-pack's --list --json.
License: Expat

Files: mingw-w64-crt/*
Copyright: 2009-2016 the mingw-w64 project
Comment: The Windows C runtime start-up code in every launcher.
License: ZPL-2.1

Files: libgcc/* libstdc++-v3/*
Copyright: Free Software Foundation, Inc.
Comment: The GCC runtime libraries in tavril-pack and in every launcher.
License: GPL-3+ with GCC-exception-3.1
""",
             "License: Expat\n" + body(expat_text),
             "License: BSD-3-clause\n" + body(zstd_text),
             "License: Zlib\n" + dep5_license(ZLIB, "Zlib"),
             "License: BSD-3-clause-CLI11\n" + dep5_license(CLI11, "BSD-3-clause"),
             "License: ZPL-2.1\n" + dep5_license(MINGW, "ZPL-2.1"),
             "License: GPL-3+ with GCC-exception-3.1\n"
             " This program is free software; you can redistribute it and/or modify it\n"
             " under the terms of the GNU General Public License as published by the Free\n"
             " Software Foundation; either version 3, or (at your option) any later version.\n"
             " .\n"
             " On Debian systems, the complete text of the GNU General Public License\n"
             " version 3 can be found in /usr/share/common-licenses/GPL-3.\n"
             " .\n" + body(exception)]
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n\n".join(p.rstrip("\n") for p in parts) + "\n")


if __name__ == "__main__":
    main()
