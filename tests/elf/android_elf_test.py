#!/usr/bin/env python3
"""android/elf_rules.py on small executables made here, one per kind of
dynamic entry that Android's linkers treat differently; and the table of
what each release does in the tool's opening comment against what its code
reports, row by row.

    android_elf_test.py TOOL
"""

import importlib.util
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL = None

DT = {"NULL": 0, "NEEDED": 1, "HASH": 4, "STRTAB": 5, "SYMTAB": 6, "RELA": 7, "RELASZ": 8,
      "RELAENT": 9, "STRSZ": 10, "SYMENT": 11, "RPATH": 15, "TEXTREL": 22, "RUNPATH": 29,
      "FLAGS": 30, "ANDROID_REL": 0x6000000F, "ANDROID_RELSZ": 0x60000010, "GNU_HASH": 0x6FFFFEF5,
      "VERSYM": 0x6FFFFFF0, "FLAGS_1": 0x6FFFFFFB, "VERDEF": 0x6FFFFFFC,
      "VERDEFNUM": 0x6FFFFFFD, "VERNEED": 0x6FFFFFFE,
      "VERNEEDNUM": 0x6FFFFFFF, "CHECKSUM": 0x6FFFFDF8,
      "RELRSZ": 35, "RELR": 36, "RELRENT": 37, "ANDROID_RELR": 0x6FFFE000,
      "ANDROID_RELRSZ": 0x6FFFE001, "ANDROID_RELRENT": 0x6FFFE003,
      "ANDROID_RELRCOUNT": 0x6FFFE005, "TLSDESC_PLT": 0x6FFFFEF6, "TLSDESC_GOT": 0x6FFFFEF7,
      "AARCH64_BTI_PLT": 0x70000001, "AARCH64_PAC_PLT": 0x70000003,
      "AARCH64_VARIANT_PCS": 0x70000005, "AARCH64_MEMTAG_MODE": 0x70000009,
      "AARCH64_MEMTAG_HEAP": 0x7000000B, "AARCH64_MEMTAG_STACK": 0x7000000C,
      "AARCH64_MEMTAG_GLOBALS": 0x7000000D, "AARCH64_MEMTAG_GLOBALSSZ": 0x7000000F}
DF_TEXTREL, DF_BIND_NOW = 0x4, 0x8
DF_1_NOW, DF_1_GLOBAL, DF_1_GROUP, DF_1_NODELETE, DF_1_ORIGIN, DF_1_PIE = (
    0x1, 0x2, 0x4, 0x8, 0x80, 0x08000000)
ET_EXEC, ET_DYN = 2, 3
EM_ARM, EM_AARCH64 = 40, 183

STRINGS = ["libc.so", "libfoo.so", "libbar.so", "foo", "bar", "LIBFOO_1", "/opt/lib",
           "prog", "PROG_1"]
# File offsets (which are also the addresses) of the tables.
STRTAB, SYMTAB, HASH, GNU_HASH, VERSYM, VERNEED, VERDEF, DYNAMIC = (
    0x100, 0x200, 0x280, 0x2C0, 0x300, 0x320, 0x360, 0x400)


def string_table():
    table, offsets = b"\0", {}
    for s in STRINGS:
        offsets[s] = len(table)
        table += s.encode() + b"\0"
    return table, offsets


def elf_image(entries, elf64=False, e_type=ET_DYN, versym=(0, 2, 1), verneed_file="libfoo.so",
              load_align=None, data_load=None, segments=()):
    """An executable with one PT_LOAD over the whole file (address = offset,
    aligned to LOAD_ALIGN: by default the page size of the file's class), a
    second, empty PT_LOAD when DATA_LOAD is (offset, address, alignment), and
    a PT_DYNAMIC holding ENTRIES and one DT_NULL; then the program headers
    SEGMENTS, each (type, offset, address, memory size, alignment), with
    the program header table moved after the dynamic section to make room
    for them. Entry values may name
    a table ("@HASH") or a string ("$libc.so"). Symbols: 1 is foo, an
    undefined reference; 2 is bar, a definition; VERSYM gives their versions
    (2 is LIBFOO_1 of VERNEED_FILE, 3 the program's own PROG_1)."""
    strtab, offsets = string_table()
    tables = {"@STRTAB": STRTAB, "@SYMTAB": SYMTAB, "@HASH": HASH, "@GNU_HASH": GNU_HASH,
              "@VERSYM": VERSYM, "@VERNEED": VERNEED, "@VERDEF": VERDEF}
    resolved = []
    for name, value in entries:
        tag = DT[name] if isinstance(name, str) else name
        if isinstance(value, str):
            value = tables[value] if value.startswith("@") else offsets[value[1:]]
        resolved.append((tag, value))
    resolved.append((0, 0))

    dyn_format = "<QQ" if elf64 else "<II"
    dyn_size = struct.calcsize(dyn_format)
    size = DYNAMIC + dyn_size * len(resolved)
    headers = [(1, 0, 0, size, size, load_align or (0x4000 if elf64 else 0x1000)),
               (2, DYNAMIC, DYNAMIC, size - DYNAMIC, size - DYNAMIC, 8 if elf64 else 4)]
    if data_load:
        offset, address, align = data_load
        headers.append((1, offset, address, 0, 0x100, align))
    headers += [(kind, offset, address, 0, memsz, align)
                for kind, offset, address, memsz, align in segments]
    phoff = size if segments else (64 if elf64 else 52)
    phentsize = 56 if elf64 else 32
    image = bytearray(size + (phentsize * len(headers) if segments else 0))
    if elf64:
        image[0:16] = b"\x7fELF\x02\x01\x01" + bytes(9)
        struct.pack_into("<HHIQQQIHHHHHH", image, 16, e_type, EM_AARCH64, 1, 0, phoff, 0, 0,
                         64, phentsize, len(headers), 64, 0, 0)
        for i, (kind, offset, address, filesz, memsz, align) in enumerate(headers):
            struct.pack_into("<IIQQQQQQ", image, phoff + phentsize * i, kind,
                             6 if i else 5, offset, address, address, filesz, memsz, align)
    else:
        image[0:16] = b"\x7fELF\x01\x01\x01" + bytes(9)
        struct.pack_into("<HHIIIIIHHHHHH", image, 16, e_type, EM_ARM, 1, 0, phoff, 0, 0x5000400,
                         52, phentsize, len(headers), 40, 0, 0)
        for i, (kind, offset, address, filesz, memsz, align) in enumerate(headers):
            struct.pack_into("<IIIIIIII", image, phoff + phentsize * i, kind, offset, address,
                             address, filesz, memsz, 6 if i else 5, align)
    image[STRTAB:STRTAB + len(strtab)] = strtab
    for i, (name, shndx) in enumerate((("foo", 0), ("bar", 7)), start=1):
        if elf64:
            struct.pack_into("<IBBHQQ", image, SYMTAB + 24 * i, offsets[name], 0x12, 0, shndx, 0, 0)
        else:
            struct.pack_into("<IIIBBH", image, SYMTAB + 16 * i, offsets[name], 0, 0, 0x12, 0, shndx)
    struct.pack_into("<IIIIII", image, HASH, 1, 3, 1, 0, 2, 0)
    struct.pack_into("<IIII", image, GNU_HASH, 1, 1, 1, 6)
    struct.pack_into("<HHH", image, VERSYM, *versym)
    struct.pack_into("<HHIII", image, VERNEED, 1, 1, offsets[verneed_file], 16, 0)
    struct.pack_into("<IHHII", image, VERNEED + 16, 0x0A4B1A21, 0, 2, offsets["LIBFOO_1"], 0)
    # The base definition (index 1, the file's name) and PROG_1 (index 3).
    struct.pack_into("<HHHHIII", image, VERDEF, 1, 1, 1, 1, 0x0007C9A7, 20, 28)
    struct.pack_into("<II", image, VERDEF + 20, offsets["prog"], 0)
    struct.pack_into("<HHHHIII", image, VERDEF + 28, 1, 0, 3, 1, 0x07C9A6D1, 20, 0)
    struct.pack_into("<II", image, VERDEF + 48, offsets["PROG_1"], 0)
    for i, (tag, value) in enumerate(resolved):
        struct.pack_into(dyn_format, image, DYNAMIC + dyn_size * i, tag, value)
    return bytes(image)


def dynamic_entries(image, elf64=False):
    """The slots of the image's PT_DYNAMIC."""
    dyn_format = "<QQ" if elf64 else "<II"
    size = struct.calcsize(dyn_format)
    phoff, phentsize, phnum = (struct.unpack_from("<32xQ14xHH", image) if elf64 else
                               struct.unpack_from("<28xI10xHH", image))
    for i in range(phnum):
        header = struct.unpack_from("<IIQQQQ" if elf64 else "<IIIIII", image, phoff + phentsize * i)
        if header[0] == 2:
            offset, filesz = (header[2], header[5]) if elf64 else (header[1], header[4])
            return [struct.unpack_from(dyn_format, image, at)
                    for at in range(offset, offset + filesz, size)]
    raise AssertionError("no PT_DYNAMIC")


BASE = [("NEEDED", "$libc.so"), ("NEEDED", "$libfoo.so"), ("HASH", "@HASH"),
        ("STRTAB", "@STRTAB"), ("SYMTAB", "@SYMTAB"), ("STRSZ", 64), ("SYMENT", 16),
        ("FLAGS", DF_BIND_NOW), ("FLAGS_1", DF_1_NOW)]


def base(*changes, drop=(), elf64=False):
    """BASE with the entries named in DROP left out and CHANGES appended or,
    for FLAGS and FLAGS_1, put in place."""
    entries = [e for e in BASE if e[0] not in drop]
    if elf64:
        entries = [("SYMENT", 24) if e[0] == "SYMENT" else e for e in entries]
    for name, value in changes:
        if name in ("FLAGS", "FLAGS_1"):
            entries = [(n, value if n == name else v) for n, v in entries]
        else:
            entries.append((name, value))
    return entries


VERSIONS = [("VERSYM", "@VERSYM"), ("VERNEED", "@VERNEED"), ("VERNEEDNUM", 1)]
OWN_VERSIONS = [("VERDEF", "@VERDEF"), ("VERDEFNUM", 2)]


def packed_relocations(android_form=False, elf64=False, entry_size=None):
    """The entries of packed relative relocations (one word of them), in
    the standard or the Android form."""
    prefix = "ANDROID_" if android_form else ""
    word = 8 if elf64 else 4
    entries = [(prefix + "RELR", 0x500), (prefix + "RELRSZ", word),
               (prefix + "RELRENT", entry_size or word)]
    return entries + [("ANDROID_RELRCOUNT", 1)] if android_form else entries


TLS_DESCRIPTORS = [("TLSDESC_PLT", 0x500), ("TLSDESC_GOT", 0x600)]
AARCH64_PLT = [("AARCH64_BTI_PLT", 0), ("AARCH64_PAC_PLT", 0), ("AARCH64_VARIANT_PCS", 0)]
AARCH64_MEMTAG = [("AARCH64_MEMTAG_MODE", 0), ("AARCH64_MEMTAG_HEAP", 1),
                  ("AARCH64_MEMTAG_STACK", 1), ("AARCH64_MEMTAG_GLOBALS", 0x500),
                  ("AARCH64_MEMTAG_GLOBALSSZ", 0x10)]

# The data segments of the arm64 program as lld 14 lays them out: its
# RELRO (.data.rel.ro, .dynamic, .got) in one PT_LOAD, .data and .bss in the
# next. With -z common-page-size=16384 the RELRO ends on a 16 KB boundary;
# with -z max-page-size=16384 alone on a 4 KB one; and a RELRO whose last
# 16 KB page holds the next segment's start.
PT_GNU_RELRO = 0x6474E552
RELRO_TO_16K = [(1, 0x147F0, 0x1C7F0, 0x830, 0x4000), (1, 0x15020, 0x21020, 0xB20, 0x4000),
                (PT_GNU_RELRO, 0x147F0, 0x1C7F0, 0x3810, 1)]
RELRO_TO_4K = [(1, 0x147F0, 0x1C7F0, 0x830, 0x4000), (1, 0x15020, 0x21020, 0xB20, 0x4000),
               (PT_GNU_RELRO, 0x147F0, 0x1C7F0, 0x1810, 1)]
RELRO_SHARING_16K = [(1, 0x147F0, 0x1C7F0, 0x830, 0x4000), (1, 0x15020, 0x1D020, 0xB20, 0x4000),
                     (PT_GNU_RELRO, 0x147F0, 0x1C7F0, 0x810, 1)]
RELRO_PAST_4K = [(1, 0x7180, 0x8180, 0x100, 0x1000), (PT_GNU_RELRO, 0x7180, 0x8180, 0x1000, 1)]

# name, entries, image options, the problems check reports (a text each
# line must hold), and the tags mend removes, or None when it must refuse.
CASES = [
    ("clean", base(), {}, [], ()),
    ("pie flag", base(("FLAGS_1", DF_1_NOW | DF_1_PIE)), {},
     ["has DF_1_PIE: warned about by Android 5.0-7.1; mend clears DF_1_PIE"], ()),
    ("gnu hash beside hash", base(("GNU_HASH", "@GNU_HASH")), {},
     ["DT_GNU_HASH 0x2c0: warned about by Android 5.0-5.1; mend removes DT_GNU_HASH"],
     ("GNU_HASH",)),
    ("gnu hash alone", base(("GNU_HASH", "@GNU_HASH"), drop=("HASH",)), {},
     ["no DT_HASH, only DT_GNU_HASH: rejected by Android 4.4-5.1",
      "DT_GNU_HASH 0x2c0: warned about by Android 5.0-5.1; cannot be mended: there is no DT_HASH"],
     None),
    ("no hash table", base(drop=("HASH",)), {},
     ["no DT_HASH and no DT_GNU_HASH: rejected by Android 4.4 and later"], None),
    ("versioning", base(*VERSIONS), {},
     ["DT_VERNEED 0x320: warned about by Android 5.0-5.1; mend removes the symbol-versioning",
      "DT_VERNEEDNUM 0x1: warned about by Android 5.0-5.1; mend removes"],
     ("VERSYM", "VERNEED", "VERNEEDNUM")),
    ("versions from a library not needed", base(*VERSIONS), {"verneed_file": "libbar.so"},
     ["DT_VERNEED 0x320: warned about by Android 5.0-5.1; cannot be mended: versions are "
      "needed from libbar.so, which is not a DT_NEEDED entry",
      "DT_VERNEEDNUM 0x1: warned about by Android 5.0-5.1; cannot be mended"], None),
    ("hidden versioned reference", base(*VERSIONS), {"versym": (0, 0x8002, 1)},
     ["DT_VERNEED 0x320: warned about by Android 5.0-5.1; cannot be mended: the reference "
      "of foo is a hidden version", "DT_VERNEEDNUM"], None),
    ("reference to an undeclared version", base(*VERSIONS), {"versym": (0, 3, 1)},
     ["cannot be mended: the reference of foo names version index 3", "DT_VERNEEDNUM"], None),
    ("versions of its own", base(*VERSIONS, *OWN_VERSIONS), {"versym": (0, 2, 3)},
     ["DT_VERNEED 0x320: warned about by Android 5.0-5.1; mend removes", "DT_VERNEEDNUM"],
     ("VERSYM", "VERNEED", "VERNEEDNUM", "VERDEF", "VERDEFNUM")),
    ("hidden definition", base(*VERSIONS, *OWN_VERSIONS), {"versym": (0, 2, 0x8003)},
     ["cannot be mended: the definition of bar is a hidden version", "DT_VERNEEDNUM"], None),
    ("copy of a library's variable", base(*VERSIONS), {"versym": (0, 2, 2)},
     ["cannot be mended: the definition of bar carries a needed version (a copy relocation)",
      "DT_VERNEEDNUM"], None),
    ("text relocations", base(("TEXTREL", 0)), {},
     ["DT_TEXTREL (text relocations): rejected by Android 7.0 and later and warned about by "
      "Android 4.4-6.0; not mendable"], None),
    ("text relocation flag", base(("FLAGS", DF_BIND_NOW | DF_TEXTREL)), {},
     ["DT_FLAGS 0xc has DF_TEXTREL (text relocations): rejected by Android 7.0 and later"], None),
    ("run path", base(("RUNPATH", "$/opt/lib")), {},
     ["DT_RUNPATH 0x2e: warned about by Android 5.0-6.0; not mendable"], None),
    ("old run path", base(("RPATH", "$/opt/lib")), {},
     ["DT_RPATH 0x2e (not in the table of known tags): warned about by Android 5.0 and later"], None),
    ("unknown tag", base(("CHECKSUM", 0x1234)), {},
     ["tag 0x6ffffdf8 0x1234 (not in the table of known tags): warned about by Android 5.0 and later"],
     None),
    ("nodelete flag", base(("FLAGS_1", DF_1_NOW | DF_1_NODELETE)), {},
     ["DT_FLAGS_1 0x9 has DF_1_NODELETE: warned about by Android 5.0-5.1; not mendable"], None),
    ("undefined flags bit", base(("FLAGS", DF_BIND_NOW | 0x40)), {},
     ["DT_FLAGS 0x48 has undefined bits 0x40: no ELF meaning, refused as unknown"], None),
    ("not position-independent", base(), {"e_type": ET_EXEC},
     ["e_type 2 is not ET_DYN (not a position-independent executable): rejected by Android "
      "5.0 and later"], None),
    ("what a current linker leaves", base(("FLAGS_1", DF_1_NOW | DF_1_PIE),
                                          ("GNU_HASH", "@GNU_HASH"), *VERSIONS), {},
     ["DF_1_PIE", "DT_GNU_HASH", "DT_VERNEED 0x320", "DT_VERNEEDNUM"],
     ("GNU_HASH", "VERSYM", "VERNEED", "VERNEEDNUM")),
    ("64-bit, what a current linker leaves",
     base(("FLAGS_1", DF_1_NOW | DF_1_PIE), ("GNU_HASH", "@GNU_HASH"), *VERSIONS, elf64=True),
     {"elf64": True},
     ["has DF_1_PIE: warned about by Android 5.0-7.1", "DT_GNU_HASH", "DT_VERNEED 0x320",
      "DT_VERNEEDNUM"], ("GNU_HASH", "VERSYM", "VERNEED", "VERNEEDNUM")),
    ("64-bit text relocations", base(("TEXTREL", 0), elf64=True), {"elf64": True},
     ["DT_TEXTREL (text relocations): rejected by Android 5.0 and later; not mendable"], None),
    ("64-bit, 4 KB pages", base(elf64=True), {"elf64": True, "load_align": 0x1000},
     ["program header 0 (PT_LOAD at offset 0x0, address 0x0, p_align 0x1000): p_align below "
      "16384, which kernels with 16 KB pages refuse: rejected by Android 15 and later; "
      "not mendable"], None),
    ("64-bit, offset and address apart by 4 KB",
     base(elf64=True), {"elf64": True, "data_load": (0x7180, 0x8180, 0x4000)},
     ["program header 2 (PT_LOAD at offset 0x7180, address 0x8180, p_align 0x4000): offset and "
      "address differ modulo 16384, which kernels with 16 KB pages refuse"], None),
    ("64-bit, 16 KB pages", base(elf64=True), {"elf64": True, "data_load": (0x7180, 0xb180, 0x4000)},
     [], ()),
    ("32-bit, 4 KB pages", base(), {"data_load": (0x7180, 0x8180, 0x1000)}, [], ()),
    ("64-bit, RELRO padded to 16 KB past its segment's 4 KB pages",
     base(elf64=True), {"elf64": True, "segments": RELRO_TO_16K},
     ["PT_GNU_RELRO 0x1c7f0-0x20000, in 4 KB pages 0x1c000-0x20000, reaches past the pages of "
      "program header 2 (PT_LOAD 0x1c7f0-0x1d020, pages 0x1c000-0x1e000), so that the linker's "
      "mprotect of it fails, on kernels with 4 KB pages: rejected by Android 5.0 and later; "
      "not mendable"], None),
    ("64-bit, RELRO ending on a 4 KB page, the next segment on a new 16 KB page",
     base(elf64=True), {"elf64": True, "segments": RELRO_TO_4K}, [], ()),
    ("64-bit, RELRO sharing a 16 KB page with the next segment",
     base(elf64=True), {"elf64": True, "segments": RELRO_SHARING_16K},
     ["PT_GNU_RELRO 0x1c7f0-0x1d000, in 16 KB pages 0x1c000-0x20000, overlaps the pages of "
      "program header 3 (PT_LOAD 0x1d020-0x1db40, pages 0x1c000-0x20000), which the linker "
      "would make read-only too, on kernels with 16 KB pages: rejected by Android 15 and later"],
     None),
    ("32-bit, RELRO past its segment's pages", base(), {"segments": RELRO_PAST_4K},
     ["PT_GNU_RELRO 0x8180-0x9180, in 4 KB pages 0x8000-0xa000, reaches past the pages of "
      "program header 2 (PT_LOAD 0x8180-0x8280, pages 0x8000-0x9000), so that the linker's "
      "mprotect of it fails, on kernels with 4 KB pages: rejected by Android 4.4 and later"],
     None),
    ("packed relocations, Android's form", base(*packed_relocations(android_form=True)), {},
     ["DT_ANDROID_RELR 0x500: rejected by Android 4.4-8.1 and warned about by Android 5.0-8.1 "
      "and Android 4.4-8.1 leave these relocations undone; not mendable", "DT_ANDROID_RELRSZ 0x4: rejected by Android 4.4-8.1 and warned about by Android 5.0-8.1",
      "DT_ANDROID_RELRENT 0x4: rejected by Android 4.4-8.1 and warned about by Android 5.0-8.1",
      "DT_ANDROID_RELRCOUNT 0x1: rejected by Android 4.4-8.1 and warned about by Android "
      "5.0-8.1"], None),
    ("64-bit, packed relocations", base(*packed_relocations(elf64=True), elf64=True),
     {"elf64": True},
     ["DT_RELR 0x500: rejected by Android 5.0-10 and warned about by Android 5.0-10 and "
      "Android 5.0-10 leave these relocations undone; not mendable", "DT_RELRSZ 0x8: rejected by Android 5.0-10 and warned about by Android 5.0-10",
      "DT_RELRENT 0x8: rejected by Android 5.0-10 and warned about by Android 5.0-10"], None),
    ("packed relocation entries of the wrong size",
     base(*packed_relocations(entry_size=8)), {},
     ["DT_RELR 0x500: rejected by Android 4.4-10 and warned about by Android 5.0-10 and "
      "Android 4.4-10 leave",
      "DT_RELRSZ 0x4", "DT_RELRENT 0x8: rejected by Android 4.4-10 and warned about by Android "
      "5.0-10",
      "DT_RELRENT 8, expected 4: rejected by Android 11 and later; not mendable"], None),
    ("64-bit, Android's packed relocation entries of the wrong size",
     base(*packed_relocations(android_form=True, elf64=True, entry_size=4), elf64=True),
     {"elf64": True},
     ["DT_ANDROID_RELR 0x500: rejected by Android 5.0-8.1 and warned about by Android 5.0-8.1 "
      "and Android 5.0-8.1 leave",
      "DT_ANDROID_RELRSZ", "DT_ANDROID_RELRENT 0x4", "DT_ANDROID_RELRCOUNT",
      "DT_ANDROID_RELRENT 4, expected 8: rejected by Android 9 and later"], None),
    ("TLS descriptor entries", base(*TLS_DESCRIPTORS), {},
     ["DT_TLSDESC_PLT 0x500: warned about by Android 5.0-9; not mendable",
      "DT_TLSDESC_GOT 0x600: warned about by Android 5.0-9; not mendable"], None),
    ("64-bit, AArch64 PLT entries", base(*AARCH64_PLT, elf64=True), {"elf64": True},
     ["DT_AARCH64_BTI_PLT 0x0: warned about by Android 5.0-11; not mendable",
      "DT_AARCH64_PAC_PLT 0x0: warned about by Android 5.0-11",
      "DT_AARCH64_VARIANT_PCS 0x0: warned about by Android 5.0-11"], None),
    ("64-bit, memory tagging entries", base(*AARCH64_MEMTAG, elf64=True), {"elf64": True},
     ["DT_AARCH64_MEMTAG_MODE 0x0: warned about by Android 5.0-13; not mendable",
      "DT_AARCH64_MEMTAG_HEAP 0x1: warned about by Android 5.0-13",
      "DT_AARCH64_MEMTAG_STACK 0x1: warned about by Android 5.0-13",
      "DT_AARCH64_MEMTAG_GLOBALS 0x500: warned about by Android 5.0-13",
      "DT_AARCH64_MEMTAG_GLOBALSSZ 0x10: warned about by Android 5.0-13"], None),
    ("AArch64 entries in a 32-bit file", base(("AARCH64_BTI_PLT", 0), ("AARCH64_MEMTAG_MODE", 0)),
     {}, ["tag 0x70000001 0x0 (not in the table of known tags): warned about by Android 5.0 "
          "and later", "tag 0x70000009 0x0 (not in the table of known tags): warned about by "
          "Android 5.0 and later"], None),
    ("origin flag", base(("FLAGS_1", DF_1_NOW | DF_1_ORIGIN)), {},
     ["DT_FLAGS_1 0x81 has DF_1_ORIGIN: warned about by Android 5.0-12; not mendable"], None),
]


# The rows of the tool's table, each as the executables that show it and,
# for each, the start of the problems' text that belongs to the row (the
# table's verdicts are those of these problems; none: no problem at all).
TABLE_ROWS = {
    "no DT_HASH, DT_GNU_HASH only":
        [(base(("GNU_HASH", "@GNU_HASH"), drop=("HASH",)), {}, "no DT_HASH, only DT_GNU_HASH")],
    "neither hash table": [(base(drop=("HASH",)), {}, "no DT_HASH and no DT_GNU_HASH")],
    "DT_GNU_HASH (with DT_HASH)": [(base(("GNU_HASH", "@GNU_HASH")), {}, "DT_GNU_HASH")],
    "DT_VERNEED, DT_VERNEEDNUM": [(base(*VERSIONS), {}, "DT_VERNEED")],
    "DT_VERSYM, DT_VERDEF(NUM)":
        [(base(("VERSYM", "@VERSYM"), *OWN_VERSIONS), {"versym": (0, 0, 3)}, None)],
    "DT_RUNPATH": [(base(("RUNPATH", "$/opt/lib")), {}, "DT_RUNPATH")],
    "DT_RPATH, any unknown tag": [(base(("RPATH", "$/opt/lib")), {}, "DT_RPATH"),
                                  (base(("CHECKSUM", 0x1234)), {}, "tag 0x6ffffdf8"),
                                  (base(("AARCH64_BTI_PLT", 0)), {}, "tag 0x70000001"),
                                  (base(("AARCH64_MEMTAG_MODE", 0)), {}, "tag 0x70000009")],
    "DT_ANDROID_REL, _RELSZ":
        [(base(("ANDROID_REL", 0x500), ("ANDROID_RELSZ", 8)), {}, "DT_ANDROID_REL")],
    "DT_RELA, _RELASZ, _RELAENT":
        [(base(("RELA", 0x500), ("RELASZ", 12), ("RELAENT", 12)), {}, "DT_RELA")],
    "DT_ANDROID_RELR, _RELRSZ,":
        [(base(*packed_relocations(android_form=True)), {}, "DT_ANDROID_RELR"),
         (base(*packed_relocations(android_form=True, elf64=True), elf64=True), {"elf64": True},
          "DT_ANDROID_RELR")],
    "DT_RELR, _RELRSZ, _RELRENT":
        [(base(*packed_relocations()), {}, "DT_RELR"),
         (base(*packed_relocations(elf64=True), elf64=True), {"elf64": True}, "DT_RELR")],
    "DT_TLSDESC_PLT, _GOT":
        [(base(*TLS_DESCRIPTORS), {}, "DT_TLSDESC"),
         (base(*TLS_DESCRIPTORS, elf64=True), {"elf64": True}, "DT_TLSDESC")],
    "DT_AARCH64_BTI_PLT, _PAC_PLT,":
        [(base(*AARCH64_PLT, elf64=True), {"elf64": True}, "DT_AARCH64")],
    "DT_AARCH64_MEMTAG_* (64-bit)":
        [(base(*AARCH64_MEMTAG, elf64=True), {"elf64": True}, "DT_AARCH64_MEMTAG")],
    "DT_TEXTREL, DF_TEXTREL": [(base(("TEXTREL", 0)), {}, "DT_TEXTREL"),
                               (base(("FLAGS", DF_BIND_NOW | DF_TEXTREL)), {}, "DT_FLAGS 0xc")],
    "DF_1_PIE": [(base(("FLAGS_1", DF_1_NOW | DF_1_PIE)), {}, "DT_FLAGS_1")],
    "DF_1_NODELETE": [(base(("FLAGS_1", DF_1_NOW | DF_1_NODELETE)), {}, "DT_FLAGS_1")],
    "DF_1_NOW, DF_1_GLOBAL": [(base(("FLAGS_1", DF_1_NOW | DF_1_GLOBAL)), {}, None)],
    "DF_1_ORIGIN": [(base(("FLAGS_1", DF_1_NOW | DF_1_ORIGIN)), {}, "DT_FLAGS_1"),
                    (base(("FLAGS_1", DF_1_NOW | DF_1_ORIGIN), elf64=True), {"elf64": True},
                     "DT_FLAGS_1")],
    "other DT_FLAGS_1 bits": [(base(("FLAGS_1", DF_1_NOW | DF_1_GROUP)), {}, "DT_FLAGS_1")],
    "DT_FLAGS bits other than": [(base(("FLAGS", DF_BIND_NOW | 0x40)), {}, "DT_FLAGS 0x48")],
    "e_type ET_EXEC (not PIE)": [(base(), {"e_type": ET_EXEC}, "e_type")],
    "64-bit PT_LOAD, 4 KB pages":
        [(base(elf64=True), {"elf64": True, "load_align": 0x1000}, "program header 0"),
         (base(elf64=True), {"elf64": True, "data_load": (0x7180, 0x8180, 0x4000)},
          "program header 2"),
         (base(), {"data_load": (0x7180, 0x8180, 0x1000)}, None)],
    "RELRO off its PT_LOAD, 4 KB":
        [(base(elf64=True), {"elf64": True, "segments": RELRO_TO_16K}, "PT_GNU_RELRO"),
         (base(), {"segments": RELRO_PAST_4K}, "PT_GNU_RELRO"),
         (base(elf64=True), {"elf64": True, "segments": RELRO_TO_4K}, None)],
    "RELRO off its PT_LOAD, 16 KB":
        [(base(elf64=True), {"elf64": True, "segments": RELRO_SHARING_16K}, "PT_GNU_RELRO")],
}
VERDICTS = "ign|ok|warn|rej|-"
TABLE_HEADER = re.compile(r"^    entry or flag\s+(?P<labels>.*?)\s+mend$")


def documented_rows(text, columns):
    """The rows of the table in the tool's opening comment: name, a verdict
    per column (4.4 to 15+) and the mend column."""
    row = re.compile(r"^    (?P<name>\S.*?)\s{2,}(?P<verdicts>(?:(?:%s)\s+){%d}(?:%s))"
                     r"(?:\s+(?P<mend>.*))?$" % (VERDICTS, columns - 1, VERDICTS))
    rows = {}
    for line in text.splitlines():
        match = row.match(line)
        if match:
            rows[match["name"]] = (match["verdicts"].split(), match["mend"] or "")
    return rows


def run_tool(*args):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True)


class AndroidElfTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def write(self, name, data):
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o755)
        return path

    def assert_lines(self, output, expected, path):
        lines = output.splitlines()
        self.assertEqual(len(lines), len(expected), output)
        unmatched = list(lines)
        for text in expected:
            match = [line for line in unmatched if text in line]
            self.assertTrue(match, "no line holds %r in:\n%s" % (text, output))
            unmatched.remove(match[0])
            self.assertTrue(match[0].startswith(path + ": "), match[0])

    def test_check_and_mend(self):
        for name, entries, options, problems, removed in CASES:
            with self.subTest(name):
                elf64 = options.get("elf64", False)
                image = elf_image(entries, **options)
                source = self.write("in", image)
                target = os.path.join(self.tmp.name, "out")

                checked = run_tool("check", source)
                self.assertEqual(checked.returncode, 1 if problems else 0, checked.stdout)
                self.assert_lines(checked.stdout, problems, source)

                mended = run_tool("mend", source, target)
                if removed is None:
                    self.assertEqual(mended.returncode, 1, mended.stdout + mended.stderr)
                    self.assertFalse(os.path.exists(target), "a refused mend leaves no file")
                    self.assertIn("not mendable for Android's dynamic linker", mended.stderr)
                    continue
                self.assertEqual(mended.returncode, 0, mended.stderr)
                with open(target, "rb") as f:
                    result = f.read()
                self.assertEqual(len(result), len(image))
                self.assertEqual(result[:DYNAMIC], image[:DYNAMIC], "only the dynamic section changes")
                self.assertEqual(os.stat(target).st_mode & 0o777, 0o755)
                gone = {DT[tag] for tag in removed}
                expected = [(tag, value & ~DF_1_PIE if tag == DT["FLAGS_1"] else value)
                            for tag, value in dynamic_entries(image, elf64)
                            if tag not in gone and tag != 0]
                slots = len(dynamic_entries(image, elf64))
                expected += [(0, 0)] * (slots - len(expected))
                self.assertEqual(dynamic_entries(result, elf64), expected)
                rechecked = run_tool("check", target)
                self.assertEqual((rechecked.returncode, rechecked.stdout), (0, ""))

    def test_refused_mend_removes_a_stale_output(self):
        source = self.write("in", elf_image(base(("TEXTREL", 0))))
        target = self.write("out", b"an earlier program")
        self.assertEqual(run_tool("mend", source, target).returncode, 1)
        self.assertFalse(os.path.exists(target))

    def load_tool(self):
        spec = importlib.util.spec_from_file_location("android_elf", TOOL)
        tool = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(tool)
        return tool

    def test_the_opening_table_has_the_codes_columns(self):
        tool = self.load_tool()
        headers = [TABLE_HEADER.match(line) for line in tool.__doc__.splitlines()]
        headers = [h["labels"].split() for h in headers if h]
        self.assertEqual(len(headers), 1, "one header line")
        labels = headers[0]
        self.assertEqual(len(labels), len(tool.RELEASES), labels)
        read = tool.__doc__.split("Where it was read", 1)[1]
        for index, label in enumerate(labels):
            with self.subTest(label):
                # "5.0*" is 5.0, "7.x" 7.0 and what follows, "15+" 15 and later.
                release = label.rstrip("*+").replace(".x", ".0")
                self.assertEqual(tool.column(release), index)
                self.assertEqual(tool.RELEASES[index][0], release)
                self.assertRegex(read, r"\n  %s\s" % re.escape(label),
                                 "the notes say where the column was read")

    def test_the_opening_table_states_what_the_code_reports(self):
        tool = self.load_tool()
        reader = sys.modules["elf"]  # the ELF reader beside the tool, which it imported
        documented = documented_rows(tool.__doc__, len(tool.RELEASES))
        self.assertEqual(sorted(documented), sorted(TABLE_ROWS),
                         "every row of the table has its executables here, and no other")
        for name, images in TABLE_ROWS.items():
            verdicts, mend = documented[name]
            # ign and ok are both silent to the program.
            silent = ["-" if v in ("ign", "ok") else v for v in verdicts]
            for entries, options, what in images:
                with self.subTest(name, what=what):
                    image = reader.Elf(elf_image(entries, **options))
                    problems = tool.analyze(image)
                    if what is None:
                        self.assertEqual([p.what for p in problems], [])
                        continue
                    row = [p for p in problems if p.what.startswith(what)]
                    self.assertTrue(row, [p.what for p in problems])
                    # The releases no file of the image's class meets say
                    # nothing of it.
                    meets = tool.file_releases(image)
                    reported = ["rej" if any(r in p.rejected for p in row) else
                                "warn" if any(r in p.warned for p in row) else "-"
                                for r in range(len(tool.RELEASES))]
                    self.assertEqual([v for r, v in enumerate(reported) if r in meets],
                                     [v for r, v in enumerate(silent) if r in meets])
                    mended = any(p.fix and not p.blocker for p in row)
                    self.assertEqual(mended, mend.startswith(("removed", "cleared")), mend)

    def test_not_an_elf_file(self):
        source = self.write("in", b"#!/bin/sh\necho hello\n" + bytes(64))
        checked = run_tool("check", source)
        self.assertEqual(checked.returncode, 1)
        self.assertIn("not an ELF file", checked.stderr)
        target = os.path.join(self.tmp.name, "out")
        self.assertEqual(run_tool("mend", source, target).returncode, 1)
        self.assertFalse(os.path.exists(target))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: android_elf_test.py TOOL")
    TOOL = sys.argv.pop(1)
    unittest.main()
