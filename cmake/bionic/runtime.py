#!/usr/bin/python3
"""Builds a release's own C library, math library, libdl and dynamic linker
from its bionic sources, as a root that qemu-arm (or qemu-aarch64) runs
programs in with -L ROOT.

What is built, from which sources and with which of the module's own flags,
is read from the release's Android.mk files: GNU make evaluates them with the
few stand-ins of the platform's build system in androidmk/ and writes every
module down. This script adds what the platform's build system added (the
target's global flags, its include directories, the start and end objects of
shared libraries, the link commands), the changes that Debian's clang 14 and
lld 14 need (see ARCHES, RELEASES and Builder.compile_flags()), writes a
ninja file and runs it.

    runtime.py build --release 4.4 --arch arm --archives DIR --root ROOT \
        --work WORK [--builtins FILE --unwind FILE | --llvm-source DIR] \
        --sysroot DIR

prints ROOT as its last line. A second run with the same inputs only checks
a stamp and prints ROOT.
"""

import argparse
import fcntl
import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import tarfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent

CLANG = "clang-14"
CLANGXX = "clang++-14"
LLVM_AR = "llvm-ar-14"
LLVM_OBJCOPY = "llvm-objcopy-14"

# GNU as for the .S files (Debian's binutils-arm-linux-gnueabihf and
# binutils-aarch64-linux-gnu): LLVM's assembler takes neither 32-bit ARM's
# pre-UAL syntax (ldrneb and the like) nor arm64's old vector element
# syntax (mov x6, v6.2d[0]).
GNU_AS = {"arm": "arm-linux-gnueabihf-as", "arm64": "aarch64-linux-gnu-as"}


class Arch:
    def __init__(self, name, triple, bits, qemu, cflags, thumb, arm, ldflags,
                 kernel_uapi, lib_dir, linker_name):
        self.name = name
        self.triple = triple          # clang target, no API level: bionic itself
        self.bits = bits
        self.qemu = qemu
        self.cflags = cflags          # the target's global flags
        self.thumb = thumb            # the flags of Thumb-mode objects (arm only)
        self.arm = arm                # the flags of ARM-mode objects
        self.ldflags = ldflags
        self.kernel_uapi = kernel_uapi
        self.lib_dir = lib_dir
        self.linker_name = linker_name


# The platform's global flags for an armv7-a-neon device and for arm64
# (build/core/combo/TARGET_linux-*.mk and the arch variant's makefile),
# without what only GCC knows (-fgcse-after-reload, -frerun-cse-after-loop,
# -frename-registers, -funswitch-loops, -mthumb-interwork) and without
# -D_FORTIFY_SOURCE=2: under clang the fortified inlines of these releases'
# headers call themselves (__strlcpy_chk became a branch to itself) and
# some stdio sources do not compile. -fPIC replaces the era's "-fpic -fPIE":
# the libraries are shared objects.
ARCHES = {
    "arm": Arch(
        name="arm", triple="armv7a-linux-androideabi", bits=32, qemu="qemu-arm",
        cflags=["-march=armv7-a", "-mfloat-abi=softfp", "-mfpu=neon",
                "-fPIC", "-ffunction-sections", "-fdata-sections",
                "-funwind-tables", "-fstack-protector", "-fno-short-enums",
                "-Wa,--noexecstack", "-DANDROID", "-DNDEBUG", "-UDEBUG"],
        thumb=["-mthumb", "-Os", "-fomit-frame-pointer", "-fno-strict-aliasing"],
        arm=["-marm", "-O2", "-fomit-frame-pointer", "-fstrict-aliasing"],
        ldflags=["-Wl,-z,noexecstack", "-Wl,-z,relro", "-Wl,-z,now",
                 "-Wl,--icf=safe", "-Wl,--fix-cortex-a8"],
        kernel_uapi="asm-arm", lib_dir="lib", linker_name="linker"),
    "arm64": Arch(
        name="arm64", triple="aarch64-linux-android", bits=64, qemu="qemu-aarch64",
        cflags=["-fPIC", "-ffunction-sections", "-fdata-sections",
                "-funwind-tables", "-fstack-protector", "-fno-short-enums",
                "-Wa,--noexecstack", "-DANDROID", "-DNDEBUG", "-UDEBUG",
                "-mno-outline-atomics"],
        thumb=None,
        arm=["-O2", "-fomit-frame-pointer", "-fstrict-aliasing"],
        ldflags=["-Wl,-z,noexecstack", "-Wl,-z,relro", "-Wl,-z,now",
                 "-Wl,--icf=safe", "-Wl,-maarch64linux", "-Wl,--fix-cortex-a53-843419"],
        kernel_uapi="asm-arm64", lib_dir="lib64", linker_name="linker64"),
}


class Release:
    def __init__(self, name, archive, sdk, make_vars, c_includes, crt,
                 c_std, cxx_std, linker_ldflags, arches):
        self.name = name
        self.archive = archive
        self.sdk = sdk
        self.make_vars = make_vars
        self.c_includes = c_includes    # TARGET_C_INCLUDES, {arch} filled in
        self.crt = crt                  # make variables naming the shared-object crt files
        self.c_std = c_std              # the era compiler's defaults
        self.cxx_std = cxx_std
        self.linker_ldflags = linker_ldflags
        self.arches = arches


RELEASES = {
    "4.4": Release(
        name="4.4", archive="bionic-android-4.4.4_r2.tar.gz", sdk=19,
        make_vars={},
        c_includes=["bionic/libc/arch-{arch}/include", "bionic/libc/include",
                    "bionic/libstdc++/include", "bionic/libc/kernel/common",
                    "bionic/libc/kernel/arch-{arch}", "bionic/libm/include",
                    "bionic/libm/include/{arch}"],
        crt={"begin": "libc_crt_target_crtbegin_so_file",
             "end": "bionic/libc/arch-{arch}/bionic/crtend_so.S",
             "cflags": ["libc_crt_target_so_cflags"]},
        c_std="-std=gnu89", cxx_std="-std=gnu++98",
        # The release's makefile does not say -Bsymbolic, but linked by lld
        # without it the linker cannot relocate itself (its references to
        # its own rtld_db_dlactivity and the like stay preemptible).
        linker_ldflags=["-Wl,-Bsymbolic"],
        arches=["arm"]),
    "5.1": Release(
        name="5.1", archive="bionic-android-5.1.1_r1.tar.gz", sdk=22,
        make_vars={"MALLOC_IMPL": "dlmalloc"},
        c_includes=["bionic/libc/arch-{arch}/include", "bionic/libc/include",
                    "bionic/libc/kernel/uapi", "bionic/libc/kernel/uapi/{uapi}",
                    "bionic/libm/include", "bionic/libm/include/{arch}",
                    "bionic/libstdc++/include"],
        crt={"begin": "libc_crt_target_crtbegin_so_file_{arch}",
             "end": "bionic/libc/arch-common/bionic/crtend_so.S",
             "cflags": ["libc_crt_target_so_cflags_{arch}",
                        "libc_crt_target_cflags", "libc_crt_target_cflags_{arch}"]},
        c_std="-std=gnu89", cxx_std="-std=gnu++98",
        linker_ldflags=[],
        arches=["arm", "arm64"]),
}

START_FILES_ARCHIVE = "bionic-c7dd4bbb-maps-and-start-files.tar.gz"

# Sources that define the C library's own memory and string functions, or
# call them from the functions they define (__aeabi_memcpy and the like):
# clang turns their loops and calls into calls of the very function being
# defined (bcopy's loop into memmove, which memmove.c calls as bcopy), so
# they are built with -fno-builtin, as 5.1's makefile does for __aeabi.c.
NO_BUILTIN = re.compile(
    r"^(mem\w*|bcopy|bzero|str\w*|stp\w*|wmem\w*|wcs\w*|index|rindex|swab"
    r"|__\w+_chk|__aeabi|eabi|ffs|libgcc_compat)\.(c|cpp)$")

# The sources written as calls of a fortified function: they need its
# declaration, which the headers give only with _FORTIFY_SOURCE on.
CHK_CALLERS = {"strchr.cpp", "strrchr.c", "strrchr.cpp"}

# Flags of the makefiles that clang 14 does not take, or that would turn
# the era's warnings into errors.
DROPPED_FLAGS = re.compile(r"^(-Werror(=.*)?|-mthumb-interwork|-Wframe-larger-than=.*)$")


def log(msg):
    print(f"android-runtime: {msg}", file=sys.stderr, flush=True)


def die(msg):
    log(msg)
    sys.exit(1)


def run(cmd, **kw):
    try:
        r = subprocess.run(cmd, **kw)
    except subprocess.TimeoutExpired:
        die(f"timed out: {' '.join(map(str, cmd))}")
    if r.returncode != 0:
        die(f"failed ({r.returncode}): {' '.join(map(str, cmd))}")
    return r


class Lock:
    """An exclusive lock on FILE for as long as the block runs: runs for the
    same root, or for the same toolchain, wait for each other."""

    def __init__(self, path):
        self.path = Path(path)

    def __enter__(self):
        self.path.parent.mkdir(parents=True, exist_ok=True)
        self.f = open(self.path, "w")
        fcntl.flock(self.f, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        self.f.close()


def file_digest(paths):
    h = hashlib.sha256()
    for p in paths:
        p = Path(p)
        h.update(str(p).encode() + b"\0")
        if p.is_file():
            h.update(p.read_bytes())
        h.update(b"\1")
    return h.hexdigest()


# What under cmake/bionic/ checks a root rather than makes it.
NOT_BUILD_INPUTS = {"selftest.py", "selftest", "test_check_runtime.py", "check_runtime.py"}


def description_files():
    """The files of ours whose change must rebuild a root."""
    files = sorted(p for p in HERE.rglob("*")
                   if p.is_file() and "__pycache__" not in p.parts
                   and p.relative_to(HERE).parts[0] not in NOT_BUILD_INPUTS)
    crt_headers = REPO / "cmake" / "android-crt"
    return files + sorted(p for p in crt_headers.rglob("*") if p.is_file()) + [
        REPO / "scripts" / "android-runtime"]


# ----------------------------------------------------------------------------
# Reading the makefiles


class ShellWord(str):
    """A word of a makefile's variable: shell text already (make hands its
    commands to the shell), written into the ninja file as it is, such as
    -DTZDIR=\\"/system/usr/share/zoneinfo\\"."""


class Module:
    def __init__(self, cls, variables):
        self.cls = cls
        self.vars = variables
        self.name = variables.get("LOCAL_MODULE", "")

    def words(self, var, arch):
        out = []
        for key in (var, f"{var}_{arch.name}", f"{var}_{arch.bits}"):
            out += [ShellWord(w) for w in self.vars.get(key, "").split()]
        return out

    def flag(self, var, arch):
        return "true" in self.words(var, arch)


def dump_modules(src, arch, release, dump):
    make_vars = {
        "TARGET_ARCH": arch.name,
        "TARGET_ARCH_VARIANT": "armv7-a-neon" if arch.name == "arm" else "armv8-a",
        "TARGET_CPU_VARIANT": "generic",
        "TARGET_CPU_SMP": "true",
        "TARGET_BUILD_VARIANT": "user",
        "PLATFORM_SDK_VERSION": str(release.sdk),
        "PL904_DUMP": str(dump),
    }
    make_vars.update(release.make_vars)
    globals_ = [release.crt["begin"].format(arch=arch.name)]
    globals_ += [v.format(arch=arch.name) for v in release.crt["cflags"]]
    make_vars["PL904_GLOBALS"] = " ".join(globals_)
    cmd = ["make", "-r", "-R", "-s", "-f", str(HERE / "androidmk" / "main.mk")]
    cmd += [f"{k}={v}" for k, v in make_vars.items()]
    run(cmd, cwd=src)
    modules, glob = [], {}
    current = None
    for line in dump.read_text().splitlines():
        if not line:
            continue
        cls, var, val = line.split("|", 2)
        if cls == "GLOBAL":
            glob[var] = val
        elif var == "BEGIN":
            current = {}
            modules.append((cls, current))
        else:
            current[var] = val
    return [Module(c, v) for c, v in modules], glob


# ----------------------------------------------------------------------------
# The ninja file


class Ninja:
    def __init__(self):
        self.lines = []
        self.objects = {}

    def rule(self, name, command, **kw):
        self.lines.append(f"rule {name}")
        self.lines.append(f"  command = {command}")
        for k, v in kw.items():
            self.lines.append(f"  {k} = {v}")

    def build(self, outputs, rule, inputs, variables=None):
        esc = lambda p: str(p).replace("$", "$$").replace(" ", "$ ").replace(":", "$:")
        self.lines.append(f"build {' '.join(map(esc, outputs))}: {rule} {' '.join(map(esc, inputs))}")
        for k, v in (variables or {}).items():
            self.lines.append(f"  {k} = {v.replace('$', '$$')}")

    def text(self):
        return "\n".join(self.lines) + "\n"


def q(words):
    """A command line for ninja (which runs it through the shell): our own
    words quoted where needed, the makefiles' as they are."""
    return " ".join(w if isinstance(w, ShellWord) else
                    str(w) if re.match(r'^[-\w./=,+:@]*$', str(w)) else shlex.quote(str(w))
                    for w in words)


class Builder:
    def __init__(self, args, release, arch):
        self.args = args
        self.release = release
        self.arch = arch
        self.work = Path(args.work)
        self.src = self.work / "src"
        self.obj = self.work / "obj"
        self.n = Ninja()
        self.gas_dir = self.work / "gas"

    # -- compile flags -------------------------------------------------------

    def target_includes(self):
        a = self.arch
        return [d.format(arch=a.name, uapi=a.kernel_uapi) for d in self.release.c_includes]

    def project_includes(self):
        return [HERE / "include"]

    def compile_flags(self, module, source, lang, mode):
        a, r = self.arch, self.release
        flags = [f"--target={a.triple}"] + a.cflags
        if lang != "asm":
            flags += a.thumb if (mode == "thumb" and a.thumb) else a.arm
        else:
            flags += ["-marm"] if a.name == "arm" else []
        flags += [r.c_std if lang == "c" else r.cxx_std] if lang != "asm" else []
        # -fcommon: the era's GCC default, not clang's. -w: the release's
        # warnings under a compiler eight years younger are not ours to fix.
        # The SDK version: for our stand-in of android_filesystem_config.h.
        flags += ["-fcommon", "-w", "-Qunused-arguments",
                  f"-DPL904_PLATFORM_SDK_VERSION={r.sdk}"]
        if lang == "c++":
            flags += ["-fvisibility-inlines-hidden", "-fno-exceptions", "-fno-rtti"]
        local = module.words("LOCAL_CFLAGS", a)
        if lang == "c":
            local += module.words("LOCAL_CONLYFLAGS", a)
        elif lang == "c++":
            local += module.words("LOCAL_CPPFLAGS", a)
            local = [f for f in local if not re.match(r"^-std=(gnu|c)(89|90|99|11)$", f)]
        else:
            local += module.words("LOCAL_ASFLAGS", a) + ["-D__ASSEMBLY__"]
        local = [f for f in local if not DROPPED_FLAGS.match(f)]
        if lang != "asm" and NO_BUILTIN.match(Path(source).name):
            local.append("-fno-builtin")
        if lang != "asm" and Path(source).name in CHK_CALLERS:
            local += ["-include", HERE / "fixes" / "chk_declarations.h"]
        includes = []
        for d in module.words("LOCAL_C_INCLUDES", a) + [module.vars.get("LOCAL_PATH", ".")]:
            includes += ["-I", d]
        for d in self.project_includes() + self.target_includes():
            includes += ["-isystem", d]
        flags += local + includes
        if lang == "asm" and a.name in GNU_AS:
            flags += ["-fno-integrated-as", f"-B{self.gas_dir}/"]
        flags += ["-U_FORTIFY_SOURCE", "-D_FORTIFY_SOURCE=0"] if lang != "asm" else []
        return flags

    def compile(self, module, source):
        """Adds the object of one LOCAL_SRC_FILES entry; returns its path."""
        a = self.arch
        mode = module.words("LOCAL_ARM_MODE", a)
        mode = mode[0] if mode else "thumb"
        if source.endswith(".arm"):
            source, mode = source[:-4], "arm"
        ext = Path(source).suffix
        lang = {".c": "c", ".cpp": "c++", ".cc": "c++", ".S": "asm", ".s": "asm"}.get(ext)
        if lang is None:
            die(f"{module.name}: unknown source {source}")
        path = Path(module.vars["LOCAL_PATH"]) / source
        key = (module.cls, module.name, str(path))
        if key in self.n.objects:
            return self.n.objects[key]
        out = self.obj / module.cls.lower() / module.name / (str(path) + ".o")
        flags = self.compile_flags(module, source, lang, mode)
        self.n.build([out], "cxx" if lang == "c++" else "cc", [path],
                     variables={"flags": q(flags)})
        self.n.objects[key] = out
        return out

    # -- modules -------------------------------------------------------------

    def find(self, cls, name):
        for m in self.modules:
            if m.cls == cls and m.name == name:
                return m
        die(f"no {cls} module {name} in the makefiles")

    def objects_of(self, module):
        return [self.compile(module, s) for s in module.words("LOCAL_SRC_FILES", self.arch)]

    def static_library(self, name):
        """The archive of a static module: its objects and those of its whole
        static libraries, as the platform's build system makes it."""
        if name in self.archives:
            return self.archives[name]
        m = self.find("STATIC_LIBRARY", name)
        objs = self.objects_of(m)
        for w in m.words("LOCAL_WHOLE_STATIC_LIBRARIES", self.arch):
            self.static_library(w)
            objs = objs + self.archive_members[w]
        out = self.obj / "lib" / f"{name}.a"
        self.n.build([out], "ar", objs)
        self.archives[name] = out
        self.archive_members[name] = objs
        return out

    def crt_so(self):
        g, a, r = self.glob, self.arch, self.release
        begin = g[r.crt["begin"].format(arch=a.name)]
        end = r.crt["end"].format(arch=a.name)
        cflags = []
        for v in r.crt["cflags"]:
            cflags += g.get(v.format(arch=a.name), "").split()
        crt = Module("CRT", {"LOCAL_MODULE": "crt", "LOCAL_PATH": ".",
                             "LOCAL_ARM_MODE": "arm", "LOCAL_CFLAGS": " ".join(cflags),
                             "LOCAL_ASFLAGS": " ".join(cflags)})
        return self.compile(crt, begin), self.compile(crt, end)

    def link_shared(self, name, libgcc):
        a = self.arch
        m = self.find("SHARED_LIBRARY", name)
        objs = self.objects_of(m)
        whole = [self.static_library(w) for w in m.words("LOCAL_WHOLE_STATIC_LIBRARIES", a)]
        static = [self.static_library(s) for s in m.words("LOCAL_STATIC_LIBRARIES", a)]
        shared = [self.shared_out[s] for s in
                  m.words("LOCAL_SHARED_LIBRARIES", a) + m.words("LOCAL_SYSTEM_SHARED_LIBRARIES", a)]
        crtbegin, crtend = self.crt_so()
        no_crt = m.flag("LOCAL_NO_CRT", a)
        out = self.obj / "lib" / f"{name}.so"
        cmd = [f"--target={a.triple}", "-fuse-ld=lld", "-nostdlib", "-shared",
               f"-Wl,-soname,{name}.so", "-Wl,--gc-sections", "-Wl,-shared,-Bsymbolic"]
        cmd += [] if no_crt else [crtbegin]
        cmd += objs + ["-Wl,--whole-archive"] + whole + ["-Wl,--no-whole-archive"] + static
        cmd += shared + ["-o", out] + self.global_ldflags()
        cmd += m.words("LOCAL_LDFLAGS", a)
        if not m.flag("LOCAL_ALLOW_UNDEFINED_SYMBOLS", a):
            cmd += ["-Wl,--no-undefined"]
        cmd += [libgcc] + ([] if no_crt else [crtend])
        deps = objs + whole + static + shared + [libgcc] + ([] if no_crt else [crtbegin, crtend])
        self.n.build([out], "link", deps, variables={"flags": q(cmd)})
        self.shared_out[name] = out
        return out

    def global_ldflags(self):
        return self.arch.ldflags + ["-Wl,--hash-style=sysv", "-Wl,--no-dependent-libraries",
                                    "-Wl,--build-id=md5"]

    def link_linker(self, libgcc, static_support):
        """The dynamic linker: linked as the release's makefile does by hand
        (a static link of a shared object with -shared from its LDFLAGS,
        without crt files), then its symbols prefixed with __dl_."""
        a = self.arch
        m = self.find("LINKER", "linker")
        objs = self.objects_of(m)
        static = [self.static_library(s) for s in m.words("LOCAL_STATIC_LIBRARIES", a)]
        raw = self.obj / "bin" / f"{a.linker_name}.unprefixed"
        out = self.obj / "bin" / a.linker_name
        cmd = [f"--target={a.triple}", "-fuse-ld=lld", "-nostdlib", "-Bstatic",
               "-Wl,--gc-sections", "-o", raw] + self.global_ldflags()
        cmd += m.words("LOCAL_LDFLAGS", a) + self.release.linker_ldflags
        cmd += ["-Wl,-e,_start"] + objs + ["-Wl,--start-group"] + static
        cmd += [libgcc, static_support, "-Wl,--end-group"]
        self.n.build([raw], "link", objs + static + [libgcc, static_support],
                     variables={"flags": q(cmd)})
        self.n.build([out], "prefix", [raw])
        return out

    def static_program(self, name, sources, libgcc, static_support, start, extra_flags):
        """A program of ours linked statically against the release's libc.a,
        with the newer start files."""
        a = self.arch
        libc_a = self.static_library("libc")
        objs = []
        for s in sources:
            out = self.obj / "programs" / (Path(s).name + ".o")
            flags = [f"--target={a.triple}"] + a.cflags + (a.thumb or a.arm) + [
                "-std=c11", "-Wall", "-Wextra", "-Werror", "-U_FORTIFY_SOURCE"]
            for d in self.project_includes() + self.target_includes():
                flags += ["-isystem", self.src / d if not Path(d).is_absolute() else d]
            flags += extra_flags
            self.n.build([out], "cc", [s], variables={"flags": q(flags)})
            objs.append(out)
        out = self.obj / "programs" / name
        crtbegin, crtend = start
        cmd = [f"--target={a.triple}", "-fuse-ld=lld", "-nostdlib", "-static",
               "-Wl,--gc-sections", "-o", out] + self.global_ldflags()
        cmd += [crtbegin] + objs + ["-Wl,--start-group", libc_a, libgcc, static_support,
                                    "-Wl,--end-group", crtend]
        self.n.build([out], "link", objs + [libc_a, libgcc, static_support, crtbegin, crtend],
                     variables={"flags": q(cmd)})
        return out

    # -- the whole -----------------------------------------------------------

    def generate(self, libgcc, static_support, start):
        self.modules, self.glob = dump_modules(self.src, self.arch, self.release,
                                               self.work / "modules.txt")
        self.archives, self.archive_members, self.shared_out = {}, {}, {}
        n = self.n
        n.lines.append(f"builddir = {self.work}")
        n.rule("cc", f"{CLANG} -MD -MF $out.d $flags -c $in -o $out",
               depfile="$out.d", deps="gcc", description="CC $in")
        n.rule("cxx", f"{CLANGXX} -MD -MF $out.d $flags -c $in -o $out",
               depfile="$out.d", deps="gcc", description="CXX $in")
        n.rule("ar", f"rm -f $out && {LLVM_AR} crsD $out $in", description="AR $out")
        n.rule("link", f"{CLANG} $flags", description="LINK $out")
        n.rule("prefix", f"{LLVM_OBJCOPY} --prefix-symbols=__dl_ $in $out",
               description="PREFIX $out")
        outs = {}
        outs["libdl.so"] = self.link_shared("libdl", libgcc)
        outs["libc.so"] = self.link_shared("libc", libgcc)
        outs["libm.so"] = self.link_shared("libm", libgcc)
        outs["linker"] = self.link_linker(libgcc, static_support)
        outs["pl904-make-property-area"] = self.static_program(
            "pl904-make-property-area", [HERE / "make_property_area.c"],
            libgcc, static_support, start, [])
        (self.src / "build.ninja").write_text(n.text())
        return outs


# ----------------------------------------------------------------------------
# libgcc's place: compiler-rt's builtins and LLVM's libunwind


def cmake_list(text, name, lists):
    m = re.search(r"^set\(" + re.escape(name) + r"\b(.*?)^\)", text, re.S | re.M)
    if not m:
        die(f"compiler-rt: no {name} list")
    out = []
    for w in m.group(1).split():
        ref = re.match(r"^\$\{(\w+)\}$", w)
        out += lists[ref.group(1)] if ref else [w]
    return out


def runtime_from_source(llvm, arch, sysroot, work):
    """Builds compiler-rt's builtins and LLVM's libunwind for the target from
    the llvm-toolchain-14 source tree; returns the two archives."""
    builtins_dir = llvm / "compiler-rt" / "lib" / "builtins"
    unwind_dir = llvm / "libunwind"
    text = (builtins_dir / "CMakeLists.txt").read_text()
    lists = {}
    for name in ("GENERIC_SOURCES", "GENERIC_TF_SOURCES"):
        lists[name] = cmake_list(text, name, lists)
    if arch.name == "arm":
        sources = cmake_list(text, "arm_SOURCES", lists) + cmake_list(text, "arm_EABI_SOURCES", lists)
    else:
        sources = cmake_list(text, "aarch64_SOURCES", lists)
        sources = [s for s in sources if s != "cpu_model.c"]
    # filter_builtin_sources: an architecture's own file replaces the generic one.
    own = {Path(s).name.replace(".S", ".c") for s in sources if "/" in s}
    sources = [s for s in sources if "/" in s or s not in own]
    sources = [s for s in sources if s not in ("apple_versioning.c", "os_version_check.c",
                                               "trampoline_setup.c")]
    n = Ninja()
    n.lines.append(f"builddir = {work}")
    target = f"--target={arch.triple}{19 if arch.name == 'arm' else 21}"
    base = [target, f"--sysroot={sysroot}", "-D__ANDROID_UNAVAILABLE_SYMBOLS_ARE_WEAK__", "-O2", "-fPIC", "-fomit-frame-pointer",
            "-ffunction-sections", "-fdata-sections", "-funwind-tables", "-w"]
    if arch.name == "arm":
        base += ["-march=armv7-a", "-mfloat-abi=softfp", "-mfpu=neon", "-mthumb"]
    else:
        base += ["-mno-outline-atomics"]
    n.rule("cc", f"{CLANG} -MD -MF $out.d $flags -c $in -o $out", depfile="$out.d", deps="gcc")
    n.rule("cxx", f"{CLANGXX} -MD -MF $out.d $flags -c $in -o $out", depfile="$out.d", deps="gcc")
    n.rule("ar", f"rm -f $out && {LLVM_AR} crs $out $in")
    objs = []
    for s in sources:
        out = work / "builtins" / (s + ".o")
        n.build([out], "cc", [builtins_dir / s],
                variables={"flags": q(base + ["-std=c11", "-fno-builtin"])})
        objs.append(out)
    builtins = work / "libclang_rt.builtins.a"
    n.build([builtins], "ar", objs)
    uflags = base + ["-I", unwind_dir / "include", "-D_LIBUNWIND_IS_NATIVE_ONLY", "-DNDEBUG",
                     "-fno-exceptions", "-fno-rtti", "-nostdinc++", "-fstrict-aliasing"]
    uobjs = []
    for s, lang in (("libunwind.cpp", "cxx"), ("Unwind-EHABI.cpp", "cxx"),
                    ("UnwindLevel1.c", "cc"), ("UnwindLevel1-gcc-ext.c", "cc"),
                    ("UnwindRegistersRestore.S", "cc"), ("UnwindRegistersSave.S", "cc")):
        out = work / "unwind" / (s + ".o")
        std = ["-std=c++11"] if lang == "cxx" else (["-std=c99"] if s.endswith(".c") else [])
        n.build([out], lang, [unwind_dir / "src" / s], variables={"flags": q(uflags + std)})
        uobjs.append(out)
    unwind = work / "libunwind.a"
    n.build([unwind], "ar", uobjs)
    work.mkdir(parents=True, exist_ok=True)
    (work / "build.ninja").write_text(n.text())
    run_ninja(work, None)
    return builtins, unwind


def run_ninja(directory, jobs):
    cmd = ["ninja", "-C", str(directory)] + (["-j", str(jobs)] if jobs else [])
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        sys.stderr.write(r.stdout[-30000:])
        die(f"the build in {directory} failed")


def make_libgcc(builtins, unwind, extras, out):
    """One archive named libgcc.a, so that the makefiles'
    -Wl,--exclude-libs=libgcc.a hides what libdl.so takes from it, as it
    did with the era's libgcc.a."""
    tmp = out.with_suffix(".tmp")
    if tmp.exists():
        shutil.rmtree(tmp)
    tmp.mkdir(parents=True)
    members = []
    for i, a in enumerate([builtins, unwind]):
        d = tmp / str(i)
        d.mkdir()
        run([LLVM_AR, "x", str(Path(a).resolve())], cwd=d)
        # Prefix names: the two archives may hold members of the same name.
        for f in sorted(d.iterdir()):
            target = tmp / f"{i}_{f.name}"
            f.rename(target)
            members.append(target)
    if out.exists():
        out.unlink()
    run([LLVM_AR, "crs", str(out)] + [str(m) for m in members + extras])
    shutil.rmtree(tmp)


# ----------------------------------------------------------------------------


def unpack(archive, dest):
    with tarfile.open(archive) as t:
        for member in t.getmembers():
            if member.name.startswith("/") or ".." in member.name.split("/"):
                die(f"{archive}: unsafe member {member.name}")
        t.extractall(dest)


def composite_sysroot(base, uapi_asm, out):
    """OUT/usr/include: every entry of BASE/usr/include linked, but asm/
    from UAPI_ASM."""
    if out.exists():
        shutil.rmtree(out)
    inc = out / "usr" / "include"
    inc.mkdir(parents=True)
    for entry in sorted((base / "usr" / "include").iterdir()):
        if entry.name != "asm":
            (inc / entry.name).symlink_to(entry)
    (inc / "asm").symlink_to(uapi_asm / "asm")
    return out


def start_files(args, arch, work):
    """crtbegin.o and crtend.o for programs, from the newer start files
    (4.4's crtbegin.c finds argc and argv by GCC's frame layout)."""
    d = work / "start"
    if d.exists():
        shutil.rmtree(d)
    d.mkdir(parents=True)
    unpack(Path(args.archives) / START_FILES_ARCHIVE, d)
    common = d / "bionic" / "libc" / "arch-common" / "bionic"
    # crtbegin.c includes "../../bionic/libc_init_common.h": the interface of
    # __libc_init, which the archive does not hold.
    # The device toolchain's stand-ins (scripts/android-toolchain) serve here too.
    crt_headers = REPO / "cmake" / "android-crt"
    (d / "bionic" / "libc" / "bionic").mkdir(parents=True, exist_ok=True)
    shutil.copy(crt_headers / "bionic" / "libc_init_common.h", d / "bionic" / "libc" / "bionic")
    api = 19 if arch.name == "arm" else 21
    flags = [f"--target={arch.triple}{api}", f"--sysroot={args.sysroot}", "-O2", "-fPIC",
             "-Wall", "-Wextra", "-Werror"] + ([] if arch.name != "arm" else
                                              ["-march=armv7-a", "-mfloat-abi=softfp", "-mfpu=neon"])
    flags += ["-I", str(crt_headers)]
    begin, end = d / "crtbegin.o", d / "crtend.o"
    run([CLANG] + flags + ["-c", str(common / "crtbegin.c"), "-o", str(begin)])
    run([CLANG] + flags + ["-c", str(common / "crtend.S"), "-o", str(end)])
    return begin, end


def install_root(root, work, arch, outs, extra_libs=(), files=None):
    """ROOT made afresh from the build's outputs (OUTS: the libraries, the
    linker, the property tool; EXTRA_LIBS more libraries of OUTS; FILES
    {path in the root: text} besides), then checked, and its default
    property area made by the tool."""
    if root.exists():
        shutil.rmtree(root)
    (root / "system" / "bin").mkdir(parents=True)
    (root / "system" / arch.lib_dir).mkdir(parents=True)
    (root / "dev").mkdir()
    for lib in ("libc.so", "libm.so", "libdl.so") + tuple(extra_libs):
        shutil.copy(outs[lib], root / "system" / arch.lib_dir / lib)
    shutil.copy(outs["linker"], root / "system" / "bin" / arch.linker_name)
    tool = root / "system" / "bin" / "pl904-make-property-area"
    shutil.copy(outs["pl904-make-property-area"], tool)
    for path, text in (files or {}).items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(text)
    # Readable by every user (tests run programs as other users too),
    # whatever the creation mask.
    for p in [root.parent, root] + list(root.rglob("*")):
        os.chmod(p, 0o755 if p.is_dir() or p.parent.name == "bin" else 0o644)

    # The checks: no call cycles among the memory functions (before anything
    # runs: such a cycle hangs the program), the exports.
    check = [sys.executable, str(HERE / "check_runtime.py")]
    run(check + ["cycles", str(root)])
    run(check + ["exports", str(root), "--out", str(work / "exports")], stdout=subprocess.DEVNULL)

    # The default property area: bionic's own code, run as the platform's
    # init does, through the tool; no ro.product.model in it.
    area = root / "dev" / "__properties__"
    qemu = shutil.which(arch.qemu) or die(f"no {arch.qemu}")
    run([qemu, "-L", str(root), str(tool), str(area.resolve())], timeout=60)
    if not area.is_file():
        die(f"the property tool made no {area}")


def build(args):
    release = RELEASES[args.release]
    if args.arch not in release.arches:
        die(f"release {release.name} has no {args.arch} here (have: {', '.join(release.arches)})")
    arch = ARCHES[args.arch]
    if os.geteuid() != 0:
        die("run as root: the C library accepts only a property area that root owns")
    root, work = Path(args.root), Path(args.work)
    archive = Path(args.archives) / release.archive
    if not archive.is_file():
        die(f"no {archive} (set PL904_BIONIC_DIR to the directory of the bionic archives)")
    inputs = [archive, Path(args.archives) / START_FILES_ARCHIVE] + description_files()
    inputs += [Path(p) for p in (args.builtins, args.unwind) if p]
    # What the root depends on: the inputs' contents, the compiler, the
    # headers, and the arguments that change what is built (not --jobs).
    compiler = subprocess.run([CLANG, "--version"], capture_output=True, text=True).stdout
    headers = sorted(p for p in Path(args.sysroot).rglob("*") if p.is_file())
    settings = sorted((k, v) for k, v in vars(args).items() if k != "jobs")
    key = "\n".join([file_digest(inputs), file_digest(headers), compiler, repr(settings)])
    stamp = work / "stamp"
    if stamp.is_file() and stamp.read_text() == key and (root / "system").is_dir():
        print(root)
        return
    if stamp.exists():
        stamp.unlink()

    # The release's tree, unpacked afresh. Its files keep the archive's
    # times, so objects of another archive's files are not reused.
    src = work / "src"
    if src.exists():
        shutil.rmtree(src)
    src.mkdir(parents=True)
    unpack(archive, src)
    tree_stamp = work / "obj.archive"
    tree_key = file_digest([archive])
    if not tree_stamp.is_file() or tree_stamp.read_text() != tree_key:
        shutil.rmtree(work / "obj", ignore_errors=True)
        for f in (".ninja_log", ".ninja_deps"):
            (work / f).unlink(missing_ok=True)
        tree_stamp.write_text(tree_key)

    gas = work / "gas"
    gas.mkdir(parents=True, exist_ok=True)
    for name in ("as", f"{arch.triple}-as") if arch.name in GNU_AS else ():
        link = gas / name
        if link.is_symlink() or link.exists():
            link.unlink()
        link.symlink_to(shutil.which(GNU_AS[arch.name]) or die(f"no {GNU_AS[arch.name]}"))

    # The headers of programs and of libgcc's place: Android's C library
    # headers, for 64-bit ARM with the release's own arm64 kernel headers
    # in place of the sysroot's 32-bit asm/.
    sysroot = Path(args.sysroot)
    if arch.name != "arm":
        sysroot = composite_sysroot(Path(args.sysroot), src / "bionic/libc/kernel/uapi" / arch.kernel_uapi,
                                    work / "sysroot")
    args.sysroot = str(sysroot)

    # libgcc's place.
    if args.builtins and args.unwind:
        builtins, unwind = Path(args.builtins), Path(args.unwind)
    elif args.llvm_source:
        with Lock(Path(args.toolchain_work).with_suffix(".lock")):
            builtins, unwind = runtime_from_source(Path(args.llvm_source), arch, args.sysroot,
                                                   Path(args.toolchain_work))
    else:
        die("no compiler-rt builtins and libunwind for the target: set PL904_ANDROID_BUILTINS "
            "and PL904_ANDROID_UNWIND, or PL904_LLVM_SOURCE_DIR to an unpacked "
            "llvm-toolchain-14 source tree")
    extras_dir = work / "extras"
    extras_dir.mkdir(parents=True, exist_ok=True)
    extras = []
    for src_name in ("popcount_tab.c",):
        out = extras_dir / (src_name + ".o")
        run([CLANG, f"--target={arch.triple}", "-O2", "-fPIC", "-Wall", "-Wextra", "-Werror"]
            + (["-march=armv7-a", "-mfloat-abi=softfp", "-mfpu=neon"] if arch.name == "arm" else [])
            + ["-c", str(HERE / "libgcc" / src_name), "-o", str(out)])
        extras.append(out)
    libgcc = work / "libgcc" / "libgcc.a"
    libgcc.parent.mkdir(parents=True, exist_ok=True)
    make_libgcc(builtins, unwind, extras, libgcc)
    static_support = extras_dir / "static_unwind_support.o"
    run([CLANG, f"--target={arch.triple}", "-O2", "-fPIC", "-Wall", "-Wextra", "-Werror",
         "-isystem", str(src / "bionic/libc/include"),
         "-isystem", str(src / f"bionic/libc/arch-{arch.name}/include")]
        + (["-isystem", str(src / "bionic/libc/kernel/common"),
            "-isystem", str(src / f"bionic/libc/kernel/arch-{arch.name}")]
           if release.name == "4.4" else
           ["-isystem", str(src / "bionic/libc/kernel/uapi"),
            "-isystem", str(src / f"bionic/libc/kernel/uapi/{arch.kernel_uapi}")])
        + (["-march=armv7-a", "-mfloat-abi=softfp", "-mfpu=neon"] if arch.name == "arm" else
           ["-mno-outline-atomics"])
        + ["-c", str(HERE / "libgcc" / "static_unwind_support.c"), "-o", str(static_support)])
    static_support_a = extras_dir / "libstatic_unwind_support.a"
    if static_support_a.exists():
        static_support_a.unlink()
    run([LLVM_AR, "crs", str(static_support_a), str(static_support)])
    static_support = static_support_a

    start = start_files(args, arch, work)
    builder = Builder(args, release, arch)
    outs = builder.generate(libgcc, static_support, start)
    log(f"building {release.name} for {arch.name} in {work}")
    run_ninja(src, args.jobs)

    install_root(root, work, arch, outs)
    stamp.write_text(key)
    print(root)


def blueprint_releases():
    """The build of the releases described by Android.bp files (10, 14):
    android/runtime/blueprint_build.py, which reuses this file's machinery."""
    sys.path.insert(0, str(REPO / "android" / "runtime"))
    import blueprint_build
    return blueprint_build


def main():
    later = blueprint_releases()
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="command", required=True)
    b = sub.add_parser("build")
    b.add_argument("--release", required=True, choices=sorted(RELEASES) + sorted(later.RELEASES))
    b.add_argument("--arch", default="arm", choices=sorted(ARCHES))
    b.add_argument("--archives", required=True)
    b.add_argument("--root", required=True)
    b.add_argument("--work", required=True)
    b.add_argument("--sysroot", required=True)
    b.add_argument("--builtins")
    b.add_argument("--unwind")
    b.add_argument("--llvm-source")
    b.add_argument("--toolchain-work")
    b.add_argument("--jobs", type=int)
    args = p.parse_args()
    for k in ("archives", "root", "work", "sysroot", "builtins", "unwind", "llvm_source",
              "toolchain_work"):
        if getattr(args, k):
            setattr(args, k, os.path.abspath(getattr(args, k)))
    if args.command == "build":
        with Lock(Path(args.work).with_suffix(".lock")):
            (later.build if args.release in later.RELEASES else build)(args)


if __name__ == "__main__":
    main()
