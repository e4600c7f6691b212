#!/usr/bin/python3
"""The Android wing's tables and the helpers every builder of the wing shares.

    wing.py abi ABI FIELD          one field of an ABI's row (abis.tsv)
    wing.py abis                   the ABIs, one per line
    wing.py runtimes               every runtime copy: NAME RELEASE ABI, one per line
    wing.py cmake                  the tables as CMake set() commands

abis.tsv has one row per device ABI: its bionic architecture name, word
size, clang target (without API level) and the NDK's sysroot triple, its
first API level, the architecture flags of all its code and those of the
device program's code, the dynamic linker's path, the library directory,
the emulator, the GNU binutils prefix, compiler-rt's name for it, the page
size its programs are linked for, CMake's name of its processor, its
CMake preset, and the CPU models of its emulator that the benchmark and the
performance guard count its programs' instructions under (the first with
the ARMv8 instructions, the guard's). releases.tsv has one
row per Android release the wing builds a runtime root of: its tag, API
level, ABIs, the source set of sources.tsv it is built from and how its
build is described. Everything else about an ABI or a release is derived
here, once (the runtime copies' names, the preset's build directory).
Python 3 standard library only.
"""

import csv
import fcntl
import hashlib
import json
import os
import shlex
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
BUILD = REPO / "build"


class WingError(Exception):
    """A failure with a message for the person who ran the build."""


def read_table(path):
    with open(path, encoding="utf-8", newline="") as stream:
        return list(csv.DictReader(stream, delimiter="\t", quoting=csv.QUOTE_NONE))


class Abi:
    def __init__(self, row):
        self.name = row["abi"]
        self.arch = row["arch"]
        self.bits = int(row["bits"])
        self.target = row["target"]
        self.triple = row["triple"]
        self.api = int(row["api"])
        self.arch_flags = row["arch_flags"].split()
        self.code_flags = row["code_flags"].split()
        self.linker = row["linker"]
        self.libdir = row["libdir"]
        self.qemu = row["qemu"]
        self.binutils = row["binutils"]
        self.compiler_rt_arch = row["compiler_rt_arch"]
        self.page_size = int(row["page_size"])
        self.processor = row["processor"]
        self.preset = row["preset"]
        self.qemu_cpus = row["qemu_cpus"].split()

    @property
    def target_api(self):
        """clang's target for code of the ABI's first API level."""
        return f"{self.target}{self.api}"

    @property
    def page_flags(self):
        """The link flags of programs for the ABI's largest page size: every
        PT_LOAD aligned to page_size, with offset and address agreeing
        modulo it, so that kernels of that page size and of 4 KB map them.
        Only -z max-page-size: lld 14's -z common-page-size pads the end of
        PT_GNU_RELRO to that size, past the 4 KB pages of the PT_LOAD that
        holds it, and a 4 KB kernel's linker then fails to make it
        read-only ("can't enable GNU RELRO protection"). Left at 4 KB, the
        RELRO ends on a 4 KB page and lld starts the next PT_LOAD on a new
        page of page_size, so its 16 KB pages are its segment's alone too
        (elf_rules.py checks both)."""
        return [f"-Wl,-z,max-page-size={self.page_size}"]

    @property
    def oldest_release(self):
        """The release of releases.tsv with the lowest API level that has
        the ABI: the runtime the benchmark and the performance guard count
        its programs on."""
        return min((r for r in RELEASES.values() if self.name in r.abis),
                   key=lambda r: r.api).name

    @property
    def copy_suffix(self):
        """What a runtime copy's name adds for the ABI: nothing for the
        32-bit ABI, -ARCH otherwise (android51, android51-arm64)."""
        return "" if self.bits == 32 else f"-{self.arch}"

    @property
    def program(self):
        """The device program scripts/build-android makes."""
        return BUILD / self.preset / "pl904-profile"

    @property
    def toolchain(self):
        return BUILD / "android-toolchain" / self.name


class Release:
    def __init__(self, row):
        self.name = row["release"]
        self.tag = row["tag"]
        self.api = int(row["api"])
        self.abis = row["abis"].split()
        self.sources = row["sources"]
        self.build = row["build"]

    def copy_name(self, abi):
        return "android" + self.name.replace(".", "") + ABIS[abi].copy_suffix

    def root(self, abi):
        return BUILD / "android-runtime" / f"{self.name}-{ABIS[abi].arch}"

    def work(self, abi):
        return BUILD / "android-runtime" / ".work" / f"{self.name}-{ABIS[abi].arch}"


ABIS = {row["abi"]: Abi(row) for row in read_table(HERE / "abis.tsv")}
RELEASES = {row["release"]: Release(row) for row in read_table(HERE / "releases.tsv")}
BY_ARCH = {abi.arch: abi for abi in ABIS.values()}


def abi(name):
    if name not in ABIS:
        raise WingError(f"no ABI {name!r} in android/abis.tsv (have: {', '.join(ABIS)})")
    return ABIS[name]


def release(name):
    if name not in RELEASES:
        raise WingError(f"no release {name!r} in android/releases.tsv "
                        f"(have: {', '.join(RELEASES)})")
    return RELEASES[name]


def runtimes():
    """(copy name, release, ABI) of every runtime root the tables name."""
    return [(r.copy_name(a), r, ABIS[a]) for r in RELEASES.values() for a in r.abis]


# ----------------------------------------------------------------------------
# Running tools


def log(tool, message):
    print(f"{tool}: {message}", file=sys.stderr, flush=True)


def run(cmd, log_file=None, **kw):
    """Runs a command; on failure raises WingError with the command and the
    tail of its output (kept whole in LOG_FILE when given)."""
    cmd = [str(c) for c in cmd]
    if log_file is None:
        done = subprocess.run(cmd, **kw)
        if done.returncode != 0:
            raise WingError(f"failed ({done.returncode}): {shlex.join(cmd)}")
        return done
    Path(log_file).parent.mkdir(parents=True, exist_ok=True)
    with open(log_file, "a", encoding="utf-8") as stream:
        stream.write(f"$ {shlex.join(cmd)}\n")
        stream.flush()
        done = subprocess.run(cmd, stdout=stream, stderr=subprocess.STDOUT, **kw)
    if done.returncode != 0:
        tail = Path(log_file).read_text(errors="replace").splitlines()[-30:]
        raise WingError("\n".join(tail) + f"\nfailed ({done.returncode}): {shlex.join(cmd)} "
                        f"(see {log_file})")
    return done


def prefix_map_flags():
    """The compiler flags that write the checkout's path as "." wherever a
    compile would write it (__FILE__, debug information): libc++abi's
    abort_message.cpp names itself in the armeabi-v7a program as
    ./build/sources/llvm-toolchain-14-VERSION/libcxxabi/src/abort_message.cpp,
    the same from every directory, and a debugger run from the checkout's
    root finds every source. For everything the wing compiles for the
    device programs; cmake/Hardening.cmake and cmake/boringssl do the same
    for the program and BoringSSL."""
    return [f"-ffile-prefix-map={REPO}=."]


def tool_version(command):
    """The first line a tool prints of its version: part of a stamp."""
    done = subprocess.run([command, "--version"], capture_output=True, text=True)
    return done.stdout.splitlines()[0] if done.returncode == 0 and done.stdout else "absent"


def debian_version(package):
    """The installed package's source version (dpkg), or ''."""
    done = subprocess.run(["dpkg-query", "-W", "-f=${source:Version}", package],
                          capture_output=True, text=True)
    return done.stdout.strip() if done.returncode == 0 else ""


def debian_source(package, version, paths, dest):
    """The upstream tree of a Debian source package, or PATHS of it, unpacked
    into DEST by scripts/fetch-source (apt checks every file against the
    signed index); returns DEST."""
    done = subprocess.run(["bash", str(REPO / "scripts" / "fetch-source"), f"{package}={version}",
                           str(BUILD / "sources" / "debian"), "--unpack", str(dest), *paths],
                          stdout=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise WingError(f"could not fetch the Debian source package {package}={version}")
    return Path(done.stdout.splitlines()[-1])


def require_tools(tool, names):
    import shutil
    for name in names:
        if not shutil.which(name):
            raise WingError(f"{name} is missing (scripts/setup installs it)")


# ----------------------------------------------------------------------------
# Stamps and locks


class Lock:
    """An exclusive lock on PATH for as long as the block runs: builds of
    the same product wait for each other."""

    def __init__(self, path):
        self.path = Path(path)

    def __enter__(self):
        self.path.parent.mkdir(parents=True, exist_ok=True)
        self.stream = open(self.path, "w")
        fcntl.flock(self.stream, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        self.stream.close()


def file_digest(path):
    path = Path(path)
    if path.is_symlink():
        return "link:" + os.readlink(path)
    if path.is_dir():
        h = hashlib.sha256()
        for p in sorted(path.rglob("*")):
            if p.is_file() and "__pycache__" not in p.parts:
                h.update(str(p.relative_to(path)).encode() + b"\0" + file_digest(p).encode())
        return h.hexdigest()
    if not path.is_file():
        return "absent"
    return hashlib.sha256(path.read_bytes()).hexdigest()


class Stamp:
    """What a product was made from, derived as it is made: the values its
    builder states (tool versions, package versions, settings) and every file
    it reads from the repository, recorded through file(), with the wing's
    own modules that were loaded. The product is up to date when the values
    are the same and every recorded file has the same content as then.

        with Stamp(directory) as stamp:
            if stamp.current(values): return
            ...stamp.file(path)...
            stamp.done()

    The stamp lives in DIRECTORY/.stamp; the lock in DIRECTORY.lock."""

    def __init__(self, directory):
        self.directory = Path(directory)
        self.path = self.directory / ".stamp"
        self.files = set()
        self.values = {}

    def __enter__(self):
        self.lock = Lock(str(self.directory) + ".lock").__enter__()
        return self

    def __exit__(self, *exc):
        self.lock.__exit__(*exc)

    def current(self, values):
        """True when the product was made from these values and files that
        have not changed since; otherwise forgets the old stamp."""
        self.values = {k: str(v) for k, v in values.items()}
        try:
            old = json.loads(self.path.read_text())
        except (OSError, ValueError):
            return False
        if old.get("values") != self.values:
            self.path.unlink()
            return False
        for name, digest in old.get("files", {}).items():
            if file_digest(name) != digest:
                self.path.unlink()
                return False
        return True

    def file(self, path):
        """PATH, recorded as an input of the product."""
        self.files.add(str(Path(path).resolve()))
        return Path(path)

    def done(self):
        for module in list(sys.modules.values()):
            name = getattr(module, "__file__", None)
            if name and Path(name).resolve().is_relative_to(HERE):
                self.files.add(str(Path(name).resolve()))
        record = {"values": self.values,
                  "files": {name: file_digest(name) for name in sorted(self.files)}}
        self.directory.mkdir(parents=True, exist_ok=True)
        self.path.write_text(json.dumps(record, indent=1, sort_keys=True) + "\n")


# ----------------------------------------------------------------------------
# ninja


class Ninja:
    """A ninja file being written: rules, then build statements."""

    def __init__(self, builddir):
        self.lines = [f"builddir = {builddir}"]
        self.objects = {}

    def rule(self, name, command, **kw):
        self.lines.append(f"rule {name}")
        self.lines.append(f"  command = {command}")
        for k, v in kw.items():
            self.lines.append(f"  {k} = {v}")

    def build(self, outputs, rule, inputs, variables=None):
        def esc(p):
            return str(p).replace("$", "$$").replace(" ", "$ ").replace(":", "$:")
        self.lines.append(f"build {' '.join(map(esc, outputs))}: {rule} {' '.join(map(esc, inputs))}")
        for k, v in (variables or {}).items():
            self.lines.append(f"  {k} = {v.replace('$', '$$')}")

    def write(self, path):
        Path(path).parent.mkdir(parents=True, exist_ok=True)
        Path(path).write_text("\n".join(self.lines) + "\n")


def run_ninja(directory, jobs=None):
    cmd = ["ninja", "-C", str(directory)] + (["-j", str(jobs)] if jobs else [])
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stdout[-30000:])
        raise WingError(f"the build in {directory} failed")


def quote(words):
    """A command line for ninja, which runs it through the shell: words of
    ours quoted where needed, ShellWords (a makefile's or Blueprint's text,
    shell text already) as they are."""
    import re
    return " ".join(w if isinstance(w, ShellWord) else
                    str(w) if re.match(r'^[-\w./=,+:@]*$', str(w)) else shlex.quote(str(w))
                    for w in words)


class ShellWord(str):
    """A word that is shell text already (a build description's flag such
    as -DTZDIR=\\"/system/usr/share/zoneinfo\\"), written as it is."""


# ----------------------------------------------------------------------------
# The command line


def cmake_text():
    """The tables as CMake commands (cmake/AndroidTable.cmake includes them)."""
    def value(text):
        return '"' + str(text).replace("\\", "\\\\").replace('"', '\\"') + '"'
    lines = [f"set(PL904_ANDROID_ABIS {' '.join(ABIS)})"]
    for a in ABIS.values():
        prefix = f"PL904_ANDROID_ABI_{a.name}"
        for field, text in (("arch", a.arch), ("bits", a.bits), ("target", a.target),
                            ("target_api", a.target_api), ("api", a.api),
                            ("flags", " ".join(a.arch_flags + a.code_flags)),
                            ("linker", a.linker), ("qemu", a.qemu), ("preset", a.preset),
                            ("processor", a.processor),
                            ("oldest_runtime", RELEASES[a.oldest_release].copy_name(a.name)),
                            ("page_flags", " ".join(a.page_flags)),
                            ("toolchain", a.toolchain), ("program", a.program)):
            lines.append(f"set({prefix}_{field} {value(text)})")
    copies = [f"{name}|{r.name}|{a.name}" for name, r, a in runtimes()]
    lines.append(f"set(PL904_ANDROID_RUNTIMES {' '.join(copies)})")
    return "\n".join(lines) + "\n"


def main(argv):
    try:
        if len(argv) == 4 and argv[1] == "abi":
            a = abi(argv[2])
            value = getattr(a, argv[3], None)
            if value is None:
                raise WingError(f"no field {argv[3]!r} of an ABI")
            print(" ".join(value) if isinstance(value, list) else value)
        elif argv[1:] == ["abis"]:
            print("\n".join(ABIS))
        elif argv[1:] == ["runtimes"]:
            for name, r, a in runtimes():
                print(name, r.name, a.name)
        elif argv[1:] == ["cmake"]:
            sys.stdout.write(cmake_text())
        else:
            print(__doc__.split("\n\n")[1], file=sys.stderr)
            return 2
    except WingError as error:
        log("android", str(error))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
