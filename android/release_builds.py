"""What each runtime release's build needs beyond its row of releases.tsv,
by release: BUILDS[NAME], a record of the kind the reader of its build
description takes (the row's build column): Makefile for androidmk
(runtime/androidmk.py, the Android.mk releases), Blueprint for blueprint
(runtime/blueprint_build.py, the Android.bp releases). The row says what
the release is (its tag, API level, ABIs and source set); its record here
says how the reader builds it, each fact once, with why.
tests/android/table_test.py checks that the two agree. Python 3 standard
library only.
"""


class Makefile:
    """What the build of a makefile release (androidmk) needs beyond its
    row."""

    def __init__(self, make_vars, c_includes, crt, c_std, cxx_std, linker_ldflags):
        self.make_vars = make_vars
        self.c_includes = c_includes    # TARGET_C_INCLUDES, {arch} filled in
        self.crt = crt                  # make variables naming the shared-object crt files
        self.c_std = c_std              # the era compiler's defaults
        self.cxx_std = cxx_std
        self.linker_ldflags = linker_ldflags


class SourcePackage:
    """A Debian source package (scripts/fetch-source) that a Blueprint
    release's tree takes, and where its paths go in the tree: (path in the
    upstream tarball, or "" for the whole, path in the tree)."""

    def __init__(self, package, version, places):
        self.package = package
        self.version = version
        self.places = places

    @property
    def dest_name(self):
        return f"{self.package}-{self.version.partition(':')[2] or self.version}"


class Blueprint:
    """What the build of an Android.bp release (blueprint) needs beyond its
    row (whose API level is its PLATFORM_SDK_VERSION)."""

    def __init__(self, product_variables, packages, cflags, linker_ldflags, source_flags,
                 root_files, tls, notes=(), cpp_std="gnu++17", page_flags=False):
        self.product_variables = product_variables
        self.packages = packages
        self.cflags = cflags            # global flags of the era's build besides the common ones
        self.linker_ldflags = linker_ldflags
        self.source_flags = source_flags    # {path in the tree: flags} the compiler needs besides
        self.root_files = root_files    # {path in the root: text}
        self.tls = tls
        self.notes = notes              # what of the archive stands in for the release's own
        self.cpp_std = cpp_std          # the era's C++ standard where a module names none
        # Every link for the ABI's page size (android/abis.tsv, wing.Abi.page_flags),
        # as a product built for 16 KB pages links.
        self.page_flags = page_flags


ZLIB = SourcePackage("zlib", "1:1.2.13.dfsg-1", [("", "external/zlib/upstream")])
FMTLIB = SourcePackage("fmtlib", "9.1.0+ds1-2", [("", "external/fmtlib/upstream")])
LLVM16 = SourcePackage("llvm-toolchain-16", "1:16.0.6-15~deb12u1", [
    ("compiler-rt/lib/scudo/standalone", "external/scudo/standalone"),
    ("compiler-rt/lib/gwp_asan", "external/gwp_asan/gwp_asan")])
LLVM19 = SourcePackage("llvm-toolchain-19", "1:19.1.7-3~deb12u1", [
    ("compiler-rt/lib/scudo/standalone", "external/scudo/standalone")])

BUILDS = {
    "4.4": Makefile(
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
        linker_ldflags=["-Wl,-Bsymbolic"]),
    "5.1": Makefile(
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
        linker_ldflags=[]),
    "10": Blueprint(
        # A device build of a phone: the full malloc (jemalloc on 10), the
        # Treble linker namespaces; a user build (not debuggable).
        product_variables={"malloc_not_svelte": True,
                           "treble_linker_namespaces": True},
        packages=[ZLIB],
        cflags=[],
        # libc_nomalloc's new.cpp and libc++abi both define std::nothrow.
        linker_ldflags=["-Wl,-z,muldefs"],
        source_flags={},
        root_files={}, tls="emulated"),
    "14": Blueprint(
        product_variables={"malloc_not_svelte": True,
                           "treble_linker_namespaces": True},
        packages=[ZLIB, FMTLIB, LLVM16],
        # Hand-written .cfi_undefined needs CFI from the compiler.
        cflags=["-gline-tables-only"],
        linker_ldflags=[],
        source_flags={
            # Newer libc++ headers include <assert.h> on the way.
            "bionic/linker/linker.cpp": ["-include", "assert.h"],
            # A narrowing in a braced initializer that LLVM 14's libc++
            # std::span makes an error.
            "system/libziparchive/zip_archive.cc": ["-Wno-c++11-narrowing"],
        },
        # Without a configuration file the linker says "failed to find
        # generated linker configuration" on every start; an empty one
        # gives the default namespace.
        root_files={"linkerconfig/ld.config.txt": ""},
        # GWP-ASan's thread-local state must not go through malloc, as
        # emulated TLS does: the platform builds with ELF TLS.
        tls="elf",
        notes=["system/libbase is an Android 13 commit"]),
    "15": Blueprint(
        # A phone's build: the full malloc (scudo; malloc_low_memory, which
        # would take jemalloc, is false: it selects nothing).
        product_variables={"malloc_low_memory": False},
        packages=[ZLIB, FMTLIB, LLVM19],
        # -gline-tables-only as for 14. A 16 KB page product's build:
        # without PAGE_SIZE, which bionic's headers define as 4096 for a
        # module that sees an NDK of r27 or older (as libc++'s users do
        # here, through our ndk-version.h), and every link for the ABI's
        # page size. With PAGE_SIZE the linker takes pages of 4 KB, and a
        # 16 KB kernel refuses its mapping of libc.so's section headers
        # ("shdr mmap failed: Invalid argument"; measured).
        cflags=["-gline-tables-only", "-D__BIONIC_NO_PAGE_SIZE_MACRO"],
        page_flags=True,
        # libc's constinit globals: the era's default standard.
        cpp_std="gnu++20",
        linker_ldflags=[],
        # 14's two fixes are not needed: 15's linker.cpp includes what it
        # uses, and its zip_archive.cc no longer narrows.
        source_flags={},
        root_files={"linkerconfig/ld.config.txt": ""},
        tls="elf"),
}
