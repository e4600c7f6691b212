#!/usr/bin/env python3
"""What an ARM cross program (the glibc builds that stand in for the device
programs in the tests) must be, read with the Android wing's ELF reader:

    cross_program.py PROGRAM          a 32-bit ARM ELF program
    cross_program.py PROGRAM libcxx   and one that links LLVM's libc++
                                      statically, as the device program does
                                      (c++_static): it needs only the C
                                      library, libcrypto and the loader, and
                                      carries libc++ (std::__1) but nothing
                                      of libstdc++

Prints what it found; exit 1 with a line per failure.
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "android"))
import elf as reader  # noqa: E402

LIBCXX_NEEDED = {"libc.so.6", "libcrypto.so.0", "ld-linux-armhf.so.3"}


def problems_of(path, runtime):
    program = reader.load(path)
    print(f"{path}: machine {program.e_machine}, {64 if program.is64 else 32}-bit")
    if program.e_machine != reader.EM_ARM or program.is64:
        return ["not a 32-bit ARM ELF program"]
    if runtime != "libcxx":
        return []
    problems = []
    needed = program.needed()
    print(f"{path}: needs {' '.join(needed)}")
    problems += [f"needs {name}" for name in needed if name not in LIBCXX_NEEDED]
    versions = [f"{lib} {name}" for lib, name in program.needed_versions()
                if name.startswith(("GLIBCXX_", "CXXABI_"))]
    cxx_imports = [name for name, _ in program.imports() if name.startswith("_Z")]
    if versions or cxx_imports:
        problems.append("takes C++ symbols from a shared library: " +
                        " ".join(versions + cxx_imports[:10]))
    if not any(name.startswith("_ZNSt3__1") for name in program.static_symbols()):
        problems.append("holds no libc++ (std::__1) code")
    return problems


def main(argv):
    if len(argv) not in (2, 3) or argv[2:] not in ([], ["libcxx"]):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    try:
        problems = problems_of(argv[1], argv[2] if len(argv) == 3 else None)
    except (OSError, reader.ElfError) as error:
        problems = [str(error)]
    for problem in problems:
        print(f"{argv[1]}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
