#!/usr/bin/python3
"""The device toolchain of one ABI, made from source without an NDK and
laid out as an NDK's sysroot and clang resource directory are, under
build/android-toolchain/ABI (cmake/android-device-toolchain.cmake uses it):

  sysroot/usr/include          Android's C library headers (parts.headers),
                               with the inlines libc++ needs below API 21
  sysroot/usr/lib/TRIPLE/API   libc.so, libm.so, libdl.so: stubs generated
                               from bionic's map files (maps.py), and the
                               start files (parts.start_files)
  sysroot/usr/lib/TRIPLE       libc++_static.a, libc++abi.a and libc++.a (a
                               linker script naming both), in the NDK's
                               std::__ndk1 namespace
  include/c++/v1               libc++'s headers for those archives
  resource/                    compiler-rt's builtins and LLVM's libunwind,
                               hidden (parts.runtime_libraries), where
                               clang's Android driver looks for them
  symbols/                     what each stub library exports, and the first
                               API level of every symbol of the maps
  boringssl/                   BoringSSL's libcrypto.a and headers
                               (scripts/build-boringssl)

    toolchain.py ABI            makes it when missing or out of date;
                                prints its directory last
    toolchain.py ABI --program  then builds the device program with it
                                (the ABI's preset); prints the program last
"""

import os
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import fetch  # noqa: E402
import machinery  # noqa: E402
import parts  # noqa: E402
import wing  # noqa: E402

TOOLS = (wing.LLVM.clang, wing.LLVM.clangxx, wing.LLVM.lld, wing.LLVM.ar, "cmake", "ninja", "git")


def stubs(abi, out, maps_dir, log, stamp):
    """The stub C libraries of the ABI's first API level, and the lists of
    what they export."""
    lib = out / "sysroot" / "usr" / "lib" / abi.triple / str(abi.api)
    work = out / "work" / "stubs"
    symbols = out / "symbols"
    lib.mkdir(parents=True, exist_ok=True)
    symbols.mkdir(parents=True, exist_ok=True)
    maps = [maps_dir / "libc" / "libc.map.txt", maps_dir / "libm" / "libm.map.txt",
            maps_dir / "libdl" / "libdl.map.txt"]
    python = sys.executable
    maps_tool = stamp.file(wing.HERE / "maps.py")
    machinery.run([python, maps_tool, "stubs", "--arch", abi.arch, "--api", abi.api,
                   "--out", work, *maps], log)
    for name in ("libc", "libm", "libdl"):
        machinery.run([wing.LLVM.clang, f"--target={abi.target_api}", *abi.arch_flags,
                       *machinery.prefix_map_flags(), "-c",
                       work / f"{name}.S", "-o", work / f"{name}.o"], log)
        machinery.run([wing.LLVM.lld, "-shared", "-soname", f"{name}.so", "--version-script",
                       work / f"{name}.version", "--hash-style=both", "-o", lib / f"{name}.so",
                       work / f"{name}.o"], log)
        shutil.copy(work / f"{name}.symbols", symbols / f"{name}.symbols")
    with open(symbols / "levels.txt", "w") as stream:
        machinery.run([python, maps_tool, "levels", "--arch", abi.arch, *maps],
                      stdout=stream)


def headers(abi, out, stamp):
    """The C library's headers, but for the header of legacy inlines, which
    also takes the locale forms of the string-to-number functions that
    libc++ calls (include/strtonum_l_inlines.h)."""
    include = out / "sysroot" / "usr" / "include"
    shutil.copytree(parts.headers(abi) / "usr" / "include", include, symlinks=True)
    legacy = include / "android" / "legacy_stdlib_inlines.h"
    legacy.rename(include / "android" / "bionic_legacy_stdlib_inlines.h")
    shutil.copy(stamp.file(wing.HERE / "include" / "strtonum_l_inlines.h"),
                include / "android" / "pl904_strtonum_l_inlines.h")
    legacy.write_text("/* bionic's header, then the inlines libc++ needs below API level 21. */\n"
                      "#include <android/bionic_legacy_stdlib_inlines.h>\n"
                      "#include <android/pl904_strtonum_l_inlines.h>\n")


def cxx_runtimes(abi, out, llvm, log, stamp):
    """libc++ and libc++abi as the NDK's c++_static: static archives, libc++
    in std::__ndk1, compiler-rt's builtins in place of libgcc; for size, as
    they serve the program's failure path and a few string functions. Their
    CMake cannot link its checks against stubs, so the libraries it would
    look for are named absent."""
    flags = " ".join(abi.arch_flags + abi.code_flags + ["-D__ANDROID_UNAVAILABLE_SYMBOLS_ARE_WEAK__"]
                     + [shlex.quote(f) for f in machinery.prefix_map_flags()])
    work = out / "work" / "runtimes"
    install = out / "work" / "runtimes-install"
    machinery.run(["cmake", "-G", "Ninja", "-DCMAKE_BUILD_TYPE=MinSizeRel",
                   f"-DCMAKE_C_COMPILER={wing.LLVM.clang}", f"-DCMAKE_CXX_COMPILER={wing.LLVM.clangxx}",
                   f"-DCMAKE_ASM_COMPILER={wing.LLVM.clang}",
                   f"-DCMAKE_C_COMPILER_TARGET={abi.target_api}",
                   f"-DCMAKE_CXX_COMPILER_TARGET={abi.target_api}",
                   f"-DCMAKE_ASM_COMPILER_TARGET={abi.target_api}",
                   f"-DCMAKE_SYSROOT={out / 'sysroot'}", "-DCMAKE_SYSTEM_NAME=Linux", "-DANDROID=1",
                   "-DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY",
                   f"-DCMAKE_C_FLAGS={flags}", f"-DCMAKE_CXX_FLAGS={flags}", f"-DCMAKE_ASM_FLAGS={flags}",
                   "-S", llvm / "runtimes", "-B", work, f"-DCMAKE_INSTALL_PREFIX={install}",
                   "-DLLVM_ENABLE_RUNTIMES=libcxxabi;libcxx", "-DLIBCXX_ABI_NAMESPACE=__ndk1",
                   "-DLIBCXX_ENABLE_SHARED=OFF", "-DLIBCXXABI_ENABLE_SHARED=OFF",
                   "-DLIBCXX_ENABLE_STATIC_ABI_LIBRARY=OFF", "-DLIBCXXABI_USE_LLVM_UNWINDER=ON",
                   f"-DLIBCXXABI_LIBUNWIND_INCLUDES={llvm / 'libunwind' / 'include'}",
                   f"-DCMAKE_PROJECT_INCLUDE={stamp.file(wing.HERE / 'runtimes-without-unwind.cmake')}",
                   "-DLIBCXXABI_ENABLE_STATIC_UNWINDER=OFF",
                   "-DLIBCXX_USE_COMPILER_RT=ON", "-DLIBCXXABI_USE_COMPILER_RT=ON",
                   "-DLIBCXX_HAS_PTHREAD_LIB=OFF", "-DLIBCXX_HAS_RT_LIB=OFF",
                   "-DLIBCXXABI_HAS_PTHREAD_LIB=OFF",
                   "-DLIBCXX_ENABLE_EXPERIMENTAL_LIBRARY=OFF", "-DLIBCXX_INCLUDE_BENCHMARKS=OFF",
                   "-DLIBCXX_INCLUDE_TESTS=OFF", "-DLIBCXXABI_INCLUDE_TESTS=OFF",
                   "-DLIBCXX_INCLUDE_DOCS=OFF", "-DLLVM_INCLUDE_TESTS=OFF", "-DLLVM_INCLUDE_DOCS=OFF"],
                  log)
    machinery.run(["ninja", "-C", work, "install"], log)
    lib = out / "sysroot" / "usr" / "lib" / abi.triple
    (out / "include").mkdir(parents=True, exist_ok=True)
    shutil.copytree(install / "include" / "c++", out / "include" / "c++")
    shutil.copy(install / "lib" / "libc++.a", lib / "libc++_static.a")
    shutil.copy(install / "lib" / "libc++abi.a", lib / "libc++abi.a")
    # -lc++ (clang's -stdlib=libc++ with -static-libstdc++) takes both, as
    # the NDK's libc++.a does.
    (lib / "libc++.a").write_text("INPUT(-lc++_static -lc++abi)\n")


def make(abi, out, stamp):
    logs = out / "logs"
    logs.mkdir(parents=True)
    headers_set = fetch.fetch("headers")
    headers(abi, out, stamp)
    lib = out / "sysroot" / "usr" / "lib" / abi.triple / str(abi.api)
    stubs(abi, out, headers_set / "bionic", logs / "stubs.log", stamp)
    begin, end = parts.start_files(abi)
    shutil.copy(begin, lib / "crtbegin_dynamic.o")
    shutil.copy(end, lib / "crtend_android.o")
    builtins, unwind = parts.runtime_libraries(abi, hidden=True)
    resource = out / "resource" / "lib" / "linux"
    (resource / abi.compiler_rt_arch).mkdir(parents=True)
    shutil.copy(builtins, resource / f"libclang_rt.builtins-{abi.compiler_rt_arch}-android.a")
    shutil.copy(unwind, resource / abi.compiler_rt_arch / "libunwind.a")
    # The resource directory's headers are clang's own.
    clang_resource = subprocess.run([wing.LLVM.clang, "-print-resource-dir"], capture_output=True,
                                    text=True, check=True).stdout.strip()
    os.symlink(Path(clang_resource) / "include", out / "resource" / "include")
    # BoringSSL beside the LLVM runtimes: its one large file keeps a core busy.
    boringssl_log = open(logs / "boringssl.log", "w")
    boringssl = subprocess.Popen(["bash", stamp.file(wing.REPO / "scripts" / "build-boringssl"),
                                  abi.name, out / "boringssl"],
                                 stdout=boringssl_log, stderr=subprocess.STDOUT)
    try:
        cxx_runtimes(abi, out, parts.llvm_source(), logs / "runtimes.log", stamp)
    finally:
        status = boringssl.wait()
        boringssl_log.close()
    if status != 0:
        tail = (logs / "boringssl.log").read_text(errors="replace").splitlines()[-30:]
        raise wing.WingError("\n".join(tail) + f"\nBoringSSL's build failed (see {logs}/boringssl.log)")
    shutil.rmtree(out / "work")


def source_packages():
    """The Debian source packages the toolchain is built from, as
    {part: (package, version)}: the LLVM runtimes at the installed clang's
    version (parts.llvm_source), BoringSSL at the installed
    android-libboringssl-dev's, so that its headers are the host build's
    (scripts/build-boringssl)."""
    return {"llvm": (wing.LLVM.source_package, parts.llvm_version()),
            "boringssl": ("android-platform-external-boringssl",
                          machinery.debian_version("android-libboringssl-dev"))}


def toolchain(abi):
    """The ABI's toolchain directory, made when missing or out of date."""
    out = abi.toolchain
    with machinery.Stamp(out) as stamp:
        machinery.require_tools(TOOLS)
        packages = source_packages()
        values = {"abi": [abi.name, abi.target_api, abi.arch_flags, abi.code_flags],
                  "clang": machinery.tool_version(wing.LLVM.clang),
                  "llvm": packages["llvm"][1],
                  "boringssl": packages["boringssl"][1],
                  "headers": [r["object"] for r in fetch.set_rows("headers", fetch.read_manifest())]}
        # BoringSSL is built through the device toolchain file and its CMake.
        for path in (wing.REPO / "cmake" / "android-device-toolchain.cmake",
                     wing.REPO / "cmake" / "boringssl", wing.REPO / "scripts" / "fetch-source"):
            stamp.file(path)
        if stamp.current(values) and (out / "sysroot").is_dir():
            machinery.log("android-toolchain", f"{abi.name} toolchain present")
            return out
        machinery.log("android-toolchain", f"making the {abi.name} toolchain in {out}")
        for entry in out.iterdir() if out.is_dir() else ():
            shutil.rmtree(entry) if entry.is_dir() and not entry.is_symlink() else entry.unlink()
        out.mkdir(parents=True, exist_ok=True)
        make(abi, out, stamp)
        stamp.done()
    return out


def program(abi):
    """The device program of the ABI, built with its toolchain and preset."""
    toolchain(abi)
    for command in (["cmake", "--preset", abi.preset],
                    ["cmake", "--build", "--preset", abi.preset, "-j", str(os.cpu_count())]):
        done = subprocess.run(command, cwd=wing.REPO, stdout=sys.stderr)
        if done.returncode != 0:
            raise wing.WingError(f"failed: {' '.join(command)}")
    if not os.access(abi.program, os.X_OK):
        raise wing.WingError(f"no program at {abi.program}")
    return abi.program


def main(argv):
    args = argv[1:]
    want_program = "--program" in args
    args = [a for a in args if a != "--program"]
    if len(args) > 1:
        print(f"usage: {argv[0]} [ABI] [--program]   (ABI: {', '.join(wing.ABIS)})", file=sys.stderr)
        return 2
    try:
        abi = wing.abi(args[0] if args else next(iter(wing.ABIS)))
        print(program(abi) if want_program else toolchain(abi))
    except wing.WingError as error:
        machinery.log("android-toolchain", str(error))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
