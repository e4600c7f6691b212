"""The build machinery every builder of the wing shares: running tools and
the facts about them a stamp states, Debian's source packages, the
stamp-and-lock of a cached product, and the ninja writer with its compile
rules. The tables it builds from are wing.py's. Python 3 standard library
only.
"""

import fcntl
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

import wing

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
            raise wing.WingError(f"failed ({done.returncode}): {shlex.join(cmd)}")
        return done
    Path(log_file).parent.mkdir(parents=True, exist_ok=True)
    with open(log_file, "a", encoding="utf-8") as stream:
        stream.write(f"$ {shlex.join(cmd)}\n")
        stream.flush()
        done = subprocess.run(cmd, stdout=stream, stderr=subprocess.STDOUT, **kw)
    if done.returncode != 0:
        tail = Path(log_file).read_text(errors="replace").splitlines()[-30:]
        raise wing.WingError("\n".join(tail) + f"\nfailed ({done.returncode}): {shlex.join(cmd)} "
                             f"(see {log_file})")
    return done


def prefix_map_flags():
    """The compiler flags that write the checkout's path as "." wherever a
    compile would write it (__FILE__, debug information): libc++abi's
    abort_message.cpp names itself in the armeabi-v7a program as
    ./build/sources/llvm-toolchain-VERSION/libcxxabi/src/abort_message.cpp,
    the same from every directory, and a debugger run from the checkout's
    root finds every source. For everything the wing compiles for the
    device programs; cmake/Hardening.cmake and cmake/boringssl do the same
    for the program and BoringSSL."""
    return [f"-ffile-prefix-map={wing.REPO}=."]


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
    done = subprocess.run(["bash", str(wing.REPO / "scripts" / "fetch-source"),
                           f"{package}={version}", str(wing.BUILD / "sources" / "debian"),
                           "--unpack", str(dest), *paths],
                          stdout=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise wing.WingError(f"could not fetch the Debian source package {package}={version}")
    return Path(done.stdout.splitlines()[-1])


def require_tools(names):
    for name in names:
        if not shutil.which(name):
            raise wing.WingError(f"{name} is missing (scripts/setup installs it)")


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
        self.facts = {}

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

    def fact(self, name, value):
        """A fact learnt while making the product (the version a package
        resolved to), kept in the stamp without deciding whether it is up
        to date."""
        self.facts[name] = str(value)

    def recorded_facts(self):
        try:
            return json.loads(self.path.read_text()).get("facts", {})
        except (OSError, ValueError):
            return {}

    def done(self):
        for module in list(sys.modules.values()):
            name = getattr(module, "__file__", None)
            if name and Path(name).resolve().is_relative_to(wing.HERE):
                self.files.add(str(Path(name).resolve()))
        record = {"values": self.values,
                  "files": {name: file_digest(name) for name in sorted(self.files)}}
        if self.facts:
            record["facts"] = self.facts
        self.directory.mkdir(parents=True, exist_ok=True)
        self.path.write_text(json.dumps(record, indent=1, sort_keys=True) + "\n")


# ----------------------------------------------------------------------------
# ninja


def _escape(path):
    return str(path).replace("$", "$$").replace(" ", "$ ").replace(":", "$:")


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

    def compile_rules(self):
        """The rules every build of the wing compiles and archives with,
        with the LLVM of llvm.tsv: cc and cxx (an object of $in with $flags,
        its headers as dependencies) and ar (an archive of $in)."""
        llvm = wing.LLVM
        self.rule("cc", f"{llvm.clang} -MD -MF $out.d $flags -c $in -o $out",
                  depfile="$out.d", deps="gcc", description="CC $in")
        self.rule("cxx", f"{llvm.clangxx} -MD -MF $out.d $flags -c $in -o $out",
                  depfile="$out.d", deps="gcc", description="CXX $in")
        self.rule("ar", f"rm -f $out && {llvm.ar} crsD $out $in", description="AR $out")

    def build(self, outputs, rule, inputs, variables=None, implicit=()):
        """OUTPUTS made by RULE from INPUTS, and after IMPLICIT (generated
        headers: dependencies that are not in $in)."""
        line = f"build {' '.join(map(_escape, outputs))}: {rule} {' '.join(map(_escape, inputs))}"
        if implicit:
            line += " | " + " ".join(map(_escape, implicit))
        self.lines.append(line)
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
        raise wing.WingError(f"the build in {directory} failed")


def quote(words):
    """A command line for ninja, which runs it through the shell: words of
    ours quoted where needed, ShellWords (a makefile's or Blueprint's text,
    shell text already) as they are."""
    return " ".join(w if isinstance(w, ShellWord) else
                    str(w) if re.match(r'^[-\w./=,+:@]*$', str(w)) else shlex.quote(str(w))
                    for w in words)


class ShellWord(str):
    """A word that is shell text already (a build description's flag such
    as -DTZDIR=\\"/system/usr/share/zoneinfo\\"), written as it is."""
