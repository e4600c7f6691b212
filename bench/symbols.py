#!/usr/bin/python3
"""Sums the guest instructions of a counted run by function.

  symbols.py BLOCKS [--map PATH=LINK_MAP]...

BLOCKS is the blocks file of the counting plugin (bench/insn_count.c): one
line per translated block, "COUNT OFFSET PATH", the file offset of its first
instruction in the mapped file PATH. Each block is put to the function whose
code holds that offset: from the file's own symbol table (.symtab, else
.dynsym, read by android/elf.py), or, for a stripped program, from the
linker's map given with
--map PATH=LINK_MAP (lld's -Map output of that very link). A block that
falls in no known function counts as "?" of its file.

Prints JSON: {PATH: {FUNCTION: COUNT}}, C++ names demangled by c++filt
(binutils) when it is there (the dynamic linker's own names without the
"__dl_" its build puts before them). Python's standard library only.
"""

import bisect
import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "android"))
import elf as elf_file  # noqa: E402  (the one ELF reader)


# A symbol line of lld's map: VMA, LMA, size, alignment, then the name
# (input section lines name "file:(section)" instead and are skipped).
MAP_SYMBOL = re.compile(r"^\s*([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+\d+\s{10,}(\S.*)$")


def map_functions(path, machine):
    out = []
    with open(path, errors="replace") as f:
        for line in f:
            m = MAP_SYMBOL.match(line.rstrip("\n"))
            if not m:
                continue
            name = m.group(3)
            size = int(m.group(2), 16)
            if size == 0 or name.startswith("$"):
                continue
            start = int(m.group(1), 16)
            if machine == elf_file.EM_ARM:
                start &= ~1
            out.append((start, start + size, name))
    return out


class Resolver:
    def __init__(self, elf, functions):
        self.elf = elf
        functions.sort()
        self.starts = [f[0] for f in functions]
        self.functions = functions

    def name(self, offset):
        address = self.elf.address(offset)
        if address is None:
            return "?"
        i = bisect.bisect_right(self.starts, address) - 1
        if i >= 0:
            start, end, name = self.functions[i]
            if start <= address < end:
                return name
        return "?"


def demangled(out):
    """The same counts under demangled names."""
    names = sorted({name for functions in out.values() for name in functions})
    plain = {name: name[len("__dl_"):] if name.startswith("__dl_") else name for name in names}
    filt = shutil.which("c++filt")
    mangled = [plain[name] for name in names if plain[name].startswith("_Z")]
    readable = {}
    if filt and mangled:
        result = subprocess.run([filt], input="\n".join(mangled) + "\n", capture_output=True,
                                text=True, check=True)
        readable = dict(zip(mangled, result.stdout.split("\n")))
    renamed = {}
    for path, functions in out.items():
        per_file = renamed.setdefault(path, {})
        for name, count in functions.items():
            shown = readable.get(plain[name], plain[name])
            per_file[shown] = per_file.get(shown, 0) + count
    return renamed


def main(argv):
    if len(argv) < 2:
        raise SystemExit(__doc__)
    blocks = argv[1]
    maps = {}
    rest = argv[2:]
    while rest:
        if rest[0] != "--map" or len(rest) < 2 or "=" not in rest[1]:
            raise SystemExit(__doc__)
        path, link_map = rest[1].split("=", 1)
        maps[path] = link_map
        rest = rest[2:]
    resolvers, out = {}, {}
    with open(blocks) as f:
        for line in f:
            count, offset, path = line.rstrip("\n").split(" ", 2)
            if path not in resolvers:
                try:
                    elf = elf_file.load(path)
                    functions = (map_functions(maps[path], elf.e_machine) if path in maps
                                 else elf.function_symbols())
                    resolvers[path] = Resolver(elf, functions)
                except (OSError, elf_file.ElfError):
                    resolvers[path] = None
            resolver = resolvers[path]
            name = resolver.name(int(offset, 16)) if resolver else "?"
            per_file = out.setdefault(path, {})
            per_file[name] = per_file.get(name, 0) + int(count)
    json.dump(demangled(out), sys.stdout, indent=1, sort_keys=True)
    print()


if __name__ == "__main__":
    main(sys.argv)
