#!/usr/bin/python3
"""The one ELF reader: program headers, the dynamic section, the dynamic
and static symbols and the version tables of an ELF32 or ELF64
little-endian file (ARM, AArch64, x86, x86-64). The linker rules
(elf_rules.py), the device check, the runtime checks, the cross programs'
check and the benchmark's count by function (bench/symbols.py) read files
through it. Python 3 standard library only.

    elf.py FILE       prints what the checks read: machine, class, type,
                      interpreter, needed libraries, imports and exports
"""

import collections
import struct
import sys

ET_EXEC, ET_DYN = 2, 3
PT_LOAD, PT_DYNAMIC, PT_INTERP, PT_TLS = 1, 2, 3, 7
PT_GNU_RELRO = 0x6474E552
SHT_SYMTAB, SHT_DYNSYM = 2, 11
EM_386, EM_ARM, EM_X86_64, EM_AARCH64 = 3, 40, 62, 183
# The machine of each of bionic's architectures.
MACHINES = {"arm": EM_ARM, "arm64": EM_AARCH64, "x86": EM_386, "x86_64": EM_X86_64}
REL_MACHINES = {EM_ARM, EM_386}
RELA_MACHINES = {EM_AARCH64, EM_X86_64}
STB_LOCAL, STB_GLOBAL, STB_WEAK = 0, 1, 2
STV_DEFAULT, STV_PROTECTED = 0, 3
BINDINGS = {0: "LOCAL", 1: "GLOBAL", 2: "WEAK", 10: "UNIQUE"}
TYPES = {0: "NOTYPE", 1: "OBJECT", 2: "FUNC", 3: "SECTION", 4: "FILE", 5: "COMMON",
         6: "TLS", 10: "IFUNC"}
VER_HIDDEN = 0x8000

DT_NAMES = {
    0: "DT_NULL", 1: "DT_NEEDED", 2: "DT_PLTRELSZ", 3: "DT_PLTGOT", 4: "DT_HASH",
    5: "DT_STRTAB", 6: "DT_SYMTAB", 7: "DT_RELA", 8: "DT_RELASZ", 9: "DT_RELAENT",
    10: "DT_STRSZ", 11: "DT_SYMENT", 12: "DT_INIT", 13: "DT_FINI", 14: "DT_SONAME",
    15: "DT_RPATH", 16: "DT_SYMBOLIC", 17: "DT_REL", 18: "DT_RELSZ", 19: "DT_RELENT",
    20: "DT_PLTREL", 21: "DT_DEBUG", 22: "DT_TEXTREL", 23: "DT_JMPREL", 24: "DT_BIND_NOW",
    25: "DT_INIT_ARRAY", 26: "DT_FINI_ARRAY", 27: "DT_INIT_ARRAYSZ", 28: "DT_FINI_ARRAYSZ",
    29: "DT_RUNPATH", 30: "DT_FLAGS", 32: "DT_PREINIT_ARRAY", 33: "DT_PREINIT_ARRAYSZ",
    35: "DT_RELRSZ", 36: "DT_RELR", 37: "DT_RELRENT",
    0x6000000F: "DT_ANDROID_REL", 0x60000010: "DT_ANDROID_RELSZ",
    0x60000011: "DT_ANDROID_RELA", 0x60000012: "DT_ANDROID_RELASZ",
    0x6FFFFEF5: "DT_GNU_HASH", 0x6FFFFFF9: "DT_RELACOUNT", 0x6FFFFFFA: "DT_RELCOUNT",
    0x6FFFFFF0: "DT_VERSYM", 0x6FFFFFFB: "DT_FLAGS_1", 0x6FFFFFFC: "DT_VERDEF",
    0x6FFFFFFD: "DT_VERDEFNUM", 0x6FFFFFFE: "DT_VERNEED", 0x6FFFFFFF: "DT_VERNEEDNUM",
}
DT = {name: tag for tag, name in DT_NAMES.items()}


class ElfError(Exception):
    pass


Segment = collections.namedtuple("Segment", "type offset vaddr filesz memsz align")
Symbol = collections.namedtuple("Symbol", "index name type bind visibility shndx")


def tag_name(tag):
    return DT_NAMES.get(tag, "tag 0x%x" % tag)


class Elf:
    def __init__(self, data):
        self.data = data
        if len(data) < 52 or data[:4] != b"\x7fELF":
            raise ElfError("not an ELF file")
        elf_class, encoding = data[4], data[5]
        if encoding != 1:
            raise ElfError("not a little-endian ELF file")
        if elf_class == 1:
            self.is64 = False
            header = struct.unpack_from("<HHIIIIIHHHHHH", data, 16)
            self.phdr_format, self.dyn_format, self.sym_size = "<IIIIIIII", "<II", 16
            self.shdr_format = "<IIIIIIIIII"
        elif elf_class == 2:
            if len(data) < 64:
                raise ElfError("truncated ELF header")
            self.is64 = True
            header = struct.unpack_from("<HHIQQQIHHHHHH", data, 16)
            self.phdr_format, self.dyn_format, self.sym_size = "<IIQQQQQQ", "<QQ", 24
            self.shdr_format = "<IIQQQQIIQQ"
        else:
            raise ElfError("unknown ELF class %d" % elf_class)
        (self.e_type, self.e_machine, _, _, phoff, shoff, _, _, phentsize, phnum,
         shentsize, shnum, _) = header
        if self.e_machine not in REL_MACHINES | RELA_MACHINES:
            raise ElfError("machine %d is not an Android ABI" % self.e_machine)
        self.uses_rela = self.e_machine in RELA_MACHINES

        self.segments = []
        for i in range(phnum):
            fields = self._unpack(self.phdr_format, phoff + i * phentsize)
            if self.is64:
                p_type, _, p_offset, p_vaddr, _, p_filesz, p_memsz, p_align = fields
            else:
                p_type, p_offset, p_vaddr, _, p_filesz, p_memsz, _, p_align = fields
            self.segments.append(Segment(p_type, p_offset, p_vaddr, p_filesz, p_memsz, p_align))
        self.sections = []
        if shoff and shnum:
            for i in range(shnum):
                fields = self._unpack(self.shdr_format, shoff + i * shentsize)
                self.sections.append({"type": fields[1], "offset": fields[4], "size": fields[5],
                                      "link": fields[6], "entsize": fields[9]})

        dynamic = [s for s in self.segments if s.type == PT_DYNAMIC]
        self.dyn_offset = None
        self.dyn_slots = 0
        self.entries = []  # (tag, value) up to the first DT_NULL
        if dynamic:
            offset, filesz = dynamic[0].offset, dynamic[0].filesz
            self.dyn_offset = offset
            size = struct.calcsize(self.dyn_format)
            self.dyn_slots = filesz // size
            terminated = False
            for i in range(self.dyn_slots):
                tag, value = self._unpack(self.dyn_format, offset + i * size)
                if tag == 0:
                    terminated = True
                    break
                self.entries.append((tag, value))
            if not terminated:
                raise ElfError("dynamic section has no DT_NULL")

    def _unpack(self, fmt, offset):
        if offset < 0 or offset + struct.calcsize(fmt) > len(self.data):
            raise ElfError("truncated file (offset 0x%x)" % offset)
        return struct.unpack_from(fmt, self.data, offset)

    # -- the dynamic section ---------------------------------------------------

    def values(self, tag):
        return [value for t, value in self.entries if t == tag]

    def value(self, tag):
        found = self.values(tag)
        return found[0] if found else None

    def file_offset(self, vaddr, size=1):
        for segment in self.segments:
            if (segment.type == PT_LOAD and segment.vaddr <= vaddr
                    and vaddr + size <= segment.vaddr + segment.filesz):
                return vaddr - segment.vaddr + segment.offset
        raise ElfError("address 0x%x is not in the file" % vaddr)

    def read(self, fmt, vaddr):
        return self._unpack(fmt, self.file_offset(vaddr, struct.calcsize(fmt)))

    def string(self, index):
        strtab, strsz = self.value(DT["DT_STRTAB"]), self.value(DT["DT_STRSZ"])
        if strtab is None or (strsz is not None and index >= strsz):
            raise ElfError("string %d outside DT_STRTAB" % index)
        start = self.file_offset(strtab + index)
        end = self.data.find(b"\0", start)
        if end < 0:
            raise ElfError("unterminated string")
        return self.data[start:end].decode("utf-8", "replace")

    def needed(self):
        return [self.string(v) for v in self.values(DT["DT_NEEDED"])]

    def interpreter(self):
        found = [s for s in self.segments if s.type == PT_INTERP]
        if not found:
            return None
        return self.data[found[0].offset:found[0].offset + found[0].filesz].rstrip(b"\0").decode(
            "utf-8", "replace")

    def hash_counts(self):
        """(nbucket, nchain) of DT_HASH, or None without one."""
        address = self.value(DT["DT_HASH"])
        return None if address is None else self.read("<II", address)

    def symbol_count(self):
        counts = self.hash_counts()
        if counts is not None:
            return counts[1]
        for section in self.sections:
            if section["type"] == SHT_DYNSYM and section["entsize"]:
                return section["size"] // section["entsize"]
        return None

    def _symbol(self, index, fields, name):
        if self.is64:
            _, info, other, shndx, _, _ = fields
        else:
            _, _, _, info, other, shndx = fields
        return Symbol(index, name, TYPES.get(info & 0xF, str(info & 0xF)),
                      BINDINGS.get(info >> 4, str(info >> 4)), other & 3, shndx)

    def _symbol_format(self):
        return "<IBBHQQ" if self.is64 else "<IIIBBH"

    def dynamic_symbols(self):
        """Every dynamic symbol after the first, null one."""
        symtab, count = self.value(DT["DT_SYMTAB"]), self.symbol_count()
        if symtab is None or count is None:
            raise ElfError("the number of dynamic symbols is unknown")
        for i in range(1, count):
            fields = self.read(self._symbol_format(), symtab + i * self.sym_size)
            yield self._symbol(i, fields, self.string(fields[0]))

    def imports(self):
        """(name, weak) of every undefined dynamic symbol."""
        return [(s.name, s.bind == "WEAK") for s in self.dynamic_symbols() if s.shndx == 0]

    def exports(self):
        """(name, type, binding) of every symbol the file exports: defined,
        global or weak, of default or protected visibility."""
        return sorted({(s.name, s.type, s.bind) for s in self.dynamic_symbols()
                       if s.shndx != 0 and s.bind in ("GLOBAL", "WEAK")
                       and s.visibility in (STV_DEFAULT, STV_PROTECTED)})

    def needed_versions(self):
        """(library, version name) of every version the file needs."""
        found = []
        address, count = self.value(DT["DT_VERNEED"]), self.value(DT["DT_VERNEEDNUM"]) or 0
        for _ in range(count if address is not None else 0):
            _, aux_count, file_name, aux, following = self.read("<HHIII", address)
            aux_address = address + aux
            for _ in range(aux_count):
                _, _, _, name, aux_next = self.read("<IHHII", aux_address)
                found.append((self.string(file_name), self.string(name)))
                aux_address += aux_next
            address += following
        return found

    # -- the section headers' static symbols ------------------------------------

    def static_symbols(self):
        """The names of the symbol table (.symtab) of an unstripped file."""
        names = []
        for section in self.sections:
            if section["type"] != SHT_SYMTAB or not section["entsize"]:
                continue
            strings = self.sections[section["link"]]
            for i in range(1, section["size"] // section["entsize"]):
                fields = self._unpack(self._symbol_format(), section["offset"] + i * section["entsize"])
                start = strings["offset"] + fields[0]
                end = self.data.find(b"\0", start)
                names.append(self.data[start:end].decode("utf-8", "replace"))
        return names

    def address(self, offset):
        """The address that a file offset is loaded at, or None outside the
        loaded segments."""
        for segment in self.segments:
            if segment.type == PT_LOAD and segment.offset <= offset < segment.offset + segment.filesz:
                return offset - segment.offset + segment.vaddr
        return None

    def function_symbols(self):
        """(start, end, name) of every defined function symbol with a size, from
        the section headers' symbol table (.symtab), else the dynamic one
        (.dynsym) of a stripped file: what a count by function puts each
        address to. On ARM the start is without the Thumb bit."""
        tables = {section["type"]: section for section in self.sections if section["entsize"]}
        table = tables.get(SHT_SYMTAB) or tables.get(SHT_DYNSYM)
        if table is None:
            return []
        strings = self.sections[table["link"]]
        out = []
        for at in range(table["offset"], table["offset"] + table["size"], table["entsize"]):
            fields = self._unpack(self._symbol_format(), at)
            if self.is64:
                name, info, _, shndx, value, size = fields
            else:
                name, value, size, info, _, shndx = fields
            if info & 0xF != 2 or shndx == 0 or size == 0:  # STT_FUNC, defined, sized
                continue
            start = strings["offset"] + name
            end = self.data.find(b"\0", start)
            address = value & ~1 if self.e_machine == EM_ARM else value
            out.append((address, address + size, self.data[start:end].decode("utf-8", "replace")))
        return out


def load(path):
    with open(path, "rb") as f:
        return Elf(f.read())


def main(argv):
    if len(argv) != 2:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    try:
        elf = load(argv[1])
        print("machine", elf.e_machine, "class", 64 if elf.is64 else 32, "type", elf.e_type)
        print("interpreter", elf.interpreter())
        print("needed", " ".join(elf.needed()))
        for name, weak in sorted(elf.imports()):
            print("import", name, "weak" if weak else "")
        for name, kind, bind in elf.exports():
            print("export", name, kind, bind)
    except (OSError, ElfError) as error:
        print("%s: %s" % (argv[1], error), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
