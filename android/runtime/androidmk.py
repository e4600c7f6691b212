#!/usr/bin/python3
"""The releases whose build is described by Android.mk files (4.4, 5.1):
GNU make evaluates the release's own libc/, libm/, libdl/ and
linker/Android.mk with the few stand-ins of the platform's build system in
androidmk/ and writes every module down with all of its LOCAL_ variables;
generate() turns that record into a ninja file that builds libc.so, libm.so,
libdl.so, the dynamic linker and the property tool, adding what the
platform's build system added (the target's global flags, its include
directories, the start and end objects of shared libraries, the link
commands) and the changes the machine's clang and lld need
(Builder.compile_flags(); what each release needs beyond its row is
release_builds.py's). build.py does the rest.
"""

import re
from pathlib import Path

import machinery
import release_builds
import wing
from machinery import ShellWord, quote as q
from wing import die

HERE = Path(__file__).resolve().parent
# The files of ours the build reads: the stand-ins of the platform's build
# system, the headers the release's sources are compiled with, the
# property tool's source (build.py records them in the root's stamp).
STAND_INS = HERE / "androidmk"
INCLUDE = HERE / "include"
FIXES = HERE / "fixes"
PROPERTY_TOOL = HERE / "make_property_area.c"
FILES = (STAND_INS, INCLUDE, FIXES, PROPERTY_TOOL)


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


def dump_modules(src, arch, release, api, dump):
    """The modules of the release's makefiles, and the global variables
    named in PL904_GLOBALS."""
    make_vars = {
        "TARGET_ARCH": arch.name,
        "TARGET_ARCH_VARIANT": arch.variant,
        "TARGET_CPU_VARIANT": "generic",
        "TARGET_CPU_SMP": "true",
        "TARGET_BUILD_VARIANT": "user",
        "PLATFORM_SDK_VERSION": str(api),
        "PL904_DUMP": str(dump),
    }
    make_vars.update(release.make_vars)
    globals_ = [release.crt["begin"].format(arch=arch.name)]
    globals_ += [v.format(arch=arch.name) for v in release.crt["cflags"]]
    make_vars["PL904_GLOBALS"] = " ".join(globals_)
    cmd = ["make", "-r", "-R", "-s", "-f", str(STAND_INS / "main.mk")]
    cmd += [f"{k}={v}" for k, v in make_vars.items()]
    machinery.run(cmd, cwd=src)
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


class Builder:
    """The ninja file of one makefile release for one architecture: SRC is
    the release's tree (read only), WORK where the objects go."""

    root_files = {}     # nothing in the root but what build.py puts there

    def __init__(self, row, arch, src, work):
        self.release = release_builds.BUILDS[row.name]
        self.api = row.api
        self.arch = arch
        self.work = Path(work)
        self.src = Path(src)
        self.obj = self.work / "obj"
        self.n = machinery.Ninja(self.work)
        self.gas_dir = self.work / "gas"

    # -- compile flags -------------------------------------------------------

    def target_includes(self):
        a = self.arch
        return [d.format(arch=a.name, uapi=a.kernel_uapi) for d in self.release.c_includes]

    def project_includes(self):
        return [INCLUDE]

    def compile_flags(self, module, source, lang, mode):
        a, r = self.arch, self.release
        flags = [f"--target={a.target}"] + a.cflags
        if lang != "asm":
            flags += a.thumb if (mode == "thumb" and a.thumb) else a.arm
        else:
            flags += ["-marm"] if a.name == "arm" else []
        flags += [r.c_std if lang == "c" else r.cxx_std] if lang != "asm" else []
        # -fcommon: the era's GCC default, not clang's. -w: the release's
        # warnings under a compiler eight years younger are not ours to fix.
        # The SDK version: for our stand-in of android_filesystem_config.h.
        flags += ["-fcommon", "-w", "-Qunused-arguments",
                  f"-DPL904_PLATFORM_SDK_VERSION={self.api}"]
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
            local += ["-include", FIXES / "chk_declarations.h"]
        includes = []
        for d in module.words("LOCAL_C_INCLUDES", a) + [module.vars.get("LOCAL_PATH", ".")]:
            includes += ["-I", d]
        for d in self.project_includes() + self.target_includes():
            includes += ["-isystem", d]
        flags += local + includes
        if lang == "asm":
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
        cmd = [f"--target={a.target}", "-fuse-ld=lld", "-nostdlib", "-shared",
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
        cmd = [f"--target={a.target}", "-fuse-ld=lld", "-nostdlib", "-Bstatic",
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
            flags = [f"--target={a.target}"] + a.cflags + (a.thumb or a.arm) + [
                "-std=c11", "-Wall", "-Wextra", "-Werror", "-U_FORTIFY_SOURCE"]
            for d in self.project_includes() + self.target_includes():
                flags += ["-isystem", self.src / d if not Path(d).is_absolute() else d]
            flags += extra_flags
            self.n.build([out], "cc", [s], variables={"flags": q(flags)})
            objs.append(out)
        out = self.obj / "programs" / name
        crtbegin, crtend = start
        cmd = [f"--target={a.target}", "-fuse-ld=lld", "-nostdlib", "-static",
               "-Wl,--gc-sections", "-o", out] + self.global_ldflags()
        cmd += [crtbegin] + objs + ["-Wl,--start-group", libc_a, libgcc, static_support,
                                    "-Wl,--end-group", crtend]
        self.n.build([out], "link", objs + [libc_a, libgcc, static_support, crtbegin, crtend],
                     variables={"flags": q(cmd)})
        return out

    # -- the whole -----------------------------------------------------------

    def generate(self, libgcc, static_support, start):
        self.modules, self.glob = dump_modules(self.src, self.arch, self.release, self.api,
                                               self.work / "modules.txt")
        self.archives, self.archive_members, self.shared_out = {}, {}, {}
        n = self.n
        n.compile_rules()
        n.rule("link", f"{wing.LLVM.clang} $flags", description="LINK $out")
        n.rule("prefix", f"{wing.LLVM.objcopy} --prefix-symbols=__dl_ $in $out",
               description="PREFIX $out")
        outs = {}
        outs["libdl.so"] = self.link_shared("libdl", libgcc)
        outs["libc.so"] = self.link_shared("libc", libgcc)
        outs["libm.so"] = self.link_shared("libm", libgcc)
        outs["linker"] = self.link_linker(libgcc, static_support)
        outs["pl904-make-property-area"] = self.static_program(
            "pl904-make-property-area", [PROPERTY_TOOL],
            libgcc, static_support, start, [])
        n.write(self.work / "build.ninja")
        return outs
