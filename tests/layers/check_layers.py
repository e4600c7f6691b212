#!/usr/bin/python3
"""Checks that every #include "..." under src/ points down the layers:

    main.cpp                      the entry point
    profile.{hpp,cpp}             the builder
    device/ process/ workdir/     the members
    io/ platform/                 files, digests, output; platform layers
    base/                         failure model, document model, path context

A file may include its own folder's headers and those of any lower layer,
never one of its own layer's other folders or of a layer above. A file in a
folder missing from the table fails too, so that a new folder is placed.

    check_layers.py SRC_DIR     exit 0 when all holds, 1 with each violation
"""
import os
import re
import sys

LAYERS = {
    "main": 4,
    "profile": 3,
    "device": 2,
    "process": 2,
    "workdir": 2,
    "io": 1,
    "platform": 1,
    "base": 0,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def place(relative):
    """The table's key for a path relative to src/: its folder, or the stem
    of a file directly in src/ (profile.hpp and profile.cpp are one unit)."""
    if "/" in relative:
        return relative.split("/")[0]
    return relative.rsplit(".", 1)[0]


def main():
    src = sys.argv[1]
    problems = []
    for folder, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".cpp", ".hpp", ".h")):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, src)
            own = place(relative)
            if own not in LAYERS:
                problems.append("%s: its folder is in no layer" % relative)
                continue
            with open(path, encoding="utf-8") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    other = place(target)
                    if other not in LAYERS:
                        problems.append("%s:%d: includes %s, in no layer" % (relative, number, target))
                    elif other != own and LAYERS[other] >= LAYERS[own]:
                        problems.append("%s:%d: includes %s, which is not below it" %
                                        (relative, number, target))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
