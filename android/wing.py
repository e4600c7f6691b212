#!/usr/bin/python3
"""The Android wing's tables, and what is derived from them, once.

    wing.py abi ABI FIELD          one field of an ABI's row (abis.tsv)
    wing.py abis                   the ABIs, one per line
    wing.py runtimes               every runtime copy: NAME RELEASE ABI, one per line
    wing.py kernels                the test VMs' kernels, one per line
    wing.py llvm FIELD             one name of the LLVM the wing builds with (llvm.tsv)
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
build is described (what that reader needs of the release beyond its row is
release_builds.py's). kernels.tsv has one row per real ARM kernel the test
VMs boot (android/vm.py): its name, Debian architecture and suite, the
meta-package that names its image, its page size, the qemu-system
program, machine and CPU that run it, the ABIs whose programs it runs, the
first Android release that runs on it and the ARM cross preset whose
end-to-end harness runs inside it. llvm.tsv's one row is the major version of the LLVM
the wing builds with: Debian's clang-N, lld-N and llvm-N, and the LLVM
runtimes from its llvm-toolchain-N source package. Everything else about
an ABI, a release, a kernel or the LLVM is derived here, once (the runtime copies'
names, the preset's build directory, the LLVM's commands). The machinery
the builders share (running tools, stamps, ninja) is machinery.py's.
Python 3 standard library only.
"""

import csv
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
BUILD = REPO / "build"


class WingError(Exception):
    """A failure with a message for the person who ran the build."""


def die(message):
    raise WingError(message)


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


def release_key(name):
    """A release's place in time: "4.4" < "5.1" < "10" < "14"."""
    return tuple(int(part) for part in name.split("."))


class Kernel:
    def __init__(self, row):
        self.name = row["kernel"]
        self.arch = row["arch"]
        self.suite = row["suite"]
        self.package = row["package"]
        self.page_size = int(row["page_size"])
        self.qemu = row["qemu"]
        self.machine = row["machine"]
        self.cpu = row["cpu"]
        self.abis = row["abis"].split()
        self.first_release = row["release"]
        self.harness = row["harness"]

    def runs(self, release, abi):
        """Whether a release's runtime for the ABI runs on the kernel."""
        return abi in self.abis and release_key(release) >= release_key(self.first_release)

    @property
    def harness_dir(self):
        """The ARM cross build whose end-to-end harness runs in the VM."""
        return BUILD / self.harness


class Llvm:
    """The LLVM the wing builds with: Debian's packages of one major version
    (llvm.tsv), whose commands and package names all carry it."""

    def __init__(self, row):
        version = self.version = row["version"]
        self.clang = f"clang-{version}"
        self.clangxx = f"clang++-{version}"
        self.lld = f"ld.lld-{version}"
        self.ar = f"llvm-ar-{version}"
        self.objcopy = f"llvm-objcopy-{version}"
        self.objdump = f"llvm-objdump-{version}"
        # The Debian packages of those commands (scripts/setup installs
        # them); the one of clang's own headers; the source package of the
        # LLVM runtimes (android/parts.py).
        self.packages = [f"clang-{version}", f"lld-{version}", f"llvm-{version}"]
        self.headers_package = f"libclang-common-{version}-dev"
        self.source_package = f"llvm-toolchain-{version}"


ABIS = {row["abi"]: Abi(row) for row in read_table(HERE / "abis.tsv")}
KERNELS = {row["kernel"]: Kernel(row) for row in read_table(HERE / "kernels.tsv")}
RELEASES = {row["release"]: Release(row) for row in read_table(HERE / "releases.tsv")}
BY_ARCH = {abi.arch: abi for abi in ABIS.values()}
LLVM = Llvm(read_table(HERE / "llvm.tsv")[0])


def abi(name):
    if name not in ABIS:
        raise WingError(f"no ABI {name!r} in android/abis.tsv (have: {', '.join(ABIS)})")
    return ABIS[name]


def release(name):
    if name not in RELEASES:
        raise WingError(f"no release {name!r} in android/releases.tsv "
                        f"(have: {', '.join(RELEASES)})")
    return RELEASES[name]


def kernel(name):
    if name not in KERNELS:
        raise WingError(f"no kernel {name!r} in android/kernels.tsv (have: {', '.join(KERNELS)})")
    return KERNELS[name]


def runtimes():
    """(copy name, release, ABI) of every runtime root the tables name."""
    return [(r.copy_name(a), r, ABIS[a]) for r in RELEASES.values() for a in r.abis]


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
    for field in ("clang", "clangxx"):
        lines.append(f"set(PL904_LLVM_{field} {value(getattr(LLVM, field))})")
    copies = [f"{name}|{r.name}|{a.name}" for name, r, a in runtimes()]
    lines.append(f"set(PL904_ANDROID_RUNTIMES {' '.join(copies)})")
    return "\n".join(lines) + "\n"


def print_field(record, field, what):
    value = getattr(record, field, None)
    if value is None:
        raise WingError(f"no field {field!r} of {what}")
    print(" ".join(value) if isinstance(value, list) else value)


def main(argv):
    try:
        if len(argv) == 4 and argv[1] == "abi":
            print_field(abi(argv[2]), argv[3], "an ABI")
        elif len(argv) == 3 and argv[1] == "llvm":
            print_field(LLVM, argv[2], "the LLVM")
        elif argv[1:] == ["abis"]:
            print("\n".join(ABIS))
        elif argv[1:] == ["kernels"]:
            print("\n".join(KERNELS))
        elif argv[1:] == ["runtimes"]:
            for name, r, a in runtimes():
                print(name, r.name, a.name)
        elif argv[1:] == ["cmake"]:
            sys.stdout.write(cmake_text())
        else:
            print(__doc__.split("\n\n")[1], file=sys.stderr)
            return 2
    except WingError as error:
        print(f"android: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
