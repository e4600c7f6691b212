#!/usr/bin/env python3
"""The system calls an app's processes may make on Android 8.1 to 15, and the
calls a program made under qemu's system call log.

From Android 8.0 on, zygote puts every app process under a seccomp filter
before the app's code runs, and every child the app starts inherits it: a
call outside the filter kills the process with SIGSYS (nothing printed, no
line on either stream). bionic generates the filter at build time from its
lists of calls (libc/SYSCALLS.TXT and libc/SECCOMP_*.TXT) with
libc/tools/genseccomp.py; each release's scripts and lists are in
bionic-seccomp-lists.tar.gz (../shared/bionic: SOURCES.tsv names the commit
of each release). The app filter of an architecture allows

    the calls SYSCALLS.TXT lists for the architecture,
    less those of the block lists, plus those of the allow lists,

by the call's name (the kernel's name for it: the text after the colon,
`_exit|_Exit:exit_group(int)` is `exit_group`), where the lists are

    8.1        SECCOMP_BLACKLIST.TXT;  SECCOMP_WHITELIST.TXT (one filter for
               every zygote child; genseccomp.py's get_names)
    9 to 11    SECCOMP_BLACKLIST_COMMON.TXT, SECCOMP_BLACKLIST_APP.TXT;
               SECCOMP_WHITELIST_COMMON.TXT, SECCOMP_WHITELIST_APP.TXT
    12 to 15   the same named BLOCKLIST and ALLOWLIST

(9: genseccomp.py's ANDROID_APP_SYSCALL_FILES; from 10 the build passes the
files: libc/Android.bp's libseccomp_policy_app_sources, and from 14 its
seccomp_syscalls_sources_app filegroup, which holds the same four lists).
The system and global filters (SECCOMP_*_SYSTEM, _GLOBAL) are not an app's.
SECCOMP_PRIORITY.TXT (11 on) only orders the filter's first tests. On a
64-bit device a 32-bit process is checked against the arm filter, so the
armeabi-v7a program always meets the arm list and the arm64-v8a one the
arm64 list.

8.1's generated filters are in the set too (libc/seccomp/arm_policy.cpp,
arm64_policy.cpp; later releases generate them in the build): every range of
calls the filter allows carries its names in a comment, so
`policy_names` reads back exactly the names a derivation must give.

    seccomp.py allowlist RELEASE ARCH    the names, one a line
    seccomp.py sizes                     names per release and arch
    seccomp.py check-policies            the derivation against 8.1's
                                         filters, exit 1 on any difference

Python 3 standard library only.
"""

import argparse
import collections
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fetch  # noqa: E402
import wing  # noqa: E402

RELEASES = ("8.1", "9", "10", "11", "12", "13", "14", "15")
ARCHES = ("arm", "arm64")

# The tree of each release in the manifest's seccomp set.
TREES = {
    "8.1": "android-8.1.0_r1",
    "9": "android-9.0.0_r1",
    "10": "android-10.0.0_r47",
    "11": "android-11.0.0_r1",
    "12": "android-12.0.0_r1",
    "13": "android-13.0.0_r1",
    "14": "android-14.0.0_r1",
    "15": "android-15.0.0_r1",
}

# Which lists make the app filter: (block lists, allow lists).
_OLD = (["SECCOMP_BLACKLIST.TXT"], ["SECCOMP_WHITELIST.TXT"])
_WHITE = (["SECCOMP_BLACKLIST_COMMON.TXT", "SECCOMP_BLACKLIST_APP.TXT"],
          ["SECCOMP_WHITELIST_COMMON.TXT", "SECCOMP_WHITELIST_APP.TXT"])
_ALLOW = (["SECCOMP_BLOCKLIST_COMMON.TXT", "SECCOMP_BLOCKLIST_APP.TXT"],
          ["SECCOMP_ALLOWLIST_COMMON.TXT", "SECCOMP_ALLOWLIST_APP.TXT"])
APP_LISTS = {"8.1": _OLD, "9": _WHITE, "10": _WHITE, "11": _WHITE,
             "12": _ALLOW, "13": _ALLOW, "14": _ALLOW, "15": _ALLOW}
BASE_LIST = "SYSCALLS.TXT"
# 8.1's generated filters, by architecture.
POLICIES_8_1 = {"arm": "seccomp/arm_policy.cpp", "arm64": "seccomp/arm64_policy.cpp"}

# The architecture words of a list line (gensyscalls.py): "all", a comma
# list of architectures, where "lp32" stands for the 32-bit ones and "lp64"
# for the 64-bit ones. Only arm and arm64 matter here; the others are
# recognised so that a word nobody knows stops the derivation.
_KNOWN_ARCHES = {"arm", "arm64", "x86", "x86_64", "mips", "mips64", "riscv64"}


class ListError(Exception):
    """A list line or a set of lists that the derivation cannot take."""


def _arches_of(words, line):
    if words == "all":
        return set(_KNOWN_ARCHES)
    arches = set()
    for word in words.split(","):
        if word == "lp32":
            arches |= {a for a in _KNOWN_ARCHES if "64" not in a}
        elif word == "lp64":
            arches |= {a for a in _KNOWN_ARCHES if "64" in a}
        elif word in _KNOWN_ARCHES:
            arches.add(word)
        else:
            raise ListError("unknown architecture %r in %r" % (word, line))
    return arches


def parse_list(text):
    """The entries of one list file: (name, architectures) for each line.

    A line is `return_type func[|aliases][:name[:socketcall]](params) arches`;
    blank lines and lines starting with '#' are skipped. The name is the
    word after the first colon of the last word before the '(' (its
    function name when there is no colon), as gensyscalls.py reads it.
    """
    entries = []
    for raw in text.splitlines():
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        left = line.find("(")
        right = line.rfind(")")
        if left < 0 or right < left:
            raise ListError("no parameter list in %r" % line)
        words = line[:left].split()
        if len(words) < 2:
            raise ListError("no return type in %r" % line)
        func = words[-1]
        parts = func.split(":")
        name = parts[1] if len(parts) > 1 else parts[0]
        name = name.split("|")[0]
        if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
            raise ListError("bad call name %r in %r" % (name, line))
        arches = _arches_of(line[right + 1:].strip(), line)
        entries.append((name, frozenset(arches)))
    return entries


def names_for(text, arch):
    """The names a list file gives an architecture."""
    return {name for name, arches in parse_list(text) if arch in arches}


def app_allowlist(files, release, arch):
    """The app filter's names for one release and architecture.

    files: the release's list files, {file name: text}.
    """
    blocks, allows = APP_LISTS[release]
    for name in [BASE_LIST] + blocks + allows:
        if name not in files:
            raise ListError("Android %s: no %s in the seccomp set" % (release, name))
    base = names_for(files[BASE_LIST], arch)
    blocked = set()
    for name in blocks:
        blocked |= names_for(files[name], arch)
    allowed = set()
    for name in allows:
        allowed |= names_for(files[name], arch)
    # genseccomp.py refuses a block list that names a call the base list
    # does not have (a misspelt name would otherwise block nothing).
    if blocked - base:
        raise ListError("Android %s %s: blocked but not in %s: %s"
                        % (release, arch, BASE_LIST, " ".join(sorted(blocked - base))))
    return frozenset((base - blocked) | allowed)


def policy_names(text):
    """The names a generated filter (arm_policy.cpp and the like) allows.

    Each range test of the filter ends in a comment naming the calls of the
    range: `BPF_JUMP(BPF_JMP|BPF_JGE|BPF_K, 7, 121, 120), //restart_syscall|exit|...`.
    """
    names = set()
    for line in text.splitlines():
        if "BPF_JUMP" not in line or "//" not in line:
            continue
        names.update(n.strip() for n in line.split("//", 1)[1].split("|") if n.strip())
    return names


def read_lists(directory=None):
    """{release: {file name relative to libc/: text}} from the manifest's
    seccomp set (fetched and checked when DIRECTORY is not given)."""
    if directory is None:
        try:
            directory = fetch.fetch("seccomp")
        except wing.WingError as error:
            raise ListError(str(error))
    lists = {release: {} for release in RELEASES}
    for release, tree in TREES.items():
        libc = os.path.join(directory, "bionic-seccomp", tree, "libc")
        for top, _, names in os.walk(libc):
            for name in names:
                path = os.path.join(top, name)
                with open(path, encoding="utf-8") as stream:
                    lists[release][os.path.relpath(path, libc)] = stream.read()
        if BASE_LIST not in lists[release]:
            raise ListError("%s holds no %s for Android %s" % (directory, BASE_LIST, release))
    return lists


def allowlists(lists):
    """{(release, arch): names} for every release and architecture."""
    return {(release, arch): app_allowlist(lists[release], release, arch)
            for release in RELEASES for arch in ARCHES}


def policy_differences(lists):
    """Lines saying where the derivation for 8.1 differs from 8.1's filters."""
    problems = []
    for arch, path in POLICIES_8_1.items():
        if path not in lists["8.1"]:
            problems.append("Android 8.1: no libc/%s in the seccomp set" % path)
            continue
        want = policy_names(lists["8.1"][path])
        got = app_allowlist(lists["8.1"], "8.1", arch)
        for name in sorted(want - got):
            problems.append("Android 8.1 %s: %s is in %s but not derived" % (arch, name, path))
        for name in sorted(got - want):
            problems.append("Android 8.1 %s: %s is derived but not in %s" % (arch, name, path))
    return problems


# ---- qemu's system call log (qemu-arm / qemu-aarch64 -d strace -D FILE)
#
# What the log holds, and how its names become the lists' names:
#
# - qemu logs each system call the guest makes, as the guest made it: its
#   number is the guest's, named from qemu's table for the target, which
#   follows the kernel's own names (__NR_<name> of asm/unistd.h). The lists
#   name calls the same way (genseccomp.py looks each name up as __NR_<name>),
#   so a logged name is the lists' name: on arm `_llseek` (bionic's lseek64
#   is `__llseek:_llseek`), `fstat64` and `fstatat64` (the 32-bit stat
#   family; arm64's are `fstat` and `newfstatat`), `mmap2` (arm64: `mmap`),
#   `fcntl64`, the `*32` uid calls (`getuid32`), the old `sigaction` beside
#   `rt_sigaction`, `sigreturn` and `rt_sigreturn` (the return from a signal
#   handler, made by the restorer the C library gives the kernel), and
#   `exit_group` (`_exit`, which exit() ends in).
# - The calls qemu itself makes to load the program, to emulate a call (one
#   guest mmap2 may be several host calls) or to write this log are host
#   calls, never logged; the lists are about the guest's calls only. What
#   the kernel would do without a call on a device (loading the program and
#   its linker) is no call in the log either.
# - ARM's private calls (0xf0000 and up: __ARM_NR_set_tls, which bionic
#   makes at start, and __ARM_NR_cacheflush) never reach qemu's system call
#   layer: its arm cpu loop answers them itself, unlogged. They are in every
#   arm list (lists_test.py checks it), so nothing is hidden from the check;
#   `ARM_set_tls` and `ARM_cacheflush` below map them should a qemu log them.
# - Time calls: a device answers clock_gettime and gettimeofday from the
#   vDSO without a call; qemu 7.2 gives the guest no vDSO, so they show as
#   calls here. That records more than a device sees, never less.
# - A call qemu has no name for is logged as "Unknown syscall N": it is
#   reported by number and counts as outside every list.
# - Other lines are not calls: "--- SIGPIPE {...} ---" (a signal), "+++
#   exited with 1 +++", and the rest of a string argument that held a line
#   feed. Only "<pid> <name>(" lines with the log's own pid count (the
#   program is one thread, and never forks).

QEMU_NAMES = {
    # qemu spelling: the lists' name
    "ARM_set_tls": "__ARM_NR_set_tls",
    "ARM_cacheflush": "__ARM_NR_cacheflush",
}

_CALL = re.compile(r"([0-9]+) ([A-Za-z_][A-Za-z0-9_]*)\(")
_UNKNOWN = re.compile(r"([0-9]+) Unknown syscall ([0-9]+)")


def logged_calls(text):
    """The calls a qemu log holds, in the lists' names: {name: count}.

    A call qemu could not name is "syscall N".
    """
    calls = collections.Counter()
    pid = None
    for line in text.splitlines():
        match = _CALL.match(line)
        unknown = None if match else _UNKNOWN.match(line)
        if not match and not unknown:
            continue
        line_pid = (match or unknown).group(1)
        if pid is None:
            pid = line_pid
        elif line_pid != pid:
            continue
        if match:
            calls[QEMU_NAMES.get(match.group(2), match.group(2))] += 1
        else:
            calls["syscall " + unknown.group(2)] += 1
    return calls


def log_ending(text):
    """How a run's log ends: "exit" when it holds the program's exit_group;
    "log closed" when its last call is the close of a standard descriptor
    with no result logged (a run started with that descriptor closed: qemu's
    log took it, and the C library's close of the standard streams at exit
    closed the log, so the calls after it, the same in every run, are not
    in the log); "cut"
    otherwise (the program killed, or the log lost).
    """
    last = None
    pid = None
    for line in text.splitlines():
        match = _CALL.match(line) or _UNKNOWN.match(line)
        if not match:
            continue
        if pid is None:
            pid = match.group(1)
        if match.group(1) == pid:
            last = line
    if last is None:
        return "cut"
    if logged_calls(text).get("exit_group"):
        return "exit"
    if re.fullmatch(r"[0-9]+ close\([012]\)\s*", last):
        return "log closed"
    return "cut"


def outside(calls, lists_by_release):
    """[(call, [releases whose list lacks it])] for the calls some list lacks.

    calls: names; lists_by_release: {release: names} for one architecture.
    """
    found = []
    for call in sorted(calls):
        missing = [r for r in RELEASES if r in lists_by_release and call not in lists_by_release[r]]
        if missing:
            found.append((call, missing))
    return found


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    one = commands.add_parser("allowlist")
    one.add_argument("release", choices=RELEASES)
    one.add_argument("arch", choices=ARCHES)
    commands.add_parser("sizes")
    commands.add_parser("check-policies")
    args = parser.parse_args(argv)
    try:
        lists = read_lists()
        if args.command == "allowlist":
            print("\n".join(sorted(app_allowlist(lists[args.release], args.release, args.arch))))
        elif args.command == "sizes":
            every = allowlists(lists)
            print("release  " + "  ".join("%5s" % arch for arch in ARCHES))
            for release in RELEASES:
                print("%-7s  " % release + "  ".join("%5d" % len(every[(release, arch)])
                                                    for arch in ARCHES))
        else:
            problems = policy_differences(lists)
            for problem in problems:
                print(problem)
            if problems:
                return 1
            for arch, path in POLICIES_8_1.items():
                print("Android 8.1 %s: %d names, as in %s"
                      % (arch, len(policy_names(lists["8.1"][path])), path))
    except ListError as error:
        print("seccomp.py: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
