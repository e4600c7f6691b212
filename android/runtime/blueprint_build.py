"""The releases whose build is described by Android.bp files (Blueprint):
Android 10, 14 and 15 (the `blueprint` reader of android/releases.tsv), for
32-bit and 64-bit ARM.

What is built, from which sources and with which flags is read from the
releases' own Android.bp files (blueprint_parser.py reads them,
blueprint_evaluator.py evaluates them). This module adds what the
platform's build system (Soong) adds: the global flags of a device build,
the include directories every module sees, the start and end objects of
shared libraries, the link commands and the genrules it runs itself; and
what the source set lacks, as Blueprint modules of our own in overlay/ (a
module there is used only where the tree has none of that name); what each
release needs beyond that is its entry in release_builds.py. build.py
does the rest, as for every release: libgcc's place (compiler-rt's builtins
and LLVM's libunwind, android/parts.py), running ninja, the root, its checks.

The outside inputs and their stand-ins (named again in android/README.md,
and in each build's log):

- zlib, fmtlib and (14, 15) scudo and GWP-ASan are the Debian source
  packages of the release's entry in release_builds.py, built with our
  descriptions (overlay/external/zlib, fmtlib, scudo, gwp_asan); 15's
  GWP-ASan is its own (in the source set);
- what else of a source set stands in for the release's own (14's libbase,
  an Android 13 commit) is in the notes of its entry there;
- libc++ (the linker's libc++_static and libc++demangle) is the device
  toolchain's (android/toolchain.py: in std::__ndk1);
- the builtins and libunwind (libclang_rt.builtins-exported, libunwind,
  libunwind-exported) are parts.py's build of them, default visibility;
- the linker's debuggerd crash handler is a no-op (overlay/pl904/src);
- a static link's dladdr (and 32-bit ARM's dl_unwind_find_exidx), which LLVM's
  libunwind asks of libdl, are libgcc/static_unwind_support.c;
- generated_android_ids.h is made by aid_header.py from libcutils'
  android_filesystem_config.h (the platform's generator is not in the tree);
- libc++_static_noexcept and libc++demangle_noexcept (15's linker) are the
  same libc++ and libc++abi as libc++_static and libc++demangle.
"""

import re
import shlex
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
sys.path.insert(0, str(HERE))

import blueprint_evaluator as evaluator  # noqa: E402
import blueprint_parser as parser  # noqa: E402
import fetch  # noqa: E402
import machinery  # noqa: E402
import parts  # noqa: E402
import release_builds  # noqa: E402
import toolchain  # noqa: E402
import wing  # noqa: E402
from machinery import quote as q  # noqa: E402
from wing import die  # noqa: E402

OVERLAY = HERE / "overlay"
AID_HEADER = HERE / "aid_header.py"
PROPERTY_TOOL = HERE / "make_property_area.c"
# The files of ours the build reads besides the wing's modules (build.py
# records them in the root's stamp).
FILES = (OVERLAY, AID_HEADER, PROPERTY_TOOL)


# The global flags of Soong's device build (build/soong/cc/config: global.go,
# clang.go, arm_device.go, arm64_device.go), without what only selects
# warnings: every module gets them before its own.
COMMON_CFLAGS = [
    "-DANDROID", "-fmessage-length=0", "-W", "-Wall", "-Wno-unused", "-Winit-self",
    "-Wpointer-arith", "-no-canonical-prefixes", "-DNDEBUG", "-UDEBUG", "-fno-exceptions",
    "-Wno-multichar", "-O2", "-fno-strict-aliasing",
    "-ffunction-sections", "-fdata-sections", "-fno-short-enums", "-funwind-tables",
    "-fstack-protector-strong", "-Wa,--noexecstack", "-D_FORTIFY_SOURCE=2",
    "-nostdlibinc", "-fPIC",
]
# Besides the ABI's architecture flags (android/abis.tsv).
ARCH_CFLAGS = {
    "arm": ["-fomit-frame-pointer"],
    "arm64": ["-march=armv8-a", "-mno-outline-atomics"],
}
# The instruction set of 32-bit ARM objects: Thumb unless a module says arm.
INSTRUCTION_SET = {"thumb": ["-mthumb", "-Os"], "arm": ["-marm", "-fstrict-aliasing"]}
CPPFLAGS = ["-fvisibility-inlines-hidden"]
COMMON_LDFLAGS = [
    "-Wl,-z,noexecstack", "-Wl,-z,relro", "-Wl,-z,now", "-Wl,--build-id=md5",
    "-Wl,--warn-shared-textrel", "-Wl,--exclude-libs,libgcc.a",
    "-Wl,--exclude-libs,libgcc_stripped.a", "-Wl,--icf=safe", "-Wl,--hash-style=gnu",
    "-Wl,--no-dependent-libraries",
]
ARCH_LDFLAGS = {
    "arm": ["-Wl,-m,armelf", "-Wl,--fix-cortex-a8"],
    "arm64": ["-Wl,-m,aarch64linux", "-Wl,--fix-cortex-a53-843419"],
}
# Directories every module's compilation sees after its own
# (CommonGlobalIncludes), where they exist.
GLOBAL_INCLUDES = ["system/core/include", "system/logging/liblog/include"]

# Flags of the files that clang 14 does not take, or that would turn the
# release's warnings into errors (-w is given instead: warnings of the
# release's sources under another compiler are not ours to fix).
DROPPED = re.compile(r"^(-Werror(=.*)?|-Wframe-larger-than=.*|-Wno-error=.*|-fno-sanitize.*"
                     r"|-fsanitize.*|-Wthread-safety.*)$")
# Options whose argument a Blueprint string may hold after a space.
SPLIT = re.compile(r"^(-include|-isystem|-I|-imacros|-Xclang|-mllvm)\s+(\S+)$")

# The genrule tools the build runs itself, in place of the platform's where
# the tree's is missing, by the name of a genrule's tool file or tool module
# (14's fs_config_generator.py is a link into the build system's own tree;
# 15 names the build system's python_binary_host fs_config_generator).
TOOL_STANDINS = {"fs_config_generator.py": HERE / "aid_header.py",
                 "fs_config_generator": HERE / "aid_header.py"}

# Modules of the tree that the overlay's module of the same name replaces,
# and why.
REPLACED = {
    "libdebuggerd_handler_fallback": "the crash handler needs debuggerd's unwinder, libdexfile "
                                     "and liblzma, which are not here; no crash report is wanted",
}


def shell_words(flags):
    """A module's flags as the compiler's arguments: each string one
    argument (its quotes kept: -DTZDIR=\"/system/...\"), but an option and
    its argument written as one string split in two."""
    out = []
    for f in flags:
        m = SPLIT.match(f)
        out += [m.group(1), m.group(2)] if m else [f]
    return out


class Builder:
    """The ninja file of one release for one architecture (build.py's
    reader interface: target_includes(), generate(), root_files)."""

    def __init__(self, row, target, src, work):
        self.row = row
        self.release = release_builds.BUILDS[row.name]
        self.arch = target
        self.work = work
        self.obj = work / "obj"
        self.gen = work / "gen"
        # The set's tree lies under one directory (android-10/...).
        self.top = fetch.set_rows(row.sources, fetch.read_manifest())[0]["prefix"].split("/")[0]
        self.fetched = src
        self.src = work / "src"
        self.root_files = self.release.root_files

    def target_includes(self):
        """The C library's headers, relative to the source set, for what
        build.py compiles itself."""
        return [f"{self.top}/{d}" for d in self.bionic_headers()[:3]] + \
            [f"{self.top}/bionic/libc/kernel/android/uapi"]

    def make_tree(self):
        """The tree the build reads: the source set's, with the Debian
        source packages where the platform keeps those projects and the
        overlay's sources (pl904/, with runtime/: this directory), as links."""
        place = _place
        machinery.run(["rm", "-rf", self.src])
        tree = self.fetched / self.top
        externals = {there.split("/")[1] for pkg in self.release.packages for _, there in pkg.places}
        for entry in sorted(tree.iterdir()):
            if entry.name != "external":
                place(self.src / entry.name, entry)
        for entry in sorted((tree / "external").iterdir()) if (tree / "external").is_dir() else ():
            if entry.name not in externals:
                place(self.src / "external" / entry.name, entry)
        for pkg in self.release.packages:
            unpacked = machinery.debian_source(pkg.package, pkg.version, [p for p, _ in pkg.places if p],
                                               wing.BUILD / "sources" / pkg.dest_name)
            for inside, there in pkg.places:
                place(self.src / there, unpacked / inside if inside else unpacked)
        mine = self.src / "pl904"
        mine.mkdir(parents=True)
        for entry in sorted((OVERLAY / "pl904").iterdir()):
            place(mine / entry.name, entry)
        place(mine / "runtime", HERE)

    def load(self):
        arch = self.arch
        config = evaluator.Config(
            arch.name, arch.variant, "generic", ["neon"] if arch.name == "arm" else [],
            dict(self.release.product_variables, platform_sdk_version=self.row.api))
        tree = [m for m in parser.read_tree(self.src, ["bionic", "system", "external"])
                if m.name not in REPLACED]
        names = {m.name for m in tree}
        overlay = parser.read_tree(OVERLAY)
        # The overlay's modules stand in only for what the tree lacks.
        self.overlay = {m.name for m in overlay if m.name not in names}
        self.used, self.used_prebuilt = set(), set()
        tree += [m for m in overlay if m.name not in names]
        self.tree = evaluator.Tree(self.src, tree, config)
        # Every look-up of a module (a library, a defaults, a filegroup):
        # which of the overlay's the build used.
        find = self.tree.find

        def find_and_record(name, types=None):
            if name in self.overlay:
                self.used.add(name)
            return find(name, types)
        self.tree.find = find_and_record
        self.n = machinery.Ninja(self.work)
        self.objects = {}
        self.archives = {}
        self.members = {}
        self.genrules = {}
        self.shared = {}
        self.cc_objects = {}
        # What the platform takes from its toolchain's prebuilts.
        abi = arch.abi
        builtins, unwind = parts.runtime_libraries(abi, hidden=False)
        cxx = toolchain.toolchain(abi)
        lib = cxx / "sysroot" / "usr" / "lib" / abi.triple
        self.prebuilt = {
            "libc++_static": [lib / "libc++_static.a", lib / "libc++abi.a"],
            "libc++demangle": [lib / "libc++abi.a"],
            # 15's linker names libc++ built without exceptions (the
            # platform's keeps the exception globals in ELF TLS, which the
            # linker cannot have); LLVM 14's libc++abi keeps them through
            # pthread keys (the linker has no PT_TLS), so the one build serves.
            "libc++_static_noexcept": [lib / "libc++_static.a", lib / "libc++abi.a"],
            "libc++demangle_noexcept": [lib / "libc++abi.a"],
            "libunwind": [unwind],
            "libunwind-exported": [unwind],
            "libclang_rt.builtins-exported": [builtins],
        }
        self.libcxx_include = cxx / "include" / "c++" / "v1"

    # -- properties ----------------------------------------------------------

    def module(self, name):
        return self.tree.find(name, evaluator.CC_TYPES)

    def standins(self):
        """The modules of the overlay and the prebuilt ones the build used."""
        return sorted(self.used | {n for n in self.prebuilt if n in self.used_prebuilt})

    def props(self, name, variant):
        m = self.module(name)
        v = variant if m.type == "cc_library" else None
        return m, self.tree.properties(m, v)

    def uses_libcxx(self, props):
        return props.get("stl", "") != "none" or any(
            lib in props.get("static_libs", []) for lib in ("libc++_static", "libc++_static_noexcept"))

    def exported(self, name, variant, seen=None):
        """The include directories (tree-relative) module NAME exports,
        with those it re-exports from its dependencies."""
        seen = set() if seen is None else seen
        if (name, variant) in seen:
            return []
        seen.add((name, variant))
        if name in self.prebuilt:
            return []
        m, p = self.props(name, variant)
        out = [evaluator.join(m.dir, d) for d in
               p.get("export_include_dirs", []) + p.get("export_system_include_dirs", [])]
        for key, lists, v in (("export_header_lib_headers", ["header_libs"], None),
                              ("export_static_lib_headers", ["static_libs", "whole_static_libs"],
                               "static"),
                              ("export_shared_lib_headers", ["shared_libs"], "shared")):
            for dep in p.get(key, []):
                if any(dep in p.get(l, []) for l in lists):
                    out += self.exported(dep, v, seen)
        # A library holds its whole static libraries, and exports their
        # headers with its own.
        for dep in p.get("whole_static_libs", []):
            out += self.exported(dep, "static", seen)
        for g in p.get("export_generated_headers", []):
            out.append(self.genrule_dir(g))
        return out

    # -- genrules ------------------------------------------------------------

    def genrule_dir(self, name):
        return str(self.gen / name)

    def genrule(self, name):
        """The outputs of genrule NAME, made by a ninja edge."""
        if name in self.genrules:
            return self.genrules[name]
        g = self.tree.find(name, {"genrule", "cc_genrule"})
        props = evaluator.squash(g.props, self.tree.config)
        outs = [self.gen / name / o for o in props["out"]]
        ins = [self.path(s) for s in self.tree.expand_sources(g, props.get("srcs", []))]
        tools = {}
        for t in props.get("tools", []):
            if t in TOOL_STANDINS and not self.tree.has(t, {"python_binary_host"}):
                tools[t] = ["/usr/bin/python3", str(TOOL_STANDINS[t])]
                continue
            tool = self.tree.find(t, {"python_binary_host"})
            tp = evaluator.squash(tool.props, self.tree.config)
            main = tp.get("main") or tp["srcs"][0]
            tools[t] = ["/usr/bin/python3", str(self.src / evaluator.join(tool.dir, main))]
        for t in props.get("tool_files", []):
            for f in self.tree.expand_sources(g, [t]):
                path = TOOL_STANDINS.get(Path(f).name, self.src / f)
                cmd = ["/usr/bin/python3", str(path)] if str(path).endswith(".py") else [str(path)]
                tools[t] = cmd
                tools[t.lstrip(":")] = cmd
                tools[Path(f).name] = cmd
        cmd = props["cmd"]

        def location(m):
            key = m.group(1).strip()
            if key not in tools:
                die(f"genrule {name}: no tool {key}")
            return " ".join(shlex.quote(w) for w in tools[key])
        cmd = re.sub(r"\$\(location ([^)]*)\)", location, cmd)
        cmd = cmd.replace("$(in)", " ".join(shlex.quote(str(i)) for i in ins))
        cmd = cmd.replace("$(out)", " ".join(shlex.quote(str(o)) for o in outs))
        cmd = cmd.replace("$(genDir)", shlex.quote(str(self.gen / name)))
        if "$(" in cmd:
            die(f"genrule {name}: cannot run {props['cmd']!r}")
        self.n.build(outs, "genrule", ins, variables={"cmd": f"mkdir -p {self.gen / name} && {cmd}"})
        self.genrules[name] = outs
        return outs

    def path(self, item):
        if isinstance(item, evaluator.Generated):
            for o in self.genrule(item.module):
                if o.name == item.out:
                    return o
            die(f"genrule {item.module} has no output {item.out}")
        return self.src / item

    # -- compiling -----------------------------------------------------------

    def module_flags(self, m, p):
        """The flags of every source of module M (properties P), by language."""
        a, r = self.arch, self.release
        libcxx = self.uses_libcxx(p)
        # libc++'s headers go by the API level (__ANDROID_API__, which
        # clang takes from the triple, and __builtin_available): the
        # release's own for its users, as for the platform's modules.
        triple = f"{a.target}{self.row.api}" if libcxx else a.target
        glob = [f"--target={triple}"] + COMMON_CFLAGS + a.abi.arch_flags + ARCH_CFLAGS[a.name] + r.cflags
        if r.tls == "elf":
            glob.append("-fno-emulated-tls")
        if a.name == "arm":
            glob += INSTRUCTION_SET[p.get("instruction_set", "thumb")]
        includes = []
        for d in p.get("local_include_dirs", []):
            includes += ["-I", self.src / evaluator.join(m.dir, d)]
        for d in p.get("include_dirs", []):
            includes += ["-I", self.src / d]
        includes += ["-I", self.src / m.dir]
        for d in p.get("export_include_dirs", []):
            includes += ["-I", self.src / evaluator.join(m.dir, d)]
        deps = []
        for key, v in (("header_libs", None), ("static_libs", "static"),
                       ("whole_static_libs", "static"), ("shared_libs", "shared")):
            for dep in p.get(key, []):
                deps += self.exported(dep, v)
        for g in p.get("generated_headers", []):
            self.genrule(g)
            deps.append(self.genrule_dir(g))
        seen = set()
        for d in deps:
            if d not in seen:
                seen.add(d)
                includes += ["-I", self.src / d if not Path(d).is_absolute() else d]
        for d in GLOBAL_INCLUDES:
            if (self.src / d).is_dir():
                includes += ["-I", self.src / d]
        system = []
        if libcxx:
            system += ["-isystem", self.libcxx_include, "-isystem", self.src / "pl904/src/libcxx"]
        for d in self.bionic_headers():
            system += ["-isystem", self.src / d]
        own = [f for f in shell_words(p.get("cflags", [])) if not DROPPED.match(f)]
        c = own + [f for f in shell_words(p.get("conlyflags", [])) if not DROPPED.match(f)]
        cpp = own + [f for f in shell_words(p.get("cppflags", [])) if not DROPPED.match(f)]
        asm = [f for f in shell_words(p.get("asflags", [])) if not DROPPED.match(f)]
        extra = ["-w", "-Qunused-arguments"]
        c_std = {"experimental": "gnu11"}.get(p.get("c_std", "gnu99"), p.get("c_std", "gnu99"))
        std_c = [] if any(f.startswith("-std=") for f in c) else [f"-std={c_std}"]
        cpp_std = p.get("cpp_std", r.cpp_std)
        cpp_std = {"experimental": "gnu++2a"}.get(cpp_std, cpp_std)
        std_cpp = [] if any(f.startswith("-std=") for f in cpp) else [f"-std={cpp_std}"]
        cxx = CPPFLAGS + ["-fno-rtti"] if not p.get("rtti") else CPPFLAGS
        if libcxx:
            cxx = cxx + ["-D_USING_LIBCXX"]
        return {
            "c": glob + std_c + c + includes + system + extra,
            "c++": glob + cxx + std_cpp + cpp + includes + system + extra,
            "asm": glob + ["-D__ASSEMBLY__"] + asm + includes + system + extra,
        }

    def bionic_headers(self):
        """The C library's headers, which every module of the platform sees
        (libc_headers, and in 10 the toolchain's own include flags)."""
        k = self.arch.kernel_uapi
        return ["bionic/libc/include", "bionic/libc/kernel/uapi", f"bionic/libc/kernel/uapi/{k}",
                "bionic/libc/kernel/android/scsi", "bionic/libc/kernel/android/uapi"]

    def compile(self, m, p, flags, item, variant):
        """The object of one source; identical compilations are shared."""
        source = self.path(item)
        ext = source.suffix
        lang = {".c": "c", ".cpp": "c++", ".cc": "c++", ".S": "asm", ".s": "asm"}.get(ext)
        if lang is None:
            die(f"{m.name}: cannot compile {item}")
        words = list(flags[lang])
        rel = str(item) if not isinstance(item, evaluator.Generated) else \
            f"gen/{item.module}/{item.out}"
        words += self.release.source_flags.get(rel, [])
        implicit = []
        for g in p.get("generated_headers", []):
            implicit += self.genrule(g)
        if lang == "asm" and self.arch.name == "arm" and not isinstance(item, evaluator.Generated):
            # LLVM 14's assembler forgets NEON at ".arch armv7-a" after
            # ".fpu neon": 32-bit ARM's hand-written files go through GNU as.
            # The generated system call file stays on clang's (GNU as
            # cannot place its literal pools).
            words += ["-fno-integrated-as", f"-B{self.work / 'gas'}/"]
        text = q(words)
        key = (str(source), text)
        if key in self.objects:
            return self.objects[key]
        out = self.obj / m.name / (variant or "-") / (rel + ".o")
        self.n.build([out], "cxx" if lang == "c++" else "cc", [source],
                     variables={"flags": text}, implicit=implicit + ([source] if
                                                                     isinstance(item, evaluator.Generated) else []))
        self.objects[key] = out
        return out

    def objects_of(self, m, p, variant):
        flags = self.module_flags(m, p)
        srcs = self.tree.expand_sources(m, p.get("srcs", []) + [":" + g for g in
                                                                p.get("generated_sources", [])],
                                        p.get("exclude_srcs", []))
        return [self.compile(m, p, flags, s, variant) for s in srcs]

    # -- libraries -----------------------------------------------------------

    def static_library(self, name):
        """A static library's archive (its objects and those of its whole
        static libraries); for a prebuilt one, its archives."""
        if name in self.prebuilt:
            self.used_prebuilt.add(name)
            return self.prebuilt[name]
        if name in self.archives:
            return self.archives[name]
        m, p = self.props(name, "static")
        if m.type == "cc_library_headers":
            self.archives[name] = []
            return []
        objs = self.objects_of(m, p, "static")
        members = list(objs)
        for w in p.get("whole_static_libs", []):
            for a in self.static_library(w):
                members += self.members.get(str(a), [a])
        out = self.obj / "lib" / f"{name}.a"
        self.n.build([out], "ar", members)
        self.archives[name] = [out]
        self.members[str(out)] = members
        return [out]

    def static_deps(self, p, seen=None):
        """The static libraries a link takes for properties P: its static
        libraries and, transitively, theirs."""
        seen = [] if seen is None else seen
        for name in p.get("static_libs", []):
            if name in seen:
                continue
            seen.append(name)
            if name in self.prebuilt:
                continue
            _, dp = self.props(name, "static")
            self.static_deps(dp, seen)
            for w in dp.get("whole_static_libs", []):
                if w not in self.prebuilt:
                    _, wp = self.props(w, "static")
                    self.static_deps(wp, seen)
        return seen

    def cc_object(self, name):
        """A cc_object module: its sources and objects in one relocatable
        object."""
        if name in self.cc_objects:
            return self.cc_objects[name]
        m, p = self.props(name, None)
        objs = self.objects_of(m, p, "object") + [self.cc_object(o) for o in p.get("objs", [])]
        out = self.obj / "crt" / f"{name}.o"
        self.n.build([out], "relocatable", objs)
        self.cc_objects[name] = out
        return out

    def version_script(self, m, p):
        vs = p.get("version_script")
        if not vs:
            return []
        path = self.path(self.tree.expand_sources(m, [vs])[0])
        return [f"-Wl,--version-script,{path}"], [path]

    def link_flags(self, p):
        a = self.arch
        return ([f"--target={a.target}", "-fuse-ld=lld", "-nostdlib", "-Wl,--gc-sections"]
                + COMMON_LDFLAGS + ARCH_LDFLAGS[a.name]
                + (a.abi.page_flags if self.release.page_flags else []))

    def shared_library(self, name, libgcc):
        """NAME.so, linked as Soong links a device shared library."""
        if name in self.shared:
            return self.shared[name]
        m, p = self.props(name, "shared")
        objs = self.objects_of(m, p, "shared")
        whole = []
        for w in p.get("whole_static_libs", []):
            whole += self.static_library(w)
        static = []
        for s in self.static_deps(p):
            static += self.static_library(s)
        shared = [self.shared_library(s, libgcc) for s in
                  p.get("shared_libs", []) + p.get("system_shared_libs", [])]
        crt = [] if p.get("nocrt") else [self.cc_object("crtbegin_so"), self.cc_object("crtend_so")]
        vs = self.version_script(m, p)
        out = self.obj / "lib" / f"{name}.so"
        cmd = self.link_flags(p) + ["-shared", f"-Wl,-soname,{name}.so"]
        cmd += crt[:1] + objs + ["-Wl,--whole-archive"] + whole + ["-Wl,--no-whole-archive"]
        cmd += static + [libgcc] + shared + crt[1:] + ["-o", out]
        cmd += shell_words(p.get("ldflags", []))
        cmd += vs[0] if vs else []
        if not p.get("allow_undefined_symbols"):
            cmd += ["-Wl,--no-undefined"]
        deps = objs + whole + static + shared + crt + [libgcc] + (vs[1] if vs else [])
        self.n.build([out], "link", deps, variables={"flags": q(cmd)})
        self.shared[name] = out
        return out

    def linker(self, libgcc, static_support):
        """The dynamic linker: a static link of a shared object (-shared in
        its ldflags), its symbols then prefixed as prefix_symbols says."""
        m, p = self.props("linker", None)
        objs = self.objects_of(m, p, "binary")
        whole = []
        for w in p.get("whole_static_libs", []):
            whole += self.static_library(w)
        static = []
        for s in self.static_deps(p):
            static += self.static_library(s)
        vs = self.version_script(m, p)
        raw = self.obj / "bin" / f"{self.arch.linker_name}.unprefixed"
        out = self.obj / "bin" / self.arch.linker_name
        cmd = self.link_flags(p) + ["-Bstatic", "-Wl,-e,_start"] + shell_words(p.get("ldflags", []))
        cmd += self.release.linker_ldflags + objs
        cmd += ["-Wl,--whole-archive"] + whole + ["-Wl,--no-whole-archive"]
        cmd += ["-Wl,--start-group"] + static + [libgcc, static_support, "-Wl,--end-group"]
        cmd += ["-o", raw] + (vs[0] if vs else []) + ["-Wl,--no-undefined"]
        self.n.build([raw], "link", objs + whole + static + [libgcc, static_support] +
                     (vs[1] if vs else []), variables={"flags": q(cmd)})
        prefix = p.get("prefix_symbols", "__dl_")
        self.n.build([out], "prefix", [raw], variables={"prefix": prefix})
        return out

    def property_tool(self, libgcc, static_support):
        """pl904-make-property-area, linked statically against the release's
        libc.a with the release's start files for static programs: the
        release's own prop_area code writes the area."""
        # libc.a alone: its static libraries are libdl_android, the proxies
        # of the dynamic linker's functions for libc.so, which a static
        # program has no use for.
        libc = self.static_library("libc")
        tool_m, tool_p = self.props("pl904_make_property_area", None)
        objs = self.objects_of(tool_m, tool_p, "binary")
        out = self.obj / "bin" / "pl904-make-property-area"
        crtbegin, crtend = self.cc_object("crtbegin_static"), self.cc_object("crtend_android")
        cmd = self.link_flags({}) + ["-static", crtbegin] + objs + ["-Wl,--start-group"] + libc
        cmd += [libgcc, static_support, "-Wl,--end-group", crtend, "-o", out]
        self.n.build([out], "link", objs + libc + [libgcc, static_support, crtbegin, crtend],
                     variables={"flags": q(cmd)})
        return out

    # -- the whole -----------------------------------------------------------

    def generate(self, libgcc, static_support, start):
        """The ninja file (WORK/build.ninja) of the root's files; returns
        {name: path} of what goes into the root. START, the start files of
        programs for the ABI, serve no file here: the property tool takes
        the release's own start files for static programs."""
        try:
            return self._generate(libgcc, static_support)
        except parser.BlueprintError as error:
            raise wing.WingError(f"{self.row.name} {self.arch.abi.name}: {error}") from None

    def _generate(self, libgcc, static_support):
        self.make_tree()
        self.load()
        n = self.n
        n.compile_rules()
        n.rule("link", f"{wing.LLVM.clangxx} $flags", description="LINK $out")
        n.rule("relocatable", f"{wing.LLVM.lld} -r -o $out $in", description="LD -r $out")
        n.rule("prefix", f"{wing.LLVM.objcopy} --prefix-symbols=$prefix $in $out",
               description="PREFIX $out")
        n.rule("genrule", "$cmd", description="GEN $out")
        outs = {}
        # The linker first: its C++ sources are the longest to compile, and
        # ninja starts edges in the order of the file.
        outs["linker"] = self.linker(libgcc, static_support)
        for lib in ("ld-android", "libdl", "libc", "libm"):
            outs[f"{lib}.so"] = self.shared_library(lib, libgcc)
        outs["pl904-make-property-area"] = self.property_tool(libgcc, static_support)
        n.write(self.work / "build.ninja")
        machinery.log("android-runtime", "stand-ins (android/README.md): " + "; ".join(
            list(self.release.notes)
            + [f"{p.package} {p.version} from Debian" for p in self.release.packages]
            + [f"modules {', '.join(self.standins())}"]))
        return outs


def values(row, abi):
    """What a Blueprint release's root is made from besides the source set
    and the compiler: the Debian source packages, the device toolchain's
    libc++ (its own stamp)."""
    return {"packages": [f"{p.package}={p.version}"
                         for p in release_builds.BUILDS[row.name].packages],
            "libc++": machinery.file_digest(toolchain.toolchain(abi) / ".stamp")}


def _place(link, target):
    link.parent.mkdir(parents=True, exist_ok=True)
    if link.is_symlink() or link.exists():
        link.unlink()
    link.symlink_to(target)
