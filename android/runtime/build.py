#!/usr/bin/python3
"""A release's own C library, math library, libdl and dynamic linker, built
from the release's sources as a root that qemu-arm (or qemu-aarch64) runs
device programs in with -L ROOT.

    build.py RELEASE [ABI|ARCH] [--self-test] [--jobs N]

RELEASE and ABI are rows of android/releases.tsv and android/abis.tsv (ARCH,
bionic's name of an ABI, is taken too: arm, arm64); the ABI defaults to the
release's first. The release's sources are the manifest's set
(android/fetch.py), fetched and checked; what is built from them, with which
of its modules' own flags, the release's build description says, read by
the reader its row names (androidmk.py for Android.mk files,
blueprint_build.py for Android.bp files), with what that reader needs of the
release beyond its row (android/release_builds.py). This module
adds what every release's root needs: the platform's global flags for the
architecture (PLATFORM), libgcc's place (compiler-rt's builtins and LLVM's
libunwind with default visibility, android/parts.py), the start files of
programs, the root's layout, its checks and its default property area.

ROOT (build/android-runtime/RELEASE-ARCH) holds system/bin/linker (linker64),
system/lib (lib64)/libc.so, libm.so, libdl.so, a default property area
dev/__properties__ without ro.product.model, and the property tool
system/bin/pl904-make-property-area. Prints ROOT last; a second run with the
same inputs only prints it. With --self-test, then runs selftest.py on it.
Run as root: the C library accepts only a property area that root owns.
"""

import argparse
import os
import shutil
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
sys.path.insert(0, str(HERE))
import androidmk  # noqa: E402
import blueprint_build  # noqa: E402
import fetch  # noqa: E402
import machinery  # noqa: E402
import parts  # noqa: E402
import wing  # noqa: E402

# The platform's global flags for an armv7-a-neon device and for arm64
# (build/core/combo/TARGET_linux-*.mk and the arch variant's makefile),
# beside the ABI's architecture flags, without what only GCC knows
# (-fgcse-after-reload, -frerun-cse-after-loop, -frename-registers,
# -funswitch-loops, -mthumb-interwork) and without -D_FORTIFY_SOURCE=2: under
# clang the fortified inlines of these releases' headers call themselves
# (__strlcpy_chk became a branch to itself) and some stdio sources do not
# compile. -fPIC replaces the era's "-fpic -fPIE": the libraries are shared
# objects.
COMMON_CFLAGS = ["-fPIC", "-ffunction-sections", "-fdata-sections", "-funwind-tables",
                 "-fstack-protector", "-fno-short-enums", "-Wa,--noexecstack", "-DANDROID",
                 "-DNDEBUG", "-UDEBUG"]
COMMON_LDFLAGS = ["-Wl,-z,noexecstack", "-Wl,-z,relro", "-Wl,-z,now", "-Wl,--icf=safe"]
PLATFORM = {
    "arm": {"cflags": [],
            "thumb": ["-mthumb", "-Os", "-fomit-frame-pointer", "-fno-strict-aliasing"],
            "arm": ["-marm", "-O2", "-fomit-frame-pointer", "-fstrict-aliasing"],
            "ldflags": ["-Wl,--fix-cortex-a8"], "variant": "armv7-a-neon"},
    "arm64": {"cflags": ["-mno-outline-atomics"], "thumb": None,
              "arm": ["-O2", "-fomit-frame-pointer", "-fstrict-aliasing"],
              "ldflags": ["-Wl,-maarch64linux", "-Wl,--fix-cortex-a53-843419"],
              "variant": "armv8-a"},
}
# The readers of the releases' build descriptions (releases.tsv's build
# column). A reader module has FILES (the files of ours its builds read), a
# Builder(row, target, src, work) with target_includes() (the C library's
# headers, relative to SRC) and generate(libgcc, static_support,
# start_files), which writes WORK/build.ninja and returns the root's files
# ({"libc.so": path, ...; "linker": ...; "pl904-make-property-area": ...},
# every *.so going into the library directory), and root_files ({path in
# the root: text}); and it may have values(row, abi), what else a root is
# made from, for its stamp.
READERS = {"androidmk": androidmk, "blueprint": blueprint_build}


class Target:
    """An ABI as the platform's build system builds for it."""

    def __init__(self, abi):
        platform = PLATFORM[abi.arch]
        self.abi = abi
        self.name = abi.arch
        self.bits = abi.bits
        self.target = abi.target         # clang's, without API level: bionic itself
        self.cflags = abi.arch_flags + COMMON_CFLAGS + platform["cflags"]
        self.thumb = platform["thumb"]   # the flags of Thumb-mode objects (arm only)
        self.arm = platform["arm"]       # the flags of ARM-mode objects
        self.ldflags = COMMON_LDFLAGS + platform["ldflags"]
        self.variant = platform["variant"]
        self.kernel_uapi = f"asm-{abi.arch}"
        self.lib_dir = abi.libdir
        self.linker_name = Path(abi.linker).name
        self.qemu = abi.qemu


def make_libgcc(builtins, unwind, extras, out, log):
    """One archive named libgcc.a, so that the build descriptions'
    -Wl,--exclude-libs=libgcc.a hides what libdl.so takes from it, as it
    did with the era's libgcc.a."""
    tmp = out.with_suffix(".tmp")
    shutil.rmtree(tmp, ignore_errors=True)
    tmp.mkdir(parents=True)
    members = []
    for i, archive in enumerate([builtins, unwind]):
        d = tmp / str(i)
        d.mkdir()
        machinery.run([wing.LLVM.ar, "x", Path(archive).resolve()], log, cwd=d)
        # Prefixed names: the two archives may hold members of the same name.
        for f in sorted(d.iterdir()):
            target = tmp / f"{i}_{f.name}"
            f.rename(target)
            members.append(target)
    out.unlink(missing_ok=True)
    machinery.run([wing.LLVM.ar, "crs", out, *members, *extras], log)
    shutil.rmtree(tmp)


def gnu_as(abi, directory):
    """A directory whose as is GNU as for the ABI (binutils): LLVM's
    assembler takes neither 32-bit ARM's pre-UAL syntax (ldrneb and the
    like) nor arm64's old vector element syntax (mov x6, v6.2d[0])."""
    program = shutil.which(f"{abi.binutils}-as")
    if not program:
        raise wing.WingError(f"no {abi.binutils}-as (scripts/setup installs it)")
    directory.mkdir(parents=True, exist_ok=True)
    for name in ("as", f"{abi.target}-as"):
        link = directory / name
        if link.is_symlink() or link.exists():
            link.unlink()
        link.symlink_to(program)


def libgcc_place(abi, builder, src, work, log, stamp):
    """libgcc.a (the builtins, libunwind and __popcount_tab, which 5.1's
    libgcc_compat.c names) and the static programs' unwinder support."""
    builtins, unwind = parts.runtime_libraries(abi, hidden=False)
    extras = work / "extras"
    extras.mkdir(parents=True, exist_ok=True)
    cc = [wing.LLVM.clang, f"--target={abi.target}", *abi.arch_flags,
          *PLATFORM[abi.arch]["cflags"], "-O2", "-fPIC", "-Wall", "-Wextra", "-Werror"]
    popcount = extras / "popcount_tab.o"
    machinery.run(cc + ["-c", stamp.file(HERE / "libgcc" / "popcount_tab.c"), "-o", popcount],
                  log)
    libgcc = work / "libgcc" / "libgcc.a"
    libgcc.parent.mkdir(parents=True, exist_ok=True)
    make_libgcc(builtins, unwind, [popcount], libgcc, log)
    support = extras / "static_unwind_support.o"
    includes = []
    for d in builder.target_includes():
        includes += ["-isystem", src / d]
    machinery.run(cc + includes + ["-c", stamp.file(HERE / "libgcc" / "static_unwind_support.c"),
                                   "-o", support], log)
    support_a = extras / "libstatic_unwind_support.a"
    support_a.unlink(missing_ok=True)
    machinery.run([wing.LLVM.ar, "crs", support_a, support], log)
    return libgcc, support_a


def assemble(target, outs, files, root):
    shutil.rmtree(root, ignore_errors=True)
    (root / "system" / "bin").mkdir(parents=True)
    (root / "system" / target.lib_dir).mkdir(parents=True)
    (root / "dev").mkdir()
    for lib in sorted(name for name in outs if name.endswith(".so")):
        shutil.copy(outs[lib], root / "system" / target.lib_dir / lib)
    shutil.copy(outs["linker"], root / "system" / "bin" / target.linker_name)
    shutil.copy(outs["pl904-make-property-area"], root / "system" / "bin" / "pl904-make-property-area")
    for path, text in files.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(text)
    # Readable by every user (tests run programs as other users too),
    # whatever the creation mask.
    for p in [root.parent, root] + list(root.rglob("*")):
        os.chmod(p, 0o755 if p.is_dir() or p.parent.name == "bin" else 0o644)


def build_root(release, abi, jobs=None):
    """The root of RELEASE for ABI, built when missing or out of date."""
    if abi.name not in release.abis:
        raise wing.WingError(f"release {release.name} has no {abi.name} "
                             f"(android/releases.tsv: {', '.join(release.abis)})")
    if os.geteuid() != 0:
        raise wing.WingError("run as root: the C library accepts only a property area that root "
                             "owns")
    reader = READERS[release.build]
    target = Target(abi)
    root, work = release.root(abi.name), release.work(abi.name)
    with machinery.Stamp(work) as stamp:
        manifest = fetch.read_manifest()
        values = {"release": [release.name, release.tag, release.api, release.sources],
                  "abi": [abi.name, abi.target, abi.arch_flags],
                  "sources": [r["object"] for r in fetch.set_rows(release.sources, manifest)],
                  "clang": machinery.tool_version(wing.LLVM.clang), "llvm": parts.llvm_version(),
                  "binutils": machinery.tool_version(f"{abi.binutils}-as")}
        if hasattr(reader, "values"):
            values.update(reader.values(release, abi))
        if stamp.current(values) and (root / "system").is_dir():
            return root
        src = fetch.fetch(release.sources)
        for path in reader.FILES:
            stamp.file(path)
        log = work / "build.log"
        work.mkdir(parents=True, exist_ok=True)
        log.unlink(missing_ok=True)
        gnu_as(abi, work / "gas")
        builder = reader.Builder(release, target, src, work)
        libgcc, support = libgcc_place(abi, builder, src, work, log, stamp)
        outs = builder.generate(libgcc, support, parts.start_files(abi))
        machinery.log("android-runtime", f"building {release.name} for {abi.name} in {work}")
        machinery.run(["ninja", "-C", src, "-f", work / "build.ninja"]
                      + (["-j", jobs] if jobs else []), log)
        assemble(target, outs, builder.root_files, root)

        # The checks: every file mapped and its RELRO made read-only by
        # the kernels the release runs on, no call cycles among the memory
        # functions (before anything runs: such a cycle hangs the program),
        # the exports.
        checks = [sys.executable, stamp.file(HERE / "checks.py")]
        for module in ("elf.py", "elf_rules.py"):
            stamp.file(HERE.parent / module)
        machinery.run(checks + ["pages", root, release.name], log)
        machinery.run(checks + ["cycles", root], log)
        machinery.run(checks + ["exports", root, "--out", work / "exports"], log)

        # The default property area: bionic's own code, run as the
        # platform's init does, through the tool; no ro.product.model in it.
        area = root / "dev" / "__properties__"
        qemu = shutil.which(target.qemu)
        if not qemu:
            raise wing.WingError(f"no {target.qemu} (scripts/setup installs it)")
        machinery.run([qemu, "-L", root, root / "system" / "bin" / "pl904-make-property-area",
                       area.resolve()], log, timeout=60)
        if not area.is_file():
            raise wing.WingError(f"the property tool made no {area}")
        stamp.done()
    return root


def find_abi(release, name):
    if name is None:
        return wing.abi(release.abis[0])
    if name in wing.BY_ARCH and name not in wing.ABIS:
        return wing.BY_ARCH[name]
    return wing.abi(name)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("release")
    parser.add_argument("abi", nargs="?")
    parser.add_argument("--self-test", action="store_true")
    parser.add_argument("--jobs", type=int)
    args = parser.parse_args(argv[1:])
    try:
        release = wing.release(args.release)
        abi = find_abi(release, args.abi)
        root = build_root(release, abi, args.jobs)
    except wing.WingError as error:
        machinery.log("android-runtime", str(error))
        return 1
    if args.self_test:
        done = subprocess.run([sys.executable, HERE / "selftest.py", release.name, abi.name])
        if done.returncode != 0:
            return 1
    print(root)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
