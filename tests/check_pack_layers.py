#!/usr/bin/python3
"""tavril-pack's folders are layers: a file includes only files of its own
folder or of a lower one, and the includes have no loop.

    check_pack_layers.py PACK_DIR

LAYERS lists pack/'s folders from the bottom up; folders on one line are
side by side and include nothing of each other. Every #include "pack/..." of
every file below PACK_DIR is read (tests too, which may include from their
own folder and below, and the support that tests share). It fails on a file
outside any listed folder, an include of a file that does not exist, an arrow
to a higher folder or one beside it, and a loop among the modules (a header,
its source and its test are one module: a.cpp including b.h while b.cpp
includes a.h is a loop). Prints one line per problem; exits 1 if there was
any.
"""
import os
import re
import sys

LAYERS = [
    ["testing"],                  # what tests share: scratch folders, small files
    ["base"],                     # bytes, text, byte sizes, interrupts, usage errors
    ["names"],                    # which names Windows takes, target directory templates
    ["files"],                    # paths as text, identities, safe input and output files, listings
    ["image"],                    # PE image, build descriptor, resource section, marks
    ["resources", "payload"],     # icons, splash, manifest | record stream and index
    ["assemble", "inspect"],      # a launcher put together | a launcher read back
    ["commands"],                 # pack, list, extract, the progress line
    ["cli"],                      # the command line
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"pack/([^"]+)"', re.M)


def module(path):
    """base/byte_size for base/byte_size.h, .cpp and _test.cpp."""
    return re.sub(r"(_test)?\.(h|cpp|cpp\.in)$", "", path)


def main():
    pack = sys.argv[1]
    rank = {folder: level for level, row in enumerate(LAYERS) for folder in row}
    problems = []
    edges = {}
    for folder, _, names in os.walk(pack):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp", ".in")):
                continue
            path = os.path.join(folder, name)
            source = os.path.relpath(path, pack).replace(os.sep, "/")
            if "/" not in source:
                problems.append("%s: in no folder of the layers" % source)
                continue
            here = source.split("/")[0]
            if here not in rank:
                problems.append("%s: folder %s is not among the layers" % (source, here))
                continue
            with open(path, encoding="utf-8") as f:
                targets = INCLUDE.findall(f.read())
            edges.setdefault(module(source), set()).update(
                module(t) for t in targets if module(t) != module(source))
            for target in targets:
                there = target.split("/")[0]
                if not os.path.isfile(os.path.join(pack, target)):
                    problems.append("%s includes %s, which does not exist" % (source, target))
                elif there not in rank:
                    problems.append("%s includes %s, outside the layers" % (source, target))
                elif there != here and rank[there] >= rank[here]:
                    problems.append("%s includes %s: %s is %s %s" % (
                        source, target, there, "beside" if rank[there] == rank[here] else "above", here))
    # A loop among modules, by a depth-first walk that keeps the path it is on.
    state = {}

    def walk(node, path):
        state[node] = "on path"
        for target in sorted(edges.get(node, [])):
            if state.get(target) == "on path":
                loop = path[path.index(target):] + [target]
                problems.append("include loop: " + " -> ".join(loop))
            elif target not in state:
                walk(target, path + [target])
        state[node] = "done"

    for node in sorted(edges):
        if node not in state:
            walk(node, [node])
    for problem in problems:
        print("FAIL: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
