#!/usr/bin/python3
"""The parts that the device toolchain and the runtime roots both need,
built one way for both, each cached under build/android-parts/ABI/:

  - headers(abi): Android's C library headers for the ABI (sysroot.py);
  - start_files(abi): crtbegin_dynamic.o (bionic's crtbegin.c with its
    Android identification note, crtbrand.S) and crtend_android.o, from the
    headers set's start files, with the stand-ins of android/crt for the C
    library's internal headers they include;
  - runtime_libraries(abi, hidden): compiler-rt's builtins and LLVM's
    libunwind from the LLVM's Debian source package (wing.LLVM) at the
    installed clang's version. HIDDEN gives every symbol hidden visibility,
    as a program's static runtime has it (the device toolchain); without it
    they keep default visibility, as the era's libgcc had, so that a
    release's libc.so exports them to the programs it was built for (the
    runtimes).
"""

import re
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import fetch  # noqa: E402
import machinery  # noqa: E402
import sysroot  # noqa: E402
import wing  # noqa: E402

PARTS = wing.BUILD / "android-parts"
# The runtime directories of the LLVM's source package that the wing
# builds from (with clang's licence, which the release package's NOTICE
# gives for clang's own headers).
LLVM_PATHS = ("libcxx", "libcxxabi", "libunwind", "compiler-rt", "runtimes", "cmake",
              "llvm/cmake", "llvm/utils/llvm-lit", "clang/LICENSE.TXT")


def llvm_version():
    """The LLVM source package's version: the installed clang's."""
    version = machinery.debian_version(wing.LLVM.clang)
    if not version:
        raise wing.WingError(f"{wing.LLVM.clang} is not installed (scripts/setup installs it)")
    return version


def llvm_source():
    """The LLVM runtimes' sources, at the installed clang's version."""
    version = llvm_version()
    upstream = version.split(":", 1)[-1]
    package = wing.LLVM.source_package
    return machinery.debian_source(package, version, LLVM_PATHS,
                                   wing.BUILD / "sources" / f"{package}-{upstream}")


def compile_base(abi, headers_dir):
    """The flags every C and assembly file of the parts is compiled with."""
    return [f"--target={abi.target_api}", f"--sysroot={headers_dir}", *abi.arch_flags,
            *abi.code_flags, "-D__ANDROID_UNAVAILABLE_SYMBOLS_ARE_WEAK__",
            *machinery.prefix_map_flags()]


def headers(abi):
    out = PARTS / abi.name / "headers"
    with machinery.Stamp(out) as stamp:
        rows = fetch.set_rows("headers", fetch.read_manifest())
        if stamp.current({"headers": [r["object"] for r in rows]}) and (out / "usr").is_dir():
            return out
        sysroot.compose(abi.arch, out)
        stamp.done()
    return out


def start_files(abi):
    """(crtbegin_dynamic.o, crtend_android.o) for programs of the ABI."""
    out = PARTS / abi.name / "start"
    begin, end = out / "crtbegin_dynamic.o", out / "crtend_android.o"
    with machinery.Stamp(out) as stamp:
        include = headers(abi)
        if stamp.current({"clang": machinery.tool_version(wing.LLVM.clang),
                          "headers": machinery.file_digest(include)}):
            return begin, end
        source = fetch.fetch("headers") / "bionic" / "libc"
        # crtbegin.c includes "../../bionic/libc_init_common.h" from inside
        # bionic's tree: a copy of the start files beside our stand-in.
        work = out / "src"
        shutil.rmtree(work, ignore_errors=True)
        shutil.copytree(source / "arch-common" / "bionic", work / "arch-common" / "bionic")
        crt = stamp.file(wing.HERE / "crt")
        (work / "bionic").mkdir(parents=True)
        shutil.copy(crt / "bionic" / "libc_init_common.h", work / "bionic")
        cc = [wing.LLVM.clang, *compile_base(abi, include), "-O2", "-fPIE", "-Wall", "-Wextra",
              "-Werror", "-I", crt, f"-DPLATFORM_SDK_VERSION={abi.api}"]
        common = work / "arch-common" / "bionic"
        log = out / "build.log"
        log.unlink(missing_ok=True)
        machinery.run(cc + ["-c", common / "crtbegin.c", "-o", out / "crtbegin.o"], log)
        machinery.run(cc + ["-c", common / "crtbrand.S", "-o", out / "crtbrand.o"], log)
        machinery.run([wing.LLVM.lld, "-r", "-o", begin, out / "crtbegin.o", out / "crtbrand.o"],
                      log)
        machinery.run(cc + ["-c", common / "crtend.S", "-o", end], log)
        stamp.done()
    return begin, end


def cmake_list(text, name, lists):
    """The words of a set(NAME ...) of compiler-rt's CMakeLists.txt, with
    ${LIST} references to lists read before replaced."""
    m = re.search(r"^set\(" + re.escape(name) + r"\b(.*?)^\)", text, re.S | re.M)
    if not m:
        raise wing.WingError(f"compiler-rt: no {name} list")
    out = []
    for w in m.group(1).split():
        ref = re.match(r"^\$\{(\w+)\}$", w)
        out += lists[ref.group(1)] if ref else [w]
    return out


def builtin_sources(builtins_dir, abi):
    """The builtins' sources for the ABI, as compiler-rt's CMake picks them."""
    text = (builtins_dir / "CMakeLists.txt").read_text()
    lists = {}
    for name in ("GENERIC_SOURCES", "GENERIC_TF_SOURCES"):
        lists[name] = cmake_list(text, name, lists)
    if abi.arch == "arm":
        sources = cmake_list(text, "arm_SOURCES", lists) + cmake_list(text, "arm_EABI_SOURCES", lists)
    else:
        sources = [s for s in cmake_list(text, f"{abi.compiler_rt_arch}_SOURCES", lists)
                   if s != "cpu_model.c"]
    # An architecture's own file replaces the generic one (compiler-rt's
    # filter_builtin_sources).
    own = {Path(s).name.replace(".S", ".c") for s in sources if "/" in s}
    sources = [s for s in sources if "/" in s or s not in own]
    return [s for s in sources
            if s not in ("apple_versioning.c", "os_version_check.c", "trampoline_setup.c")]


UNWIND_SOURCES = (("libunwind.cpp", "cxx"), ("Unwind-EHABI.cpp", "cxx"),
                  ("UnwindLevel1.c", "cc"), ("UnwindLevel1-gcc-ext.c", "cc"),
                  ("UnwindRegistersRestore.S", "cc"), ("UnwindRegistersSave.S", "cc"))


def runtime_libraries(abi, hidden):
    """(builtins archive, libunwind archive) for the ABI."""
    out = PARTS / abi.name / ("runtime-hidden" if hidden else "runtime-default")
    builtins, unwind = out / "libclang_rt.builtins.a", out / "libunwind.a"
    with machinery.Stamp(out) as stamp:
        llvm = llvm_source()
        include = headers(abi)
        if stamp.current({"clang": machinery.tool_version(wing.LLVM.clang), "llvm": llvm,
                          "headers": machinery.file_digest(include)}) and unwind.is_file():
            return builtins, unwind
        builtins_dir = llvm / "compiler-rt" / "lib" / "builtins"
        unwind_dir = llvm / "libunwind"
        base = compile_base(abi, include) + [
            "-O2", "-fPIC", "-fomit-frame-pointer", "-ffunction-sections", "-fdata-sections",
            "-funwind-tables", "-w"]
        if abi.arch == "arm64":
            base += ["-mno-outline-atomics"]
        if hidden:
            # VISIBILITY_HIDDEN: the builtins' assembly marks its symbols
            # hidden too; _LIBUNWIND_HIDE_SYMBOLS does the same for libunwind.
            base += ["-fvisibility=hidden", "-DVISIBILITY_HIDDEN", "-D_LIBUNWIND_HIDE_SYMBOLS"]
        n = machinery.Ninja(out)
        n.compile_rules()
        objects = []
        for s in builtin_sources(builtins_dir, abi):
            obj = out / "builtins" / (s + ".o")
            n.build([obj], "cc", [builtins_dir / s],
                    variables={"flags": machinery.quote(base + ["-std=c11", "-fno-builtin"])})
            objects.append(obj)
        n.build([builtins], "ar", objects)
        flags = base + ["-I", unwind_dir / "include", "-D_LIBUNWIND_IS_NATIVE_ONLY", "-DNDEBUG",
                        "-fno-exceptions", "-fno-rtti", "-nostdinc++", "-fstrict-aliasing"]
        objects = []
        for s, lang in UNWIND_SOURCES:
            obj = out / "unwind" / (s + ".o")
            std = ["-std=c++11"] if lang == "cxx" else (["-std=c99"] if s.endswith(".c") else [])
            n.build([obj], lang, [unwind_dir / "src" / s],
                    variables={"flags": machinery.quote(flags + std)})
            objects.append(obj)
        n.build([unwind], "ar", objects)
        n.write(out / "build.ninja")
        machinery.run_ninja(out)
        stamp.done()
    return builtins, unwind
