#!/usr/bin/python3
"""Reads strace output for the benchmark.

  syscalls.py summary FILE
      FILE from `strace -c -f -o FILE`: prints {"total": N, "calls": {name: N}}.

  syscalls.py classify WORK_DIR FILE...
      FILEs from `strace -f -ff -y -o PREFIX` (one per process). Sorts every
      call that concerns an object below WORK_DIR into one of three groups
      and prints the counts as JSON:
        entry      status queries by path of a name (lstat, fstatat with a
                   name), one per name and query;
        directory  calls on a directory below WORK_DIR through a descriptor
                   (its open, fstat, fcntl, getdents64, close);
        file       calls on a regular file below WORK_DIR through a
                   descriptor (its open, reads, close, ...).
      Calls that concern nothing below WORK_DIR go to "other" (start-up,
      libraries, /proc, output). Must run while the tree still exists: an
      object's kind is looked up on disk.
"""

import json
import os
import re
import stat
import sys
from collections import Counter

LINE = re.compile(r"^(?:\d+\s+)?(?P<name>[a-z_0-9]+)\((?P<args>.*)\)\s+=\s+(?P<result>.*)$")
FD_PATH = re.compile(r"^-?\d+<(?P<path>[^>]*)>")
STATUS_BY_PATH = {"newfstatat", "fstatat64", "lstat", "lstat64", "stat", "stat64", "statx"}
FD_FIRST = {"read", "pread64", "readv", "close", "getdents64", "getdents", "fstat", "fstat64",
            "fcntl", "fcntl64", "lseek", "_llseek", "fadvise64", "ioctl", "mmap", "munmap",
            "fstatfs", "newfstatat", "statx", "fchdir", "openat", "readlinkat"}


def split_args(text):
    """Top-level comma split that respects quotes, braces and brackets."""
    args, depth, current, quoted, escaped = [], 0, [], False, False
    for ch in text:
        if quoted:
            current.append(ch)
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == '"':
                quoted = False
            continue
        if ch == '"':
            quoted = True
        elif ch in "{[(":
            depth += 1
        elif ch in "}])":
            depth -= 1
        elif ch == "," and depth == 0:
            args.append("".join(current).strip())
            current = []
            continue
        current.append(ch)
    if current:
        args.append("".join(current).strip())
    return args


def unquote(arg):
    if arg.startswith('"'):
        end = arg.rfind('"')
        return arg[1:end].encode().decode("unicode_escape")
    return None


def fd_path(arg):
    match = FD_PATH.match(arg)
    if match:
        return match.group("path")
    if arg.startswith("AT_FDCWD<"):
        return arg[len("AT_FDCWD<"):-1]
    return None


def below(path, root):
    return path == root or path.startswith(root + "/")


def kind_of(path):
    try:
        mode = os.lstat(path).st_mode
    except OSError:
        return "missing"
    if stat.S_ISDIR(mode):
        return "directory"
    if stat.S_ISREG(mode):
        return "file"
    return "other"


def classify(root, files):
    groups = {"entry": Counter(), "directory": Counter(), "file": Counter(), "other": Counter()}
    opened = {"directory": Counter(), "file": Counter()}
    read_sizes = Counter()
    for name in files:
        with open(name, errors="replace") as f:
            for line in f:
                match = LINE.match(line.rstrip("\n"))
                if not match:
                    continue
                call = match.group("name")
                args = split_args(match.group("args"))
                result = match.group("result")
                target = None
                group = "other"
                if call in STATUS_BY_PATH and len(args) >= 2 and unquote(args[1]):
                    # A query by name: relative names are taken from the
                    # directory descriptor's path.
                    path = unquote(args[1])
                    if not path.startswith("/"):
                        base = fd_path(args[0]) or ""
                        path = base + "/" + path
                    if below(path, root):
                        group, target = "entry", path
                elif call in {"lstat", "lstat64", "stat", "stat64"} and args and unquote(args[0]):
                    path = unquote(args[0])
                    if below(path, root):
                        group, target = "entry", path
                elif call in {"openat", "open"}:
                    opened_path = fd_path(result)
                    if opened_path is None:
                        raw = unquote(args[1] if call == "openat" else args[0]) or ""
                        if not raw.startswith("/"):
                            raw = (fd_path(args[0]) or "") + "/" + raw
                        opened_path = raw
                    if below(opened_path, root):
                        target = opened_path
                        group = kind_of(target)
                        if group in opened and fd_path(result) is not None:
                            opened[group][target] += 1
                elif call in FD_FIRST and args:
                    path = fd_path(args[0])
                    if path is not None and below(path, root):
                        target = path
                        group = kind_of(path)
                if group in ("missing", "other") and target is not None:
                    group = "other"
                groups[group][call] += 1
                if group == "file" and call == "read" and len(args) >= 3:
                    read_sizes[args[2]] += 1
    return {
        "groups": {g: dict(c) for g, c in groups.items()},
        "totals": {g: sum(c.values()) for g, c in groups.items()},
        "directory_opens": sum(opened["directory"].values()),
        "directories": len(opened["directory"]),
        "file_opens": sum(opened["file"].values()),
        "files": len(opened["file"]),
        "file_read_request_sizes": dict(read_sizes),
        "processes": len(files),
    }


def summary(name):
    calls, total = {}, None
    with open(name) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 5 or not parts[0][0].isdigit():
                continue
            if parts[-1] == "total":
                total = int(parts[3])
                continue
            calls[parts[-1]] = int(parts[3])
    return {"total": total if total is not None else sum(calls.values()), "calls": calls}


def main(argv):
    if len(argv) >= 3 and argv[1] == "summary":
        print(json.dumps(summary(argv[2])))
    elif len(argv) >= 4 and argv[1] == "classify":
        print(json.dumps(classify(argv[2].rstrip("/") or "/", argv[3:])))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
