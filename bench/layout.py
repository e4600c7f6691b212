#!/usr/bin/python3
"""The benchmark's cases and their work directories: the one list of cases
that bench/run measures, the report renders and the performance guard
(tests/android/instructions_test.py) counts.

  layout.py cases                 the cases, one per line: NAME KIND ARGUMENT
  layout.py case NAME WORK_DIR    lays out the case's work directory; prints
                                  its facts as JSON

The kinds:

  names N      a work directory whose listed tree holds exactly N names
               (N >= 64)
  digest SIZE  a work directory holding one plugin file of SIZE bytes
  empty        an empty work directory

Listed tree of the "names" layout: the work directory, the plugin tree
five levels deep (agent-plugin, then two branches per level down to the
fifth level below the work directory) and two .vrr_ directories. Every
other name is a file of 4 KiB: agent.db, .deviceID and numbered plugin
files spread evenly over the listed directories. No directory that the
walk would not list exists, so `find WORK_DIR -mindepth 1 -maxdepth 6`
meets exactly the same entries as the program.
"""

import json
import os
import sys

FILE_SIZE = 4096
# The cases, in the order the report shows them: the empty work directory,
# one file of each size, each count of names up to the full bound (the
# program's bound of 2048 names, kInventoryNameBound).
DIGEST_SIZES = (0, 1048576, 4194304, 16777215)
NAME_COUNTS = (64, 256, 1024, 2048)
CASES = ([("empty", "empty", 0)] + [(f"digest-{b}", "digest", b) for b in DIGEST_SIZES] +
         [(f"names-{n}", "names", n) for n in NAME_COUNTS])
EMPTY = "empty"
FULL_BOUND = f"names-{NAME_COUNTS[-1]}"
LARGEST_FILE = f"digest-{DIGEST_SIZES[-1]}"
PLUGIN_BRANCHES = ("m", "s", "t", "u")  # levels 2 to 5 below the work directory


def content(index, size):
    seed = (index * 2654435761) & 0xFFFFFFFF
    block = bytes((seed >> (8 * (i % 4)) ^ i) & 0xFF for i in range(256))
    return (block * (size // 256 + 1))[:size]


def listed_directories(work_dir):
    """The directories the walk lists, parents before children."""
    plugin = os.path.join(work_dir, "agent-plugin")
    dirs = [work_dir, plugin]
    level = [plugin]
    for prefix in PLUGIN_BRANCHES:
        level = [os.path.join(parent, f"{prefix}{k}") for parent in level for k in range(2)]
        dirs.extend(level)
    dirs.append(os.path.join(work_dir, ".vrr_cache"))
    dirs.append(os.path.join(work_dir, ".vrr_state"))
    return dirs


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def names_layout(work_dir, total):
    dirs = listed_directories(work_dir)
    subdirs = len(dirs) - 1
    files = total - subdirs
    if files < 2:
        raise SystemExit(f"layout: {total} names is fewer than the tree needs")
    os.makedirs(work_dir)
    for d in dirs[1:]:
        os.mkdir(d)
    write(os.path.join(work_dir, "agent.db"), content(0, FILE_SIZE))
    write(os.path.join(work_dir, ".deviceID"), content(1, FILE_SIZE))
    for i in range(files - 2):
        d = dirs[i % len(dirs)]
        write(os.path.join(d, f"plugin-{i:04d}.bin"), content(i + 2, FILE_SIZE))
    return {"names": total, "listed_directories": len(dirs), "files": files,
            "file_bytes": files * FILE_SIZE, "deepest_level": 5}


def digest_layout(work_dir, size):
    os.makedirs(os.path.join(work_dir, "agent-plugin"))
    path = os.path.join(work_dir, "agent-plugin", "plugin.bin")
    with open(path, "wb") as f:
        chunk = content(7, 1 << 20)
        left = size
        while left > 0:
            n = min(left, len(chunk))
            f.write(chunk[:n])
            left -= n
    return {"names": 2, "listed_directories": 2, "files": 1, "file_bytes": size,
            "file": path}


def lay_out(name, work_dir):
    """The work directory of the case NAME; its facts."""
    kinds = {case: (kind, argument) for case, kind, argument in CASES}
    if name not in kinds:
        raise SystemExit(f"layout: no case {name!r}")
    kind, argument = kinds[name]
    if kind == "names":
        facts = names_layout(work_dir, argument)
    elif kind == "digest":
        facts = digest_layout(work_dir, argument)
    else:
        os.makedirs(work_dir)
        facts = {"names": 0, "listed_directories": 1, "files": 0, "file_bytes": 0}
    facts["work_dir"] = work_dir
    return facts


def main(argv):
    if argv[1:] == ["cases"]:
        for name, kind, argument in CASES:
            print(name, kind, argument)
    elif len(argv) == 4 and argv[1] == "case":
        print(json.dumps(lay_out(argv[2], argv[3])))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
