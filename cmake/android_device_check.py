#!/usr/bin/env python3
"""Checks a linked device program against what Android's releases need.

    android_device_check.py --abi ABI --levels LEVELS [--map MAP] PROGRAM

Exit 0 when every check holds, otherwise one line per failure and exit 1:
  - an ELF file of the ABI's machine and class, of type ET_DYN (PIE);
  - its interpreter is /system/bin/linker (/system/bin/linker64 on 64-bit);
  - no PT_TLS segment (bionic's linkers before 10 refuse one in a program);
  - every PT_LOAD can be mapped by the kernels of the largest page size
    the ABI's programs meet (16 KB for arm64-v8a), by android_elf.py's
    program-header rule;
  - no text relocations, no DT_RPATH or DT_RUNPATH, a DT_HASH table, and
    nothing else that a linker would warn about or refuse, by
    android_elf.py's table: the program is checked as it is, after the mend;
  - it needs only libc.so, libm.so and libdl.so, and every undefined dynamic
    symbol is exported to apps by one of them on the ABI at its lowest API
    level or below, by LEVELS (bionic_maps.py levels: "name<TAB>level<TAB>lib"),
    but for weak references to symbols that no release exports (bound to
    nothing everywhere: BoringSSL's optional allocator hooks);
  - with --map (the linker's map file), BoringSSL's CPU capability detection
    (OPENSSL_cpuid_setup) is in the program, so that SHA-256 runs on the
    CPU's NEON or ARMv8 code when it has them.
Python 3 standard library only.
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import android_elf  # noqa: E402  (the same ELF reader as the mend)

PT_INTERP, PT_TLS = 3, 7
ABIS = {
    # ABI: (machine, 64-bit, interpreter, lowest API level)
    "armeabi-v7a": (android_elf.EM_ARM, False, "/system/bin/linker", 19),
    "arm64-v8a": (android_elf.EM_AARCH64, True, "/system/bin/linker64", 21),
}
LIBRARIES = ("libc.so", "libm.so", "libdl.so")


def read_levels(path):
    levels = {}
    with open(path, encoding="utf-8") as stream:
        for line in stream:
            name, level, lib = line.rstrip("\n").split("\t")
            levels[name] = (int(level), lib)
    return levels


STB_WEAK = 2


def undefined_symbols(elf):
    """(name, weak) of every undefined dynamic symbol."""
    symtab, count = elf.value(android_elf.DT["DT_SYMTAB"]), elf.symbol_count()
    if symtab is None or count is None:
        raise android_elf.ElfError("the number of dynamic symbols is unknown")
    found = []
    for i in range(1, count):
        if elf.is64:
            name, info, _, shndx, _, _ = elf.read("<IBBHQQ", symtab + i * 24)
        else:
            name, _, _, info, _, shndx = elf.read("<IIIBBH", symtab + i * 16)
        if shndx == 0:
            found.append((elf.string(name), info >> 4 == STB_WEAK))
    return found


def problems_of(path, abi, levels, link_map):
    machine, is64, interpreter, api = ABIS[abi]
    try:
        with open(path, "rb") as stream:
            elf = android_elf.Elf(stream.read())
    except (OSError, android_elf.ElfError) as error:
        return ["%s" % error]
    problems = []
    if elf.e_machine != machine or elf.is64 != is64:
        problems.append("machine %d, %d-bit: not %s" % (elf.e_machine, 64 if elf.is64 else 32, abi))
        return problems
    if elf.e_type != android_elf.ET_DYN:
        problems.append("ELF type %d, not ET_DYN (a position-independent executable)" % elf.e_type)

    interpreters = [s for s in elf.segments if s[0] == PT_INTERP]
    if not interpreters:
        problems.append("no interpreter (PT_INTERP)")
    else:
        offset, size = interpreters[0].offset, interpreters[0].filesz
        found = elf.data[offset:offset + size].rstrip(b"\0").decode("utf-8", "replace")
        if found != interpreter:
            problems.append("interpreter %s, not %s" % (found, interpreter))
    if any(s[0] == PT_TLS for s in elf.segments):
        problems.append("a PT_TLS segment (thread-local data the linkers before Android 10 refuse)")

    # Text relocations, a run path, no DT_HASH and the rest: whatever a
    # linker from the ABI's first release on warns about or refuses.
    for problem in android_elf.page_problems(elf):
        problems.append(problem.line(elf.releases))
    for problem in android_elf.dynamic_problems(elf):
        problems.append("dynamic section: " + problem.line(elf.releases))

    needed = [elf.string(v) for v in elf.values(android_elf.DT["DT_NEEDED"])]
    for name in needed:
        if name not in LIBRARIES:
            problems.append("needs %s, which is not one of %s" % (name, ", ".join(LIBRARIES)))
    for name, weak in undefined_symbols(elf):
        if name not in levels:
            # A weak reference that nothing exports is bound to nothing by
            # every release's linker (BoringSSL's optional allocator hooks).
            if not weak:
                problems.append("imports %s, which libc, libm and libdl do not export to apps "
                                "on %s" % (name, abi))
            continue
        level, lib = levels[name]
        if level > api:
            problems.append("imports %s, exported by %s from API level %d (not at %d)"
                            % (name, lib, level, api))
        elif lib + ".so" not in needed:
            problems.append("imports %s of %s.so, which it does not need" % (name, lib))

    if link_map is not None:
        with open(link_map, encoding="utf-8", errors="replace") as stream:
            text = stream.read()
        if not re.search(r"\(\.text\.OPENSSL_cpuid_setup\)|\sOPENSSL_cpuid_setup$", text, re.M):
            problems.append("BoringSSL's CPU capability detection (OPENSSL_cpuid_setup) is not "
                            "linked: SHA-256 would run on its integer code only")
    return problems


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--abi", required=True, choices=sorted(ABIS))
    parser.add_argument("--levels", required=True)
    parser.add_argument("--map")
    parser.add_argument("program")
    args = parser.parse_args(argv[1:])
    problems = problems_of(args.program, args.abi, read_levels(args.levels), args.map)
    for problem in problems:
        print("%s: %s" % (args.program, problem))
    if not problems:
        print("%s: every check holds for %s" % (args.program, args.abi))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
