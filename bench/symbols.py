#!/usr/bin/python3
"""Sums the guest instructions of a counted run by function.

  symbols.py BLOCKS [--map PATH=LINK_MAP]...

BLOCKS is the blocks file of the counting plugin (bench/insn_count.c): one
line per translated block, "COUNT OFFSET PATH", the file offset of its first
instruction in the mapped file PATH. Each block is put to the function whose
code holds that offset: from the file's own symbol table (.symtab, else
.dynsym), or, for a stripped program, from the linker's map given with
--map PATH=LINK_MAP (lld's -Map output of that very link). A block that
falls in no known function counts as "?" of its file.

Prints JSON: {PATH: {FUNCTION: COUNT}}, C++ names demangled by c++filt
(binutils) when it is there (the dynamic linker's own names without the
"__dl_" its build puts before them). Python's standard library only.
"""

import bisect
import json
import re
import shutil
import struct
import subprocess
import sys


class Elf:
    """The loadable segments and the function symbols of an ELF file."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:4] != b"\x7fELF":
            raise ValueError(f"{path}: not an ELF file")
        self.is64 = d[4] == 2
        e = "<" if d[5] == 1 else ">"
        if self.is64:
            (_, self.machine, _, _, phoff, shoff, _, _, phentsize, phnum, shentsize, shnum,
             shstrndx) = struct.unpack_from(e + "HHIQQQIHHHHHH", d, 16)
        else:
            (_, self.machine, _, _, phoff, shoff, _, _, phentsize, phnum, shentsize, shnum,
             shstrndx) = struct.unpack_from(e + "HHIIIIIHHHHHH", d, 16)
        self.loads = []
        for i in range(phnum):
            at = phoff + i * phentsize
            if self.is64:
                p_type, _, p_offset, p_vaddr, _, p_filesz, _, _ = struct.unpack_from(
                    e + "IIQQQQQQ", d, at)
            else:
                p_type, p_offset, p_vaddr, _, p_filesz, _, _, _ = struct.unpack_from(
                    e + "IIIIIIII", d, at)
            if p_type == 1:  # PT_LOAD
                self.loads.append((p_offset, p_vaddr, p_filesz))
        self.sections = []
        for i in range(shnum):
            at = shoff + i * shentsize
            if self.is64:
                name, s_type, _, _, s_offset, s_size, s_link, _, _, s_entsize = \
                    struct.unpack_from(e + "IIQQQQIIQQ", d, at)
            else:
                name, s_type, _, _, s_offset, s_size, s_link, _, _, s_entsize = \
                    struct.unpack_from(e + "IIIIIIIIII", d, at)
            self.sections.append((name, s_type, s_offset, s_size, s_link, s_entsize))
        self.endian = e

    def vaddr(self, offset):
        for p_offset, p_vaddr, p_filesz in self.loads:
            if p_offset <= offset < p_offset + p_filesz:
                return offset - p_offset + p_vaddr
        return None

    def functions(self):
        """(start, end, name) of every function symbol with a size."""
        by_type = {s[1]: s for s in self.sections}
        table = by_type.get(2) or by_type.get(11)  # SHT_SYMTAB, else SHT_DYNSYM
        if table is None:
            return []
        _, _, offset, size, link, entsize = table
        strtab = self.sections[link]
        strings = self.data[strtab[2]:strtab[2] + strtab[3]]
        out = []
        for at in range(offset, offset + size, entsize):
            if self.is64:
                name, info, _, shndx, value, sym_size = struct.unpack_from(
                    self.endian + "IBBHQQ", self.data, at)
            else:
                name, value, sym_size, info, _, shndx = struct.unpack_from(
                    self.endian + "IIIBBH", self.data, at)
            if info & 0xF != 2 or shndx == 0 or sym_size == 0:  # STT_FUNC, defined
                continue
            end = strings.index(b"\0", name)
            start = value & ~1 if self.machine == 40 else value  # EM_ARM: the Thumb bit
            out.append((start, start + sym_size, strings[name:end].decode(errors="replace")))
        return out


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
            if machine == 40:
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
        address = self.elf.vaddr(offset)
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
                    elf = Elf(path)
                    functions = (map_functions(maps[path], elf.machine) if path in maps
                                 else elf.functions())
                    resolvers[path] = Resolver(elf, functions)
                except (OSError, ValueError, struct.error):
                    resolvers[path] = None
            resolver = resolvers[path]
            name = resolver.name(int(offset, 16)) if resolver else "?"
            per_file = out.setdefault(path, {})
            per_file[name] = per_file.get(name, 0) + int(count)
    json.dump(demangled(out), sys.stdout, indent=1, sort_keys=True)
    print()


if __name__ == "__main__":
    main(sys.argv)
