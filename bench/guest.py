#!/usr/bin/python3
"""What counting the device programs' guest instructions needs, for bench/run
and the performance guard (tests/android/instructions_test.py) alike.

  guest.py plugin                 builds the counting plugin (insn_count.c)
                                  into build/qemu-plugin; prints its path
  guest.py reference ABI OUT      builds the C reference and the floor for
                                  ABI into OUT (mini, floor, their link maps)

The plugin is built against qemu's plugin header (include/qemu/qemu-plugin.h),
which Debian ships in no binary package: it comes from the source package of
the installed qemu-user (scripts/fetch-source: apt checks the files against
the signed index), fetched once. The C reference is ../shared/perf's
(PL904_PERF_REFERENCE names another place), read from there and never copied.
Python 3 standard library only.
"""

import os
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(REPO / "android"))
import machinery  # noqa: E402
import wing  # noqa: E402  (the ABIs: target, flags, page size, toolchain; the LLVM)

PLUGIN_DIR = wing.BUILD / "qemu-plugin"
PERF_REFERENCE = Path(os.environ.get("PL904_PERF_REFERENCE", REPO.parent / "shared" / "perf"))


def source_package():
    """(package, version): the Debian source package the plugin's header is
    taken from, the installed qemu-user's (the release package's bill of
    materials names it)."""
    version = machinery.debian_version("qemu-user")
    if not version:
        raise wing.WingError("qemu-user is not installed (scripts/setup installs it)")
    return "qemu", version


def plugin():
    """The counting plugin, built when it is missing or older than its
    source; the header fetched when it is missing."""
    header = PLUGIN_DIR / "include" / "qemu-plugin.h"
    built = PLUGIN_DIR / "insn_count.so"
    source = HERE / "insn_count.c"
    with machinery.Lock(str(PLUGIN_DIR) + ".lock"):
        if not header.is_file() or header.stat().st_size == 0:
            package, version = source_package()
            tree = machinery.debian_source(package, version, ["include/qemu/qemu-plugin.h"],
                                           PLUGIN_DIR / "src")
            text = (tree / "include" / "qemu" / "qemu-plugin.h").read_bytes()
            if not text:
                raise wing.WingError(f"no include/qemu/qemu-plugin.h in {package}={version}")
            header.parent.mkdir(parents=True, exist_ok=True)
            (PLUGIN_DIR / "include" / "qemu-version.txt").write_text(version + "\n")
            header.with_suffix(".tmp").write_bytes(text)
            header.with_suffix(".tmp").rename(header)
        if not built.is_file() or built.stat().st_mtime < source.stat().st_mtime:
            machinery.run(["cc", "-O2", "-Wall", "-Wextra", "-shared", "-fPIC",
                           f"-I{header.parent}", "-o", f"{built}.tmp", source])
            os.replace(f"{built}.tmp", built)
    return built


def reference(abi_name, out):
    """The C reference (mini.c with dtoa_shim.cpp and crypto_init.c, as its
    README builds them for the device) and the floor (bench/floor.c) for one
    ABI, with its device toolchain and static BoringSSL: the program's
    target, ABI flags, -Os and link flags, stripped, then mended as the
    program is. Into OUT: mini and floor, and their link maps (mini.map,
    floor.map) for the count by function."""
    abi = wing.abi(abi_name)
    tc = abi.toolchain
    if not (tc / "boringssl" / "lib" / "libcrypto.a").is_file():
        raise wing.WingError(f"no {abi.name} device toolchain in {tc} "
                             f"(scripts/build-android {abi.name} makes it)")
    if not (PERF_REFERENCE / "mini.c").is_file():
        raise wing.WingError(f"no C reference at {PERF_REFERENCE} (set PL904_PERF_REFERENCE)")
    out = Path(out)
    include = out / "include"
    include.mkdir(parents=True, exist_ok=True)
    # rapidjson's directory alone, without the rest of the host's /usr/include.
    if not (include / "rapidjson").is_symlink():
        (include / "rapidjson").symlink_to("/usr/include/rapidjson")
    flags = [f"--target={abi.target_api}", f"--sysroot={tc}/sysroot", *abi.arch_flags,
             *abi.code_flags, "-Os", "-fPIE", "-D__ANDROID_UNAVAILABLE_SYMBOLS_ARE_WEAK__"]
    link = ["-fuse-ld=lld", "-resource-dir", f"{tc}/resource", "-stdlib=libc++",
            "-static-libstdc++", "--rtlib=compiler-rt", "--unwindlib=libunwind", "-pie",
            "-Wl,-z,relro,-z,now", "-Wl,--gc-sections", "-s", *abi.page_flags]
    crypto = [f"-I{tc}/boringssl/include"]
    log = out / "build.log"
    log.write_text("")

    def compile_(compiler, source, obj, *extra):
        machinery.run([compiler, *flags, *extra, "-c", source, "-o", out / obj], log_file=log)

    compile_(wing.LLVM.clangxx, PERF_REFERENCE / "dtoa_shim.cpp", "dtoa_shim.o",
             "-stdlib++-isystem", f"{tc}/include/c++/v1", "-fno-exceptions", "-fno-rtti",
             f"-I{include}")
    compile_(wing.LLVM.clang, PERF_REFERENCE / "mini.c", "mini.o", *crypto,
             "-D_FILE_OFFSET_BITS=64")
    compile_(wing.LLVM.clang, PERF_REFERENCE / "crypto_init.c", "crypto_init.o", *crypto,
             "-D_FILE_OFFSET_BITS=64")
    # The floor as the program is compiled for the device (no 64-bit file
    # offsets there, see cmake/Hardening.cmake).
    compile_(wing.LLVM.clang, HERE / "floor.c", "floor.o", "-Wall", "-Wextra", *crypto)
    libcrypto = tc / "boringssl" / "lib" / "libcrypto.a"
    for name, objects in (("mini", ["mini.o", "dtoa_shim.o", "crypto_init.o"]),
                          ("floor", ["floor.o", "crypto_init.o"])):
        machinery.run([wing.LLVM.clangxx, *flags, *link, f"-Wl,-Map={out / name}.map",
                       "-o", out / f"{name}.unmended", *(out / o for o in objects), libcrypto],
                      log_file=log)
        machinery.run([sys.executable, REPO / "android" / "elf_rules.py", "mend",
                       out / f"{name}.unmended", out / name], log_file=log)
    return out


def main(argv):
    try:
        if argv[1:] == ["plugin"]:
            print(plugin())
        elif len(argv) == 4 and argv[1] == "reference":
            print(reference(argv[2], argv[3]))
        else:
            print(__doc__.split("\n\n")[1], file=sys.stderr)
            return 2
    except wing.WingError as error:
        print(f"guest.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
