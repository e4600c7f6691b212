#!/usr/bin/python3
"""Lays out the benchmark's work directories.

  layout.py names WORK_DIR N      a work directory whose listed tree holds
                                  exactly N names (N >= 64)
  layout.py digest WORK_DIR SIZE  a work directory holding one plugin file
                                  of SIZE bytes
  layout.py empty WORK_DIR        an empty work directory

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


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    kind, work_dir = argv[1], argv[2]
    if kind == "names":
        facts = names_layout(work_dir, int(argv[3]))
    elif kind == "digest":
        facts = digest_layout(work_dir, int(argv[3]))
    elif kind == "empty":
        os.makedirs(work_dir)
        facts = {"names": 0, "listed_directories": 1, "files": 0, "file_bytes": 0}
    else:
        raise SystemExit(__doc__)
    facts["work_dir"] = work_dir
    print(json.dumps(facts))


if __name__ == "__main__":
    main(sys.argv)
