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

  syscalls.py floor-check WORK_DIR LINE_LENGTH FILE
      FILE from `strace -y -o FILE` of bench/floor (all calls traced). Checks
      that, after the C library's start-up, the floor makes exactly the calls
      the program's rules require and nothing else, in order: the device
      facts, the writer search, the database's lstat, the walk (compared
      with the tree on disk: every listed directory, every name, every
      digest) and one write of LINE_LENGTH bytes. Prints the calls it saw as
      JSON; exits 1, naming the first call out of place, when they differ.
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


SMALL_FLAGS = {"O_RDONLY", "O_NOFOLLOW", "O_CLOEXEC"}
DIGEST_FLAGS = {"O_RDONLY", "O_NONBLOCK", "O_NOCTTY", "O_CLOEXEC"}
DIGEST_LIMIT = 16777215
DEPTH_LIMIT = 4


def parse_trace(name):
    calls = []
    with open(name, errors="replace") as f:
        for line in f:
            match = LINE.match(line.rstrip("\n"))
            if match:
                calls.append((match.group("name"), split_args(match.group("args")),
                              match.group("result")))
    return calls


def expected_walk(root):
    """The listed directories of the tree and, for each, its names and the
    names of the files the walk digests, by the program's rules."""
    plugin = root + "/agent-plugin"
    listed, pending = {}, [(root, 0)]
    while pending:
        directory, depth = pending.pop()
        names, digests = set(os.listdir(directory)), set()
        for name in names:
            path = directory + "/" + name
            st = os.lstat(path)
            if stat.S_ISREG(st.st_mode) and st.st_size <= DIGEST_LIMIT:
                digests.add(name)
            elif (stat.S_ISDIR(st.st_mode) and depth <= DEPTH_LIMIT and
                  (path == plugin or path.startswith(plugin + "/") or name.startswith(".vrr_"))):
                pending.append((path, depth + 1))
        listed[directory] = {"names": names, "digests": digests}
    return listed


class Mismatch(Exception):
    pass


def floor_check(root, line_length, name):
    calls = parse_trace(name)
    start = next((i for i, (call, args, _) in enumerate(calls)
                  if call == "openat" and len(args) > 1 and
                  unquote(args[1]) == "/proc/sys/kernel/random/boot_id"), None)
    if start is None:
        raise Mismatch("no open of boot_id: the floor's work never started")
    startup = Counter(call for call, _, _ in calls[:start])
    main, at = calls[start:], [0]
    seen = Counter()

    def peek():
        return main[at[0]] if at[0] < len(main) else ("<end>", [], "")

    def take(call, check=lambda args, result: True, what=""):
        got = peek()
        if got[0] != call or not check(got[1], got[2]):
            raise Mismatch(f"call {start + at[0] + 1}: wanted {call} {what}, got "
                           f"{got[0]}({', '.join(got[1])[:160]}) = {got[2][:60]}")
        at[0] += 1
        seen[call] += 1
        return got

    def flags(arg):
        return set(arg.split("|"))

    def read_to_end(fd_text, chunk, what):
        while True:
            _, args, result = take("read", lambda a, r: a[0] == fd_text and a[2] == str(chunk),
                                   f"of {chunk} bytes on {what}")
            if int(result.split()[0]) <= 0:
                break
        take("close", lambda a, r: a[0] == fd_text, f"of {what}")

    def opened_fd(result):
        return None if result.startswith("-1") else result.split()[0]

    def read_small(path):
        _, _, result = take("openat", lambda a, r: a[0].startswith("AT_FDCWD") and
                            unquote(a[1]) == path and flags(a[2]) == SMALL_FLAGS, path)
        fd = opened_fd(result)
        if fd is not None:
            read_to_end(fd, 4096, path)
        return fd is not None

    def digest(base, path, relative):
        want = DIGEST_FLAGS | ({"O_NOFOLLOW"} if relative else set())
        _, _, result = take("openat", lambda a, r: a[0].startswith(base) and
                            unquote(a[1]) == path and flags(a[2]) == want, f"digest {path}")
        fd = opened_fd(result)
        if fd is not None:
            read_to_end(fd, 8192, path)

    def digest_followed(path):
        _, _, result = take("openat", lambda a, r: a[0].startswith("AT_FDCWD") and
                            unquote(a[1]) == path and flags(a[2]) == {"O_RDONLY", "O_PATH", "O_CLOEXEC"},
                            f"locate {path}")
        place = opened_fd(result)
        if place is None:
            return
        same = f"/proc/self/fd/{place.split('<')[0]}"
        _, args, result = take("newfstatat", lambda a, r: unquote(a[1]) == same and a[3] == "0",
                               f"type of {path}")
        if not result.startswith("-1") and "S_IFCHR" not in args[2] and "S_IFBLK" not in args[2]:
            digest("AT_FDCWD", same, False)
        take("close", lambda a, r: a[0] == place, f"of {path}'s place")

    # Device facts.
    read_small("/proc/sys/kernel/random/boot_id")
    read_small("/sys/class/net/eth0/address")
    wlan0 = peek()[0] == "openat" and unquote(peek()[1][1]) == "/sys/class/net/wlan0/address"
    if wlan0:
        read_small("/sys/class/net/wlan0/address")
    take("getuid")
    read_small("/proc/uptime")
    digest_followed(root + "/.deviceID")
    # Writer search.
    _, _, result = take("getppid")
    pid, examined = int(result.split()[0]), 0
    while pid >= 2 and peek()[0] == "openat" and unquote(peek()[1][1]) == f"/proc/{pid}/stat":
        examined += 1
        read_small(f"/proc/{pid}/stat")
        read_small(f"/proc/{pid}/status")
        take("newfstatat", lambda a, r: unquote(a[1]) == f"/proc/{pid}/exe" and a[3] == "0",
             "stat of exe")
        _, args, _ = take("readlink", lambda a, r: unquote(a[0]) == f"/proc/{pid}/exe")
        read_small(f"/proc/{pid}/cmdline")
        if peek()[0] == "openat" and unquote(peek()[1][1]) == f"/proc/{pid}/exe":
            digest_followed(f"/proc/{pid}/exe")
            break
        # The next ancestor is the one whose stat the floor opens next.
        pid = -1
        nxt = peek()
        if nxt[0] == "openat":
            m = re.match(r"^/proc/(\d+)/stat$", unquote(nxt[1][1]) or "")
            if m:
                pid = int(m.group(1))
    if examined > 24:
        raise Mismatch(f"{examined} ancestors examined, more than 24")
    # Database member.
    take("newfstatat", lambda a, r: a[0].startswith("AT_FDCWD") and
         unquote(a[1]) == root + "/agent.db" and a[3] == "AT_SYMLINK_NOFOLLOW", "lstat of agent.db")
    # The walk.
    want = expected_walk(root)
    listed = {}
    while peek()[0] == "openat":
        _, args, result = take("openat", lambda a, r: a[0].startswith("AT_FDCWD") and
                               "O_DIRECTORY" in flags(a[2]), "of a directory")
        path = unquote(args[1])
        fd = opened_fd(result)
        if fd is None or path not in want:
            raise Mismatch(f"directory {path} opened but not to be listed")
        queried = path != root
        if ("O_NOFOLLOW" in flags(args[2])) != queried:
            raise Mismatch(f"directory {path} opened with the wrong flags {args[2]}")
        if queried:
            take("newfstatat", lambda a, r: a[0] == fd and unquote(a[1]) == "" and
                 "AT_EMPTY_PATH" in a[3], f"identity check of {path}")
        reads = 0
        while True:
            _, _, result = take("getdents64", lambda a, r: a[0] == fd, f"on {path}")
            reads += 1
            if int(result.split()[0]) <= 0:
                break
        names, digests = set(), set()
        while peek()[0] == "newfstatat" and peek()[1][0] == fd:
            _, args, _ = take("newfstatat", lambda a, r: a[3] == "AT_SYMLINK_NOFOLLOW",
                              f"query of a name in {path}")
            name = unquote(args[1])
            names.add(name)
            if peek()[0] == "openat" and peek()[1][0] == fd:
                digest(fd, name, True)
                digests.add(name)
        take("close", lambda a, r: a[0] == fd, f"of {path}")
        if names != want[path]["names"] or digests != want[path]["digests"]:
            raise Mismatch(f"{path}: queried {sorted(names ^ want[path]['names'])[:5]} or digested "
                           f"{sorted(digests ^ want[path]['digests'])[:5]} against the tree")
        listed[path] = reads
    if set(listed) != set(want):
        raise Mismatch(f"directories not listed: {sorted(set(want) - set(listed))[:5]}")
    take("write", lambda a, r: a[0].startswith("1") and a[2] == str(line_length) and
         r.split()[0] == str(line_length), f"of {line_length} bytes to standard output")
    take("exit_group")
    if at[0] != len(main):
        raise Mismatch(f"calls after exit_group: {main[at[0]][0]}")
    return {"exact": True, "startup": dict(startup), "startup_total": sum(startup.values()),
            "work": dict(seen), "work_total": sum(seen.values()),
            "ancestors_examined": examined, "listed_directories": len(listed),
            "directory_reads": sum(listed.values()), "wlan0_read": wlan0}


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
    elif len(argv) == 5 and argv[1] == "floor-check":
        try:
            print(json.dumps(floor_check(argv[2].rstrip("/"), int(argv[3]), argv[4])))
        except Mismatch as problem:
            print(json.dumps({"exact": False, "problem": str(problem)}))
            sys.exit(1)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
