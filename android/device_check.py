#!/usr/bin/env python3
"""Checks a linked device program against what Android's releases need.

    device_check.py --abi ABI --levels LEVELS [--map MAP] PROGRAM

Exit 0 when every check holds, otherwise one line per failure and exit 1:
  - an ELF file of the ABI's machine and class, of type ET_DYN (PIE);
  - its interpreter is the ABI's linker (android/abis.tsv);
  - no PT_TLS segment (bionic's linkers before 10 refuse one in a program);
  - every PT_LOAD can be mapped by the kernels of the largest page size
    the ABI's programs meet (16 KB for arm64-v8a), by elf_rules.py's
    program-header rule;
  - no text relocations, no DT_RPATH or DT_RUNPATH, a DT_HASH table, and
    nothing else that a linker would warn about or refuse, by
    elf_rules.py's table: the program is checked as it is, after the mend;
  - it needs only libc.so, libm.so and libdl.so, and every undefined dynamic
    symbol is exported to apps by one of them on the ABI at its lowest API
    level or below, by LEVELS (maps.py levels: "name<TAB>level<TAB>lib"),
    but for weak references to symbols that no release exports (bound to
    nothing everywhere: BoringSSL's optional allocator hooks);
  - with --map (the linker's map file), BoringSSL's CPU capability detection
    (OPENSSL_cpuid_setup) is in the program, so that SHA-256 runs on the
    CPU's NEON or ARMv8 code when it has them.
Python 3 standard library only.
"""

import argparse
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import elf as reader  # noqa: E402  (the wing's one ELF reader)
import elf_rules  # noqa: E402  (the linker rules the mend applies)
import wing  # noqa: E402

LIBRARIES = ("libc.so", "libm.so", "libdl.so")


def read_levels(path):
    levels = {}
    with open(path, encoding="utf-8") as stream:
        for line in stream:
            name, level, lib = line.rstrip("\n").split("\t")
            levels[name] = (int(level), lib)
    return levels


def problems_of(path, abi_name, levels, link_map):
    abi = wing.abi(abi_name)
    try:
        elf = reader.load(path)
    except (OSError, reader.ElfError) as error:
        return ["%s" % error]
    problems = []
    if elf.e_machine != reader.MACHINES[abi.arch] or elf.is64 != (abi.bits == 64):
        problems.append("machine %d, %d-bit: not %s" % (elf.e_machine, 64 if elf.is64 else 32,
                                                         abi.name))
        return problems
    if elf.e_type != reader.ET_DYN:
        problems.append("ELF type %d, not ET_DYN (a position-independent executable)" % elf.e_type)

    interpreter = elf.interpreter()
    if interpreter is None:
        problems.append("no interpreter (PT_INTERP)")
    elif interpreter != abi.linker:
        problems.append("interpreter %s, not %s" % (interpreter, abi.linker))
    if any(s.type == reader.PT_TLS for s in elf.segments):
        problems.append("a PT_TLS segment (thread-local data the linkers before Android 10 refuse)")

    # Segments a kernel cannot map; text relocations, a run path, no
    # DT_HASH and the rest: whatever a linker from the ABI's first release
    # on warns about or refuses.
    releases = elf_rules.file_releases(elf)
    for problem in elf_rules.page_problems(elf):
        problems.append(problem.line(releases))
    for problem in elf_rules.dynamic_problems(elf):
        problems.append("dynamic section: " + problem.line(releases))

    needed = elf.needed()
    for name in needed:
        if name not in LIBRARIES:
            problems.append("needs %s, which is not one of %s" % (name, ", ".join(LIBRARIES)))
    for name, weak in elf.imports():
        if name not in levels:
            # A weak reference that nothing exports is bound to nothing by
            # every release's linker (BoringSSL's optional allocator hooks).
            if not weak:
                problems.append("imports %s, which libc, libm and libdl do not export to apps "
                                "on %s" % (name, abi.name))
            continue
        level, lib = levels[name]
        if level > abi.api:
            problems.append("imports %s, exported by %s from API level %d (not at %d)"
                            % (name, lib, level, abi.api))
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
    parser.add_argument("--abi", required=True, choices=sorted(wing.ABIS))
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
