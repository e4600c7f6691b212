#!/usr/bin/env python3
"""Checks and mends an executable's dynamic section for Android's dynamic linker.

    elf_rules.py check FILE       exit 0 when no linker from Android 4.4 (API 19)
                                  to the current one rejects or warns about
                                  FILE's dynamic section; otherwise one line per
                                  problem (what, and which releases), exit 1
    elf_rules.py mend IN OUT      write IN to OUT with whatever is safe to mend
                                  mended, check OUT, and remove OUT and exit 1
                                  when anything remains

A successful run must leave standard error empty, and the linkers of 5.x-7.x
print a "WARNING: linker: ..." line there for entries they do not know.

What each linker does with the dynamic section (32-bit ARM; 64-bit files
start at 5.0). "ign": not looked at, silently; "ok": read, silently;
"warn": a line on standard error (and in the log); "rej": the program does
not start.

    entry or flag                  4.4  5.0* 5.1  6.0  7.x  8.0- 15+   mend
                                                            14
    no DT_HASH, DT_GNU_HASH only   rej  rej  rej  ok   ok   ok   ok    no
    neither hash table             rej  rej  rej  rej  rej  rej  rej   no
    DT_GNU_HASH (with DT_HASH)     ign  warn warn ok   ok   ok   ok    removed
    DT_VERNEED, DT_VERNEEDNUM      ign  warn warn ok   ok   ok   ok    removed, with
    DT_VERSYM, DT_VERDEF(NUM)      ign  ok   ok   ok   ok   ok   ok      these (1)
    DT_RUNPATH                     ign  warn warn warn ok   ok   ok    no
    DT_RPATH, any unknown tag      ign  warn warn warn warn warn warn  no
    DT_ANDROID_REL, _RELSZ         ign2 warn warn ok   ok   ok   ok    no
    DT_RELA, _RELASZ, _RELAENT     rej  rej  rej  rej  rej  rej  rej   no (REL ABIs)
    DT_TEXTREL, DF_TEXTREL         warn warn warn warn rej  rej  rej   no (3)
    DF_1_PIE                       ign  warn warn warn warn ok   ok    cleared (4)
    DF_1_NODELETE                  ign  warn warn ok   ok   ok   ok    no
    DF_1_NOW, DF_1_GLOBAL          ign  ok   ok   ok   ok   ok   ok
    other DT_FLAGS_1 bits          ign  warn warn warn warn warn warn  no (5)
    DT_FLAGS bits other than       ok   ok   ok   ok   ok   ok   ok    no: refused as
      ORIGIN SYMBOLIC TEXTREL                                            undefined
      BIND_NOW STATIC_TLS
    e_type ET_EXEC (not PIE)       ok   rej  rej  rej  rej  rej  rej   no
    64-bit PT_LOAD, 4 KB pages     ign  ok   ok   ok   ok   ok   rej   no (6)
    DT_SYMENT, DT_RELENT of the wrong size: rejected from 5.0*; DT_PLTREL
    other than the ABI's relocation kind: rejected everywhere

64-bit files (arm64-v8a, whose first release is 5.0) take the same rows
from 5.0 on, with these differences, read in 5.1.1's linker.cpp (the
bionic-android-5.1.1_r1 tree, soinfo::PrelinkImage() and LinkImage() under
__LP64__ and USE_RELA) and the same for 6.0 and later in the trees named
below: DT_TEXTREL and DF_TEXTREL are refused ("text relocations ... found in
64-bit ELF file"), never only warned about; the relocations are DT_RELA,
_RELASZ, _RELAENT (DT_RELACOUNT ignored), and DT_REL or DT_RELSZ is refused;
DT_ANDROID_RELA and _RELASZ take the row of DT_ANDROID_REL. Everything else,
DT_FLAGS_1's warnings, the default case's "unused DT entry" among them, is
the same code for both: the mend does the same for a 64-bit program.

Known everywhere: NEEDED PLTRELSZ PLTGOT STRTAB SYMTAB STRSZ SYMENT INIT FINI
SONAME SYMBOLIC REL RELSZ RELENT PLTREL DEBUG JMPREL BIND_NOW INIT_ARRAY(SZ)
FINI_ARRAY(SZ) PREINIT_ARRAY(SZ) FLAGS FLAGS_1 RELCOUNT (4.4 has cases for
fewer of them, and no default case on ARM, so it ignores the rest).

Where it was read (bionic linker/linker.cpp and linker.h):
  4.4   soinfo_link_image(), KitKat tree of IllusionRom-deprecated/
        android_platform_bionic@b516c6e3: no default case outside MIPS,
        "empty/missing DT_HASH" is fatal. AOSP warns about text relocations
        there ("since Android K", bionic's android-changes-for-ndk-developers.md).
  5.0*  aosp-mirror/platform_bionic@006e0770, soinfo_link_image(si, extinfo):
        no DT_FLAGS_1 case, unknown tags only at DEBUG level. Not confirmed
        to be the shipped lollipop-release code, so 5.0 is counted like 5.1.
  5.1   soinfo::PrelinkImage(), AOSP-JF/platform_bionic@0c9b46e9: default
        case DL_WARN "unused DT entry"; DT_FLAGS_1 warns outside NOW|GLOBAL;
        VERSYM/VERDEF/VERDEFNUM ignored ("bionic does not support symbol
        versioning"); non-ET_DYN executables refused; DT_HASH required.
  6.0   soinfo::prelink_image(), AOSP-JF-MM/platform_bionic@df13002f: GNU
        hash and the five versioning tags read, DT_ANDROID_REL(SZ) read,
        SUPPORTED_DT_FLAGS_1 = NOW|GLOBAL|NODELETE, no DT_RUNPATH case.
  7.x   Dreams-Nougat/platform_bionic@b9fb6e76: DT_RUNPATH read, the rest as
        6.0. DF_1_PIE joined SUPPORTED_DT_FLAGS_1 in 8.0 (android-review
        change 259790, android/ndk issue 602).
  8.0+  aosp-mirror/platform_bionic@2cb4dfbb and current master: PIE
        supported; the default case still warns, DT_RPATH by name.
  (1) Removed only as a set (a DT_VERSYM without DT_VERNEED makes 6.0+
      refuse every versioned reference), and only when the lookup code shows
      the program's references resolve as before: 4.4-5.1 never read
      versions; 6.0+ (gnu_lookup/elf_lookup in 6.0, check_symbol_version in
      current master) let an unversioned reference bind the first non-hidden
      definition, i.e. the default version, which is the one the static
      linker recorded. So the tool requires: every versioned reference
      names a version of its DT_VERNEED, no reference or definition is
      hidden, and every DT_VERNEED file is a DT_NEEDED entry (6.0+
      VersionTracker::init_verneed refuses the program otherwise, so
      removing them would change the outcome).
  (2) 4.4 has no case for them: it would not apply those relocations.
  (3) 6.0 warns for executables and rejects for apps targeting API 23+.
  (4) The kernel and the linker go by e_type == ET_DYN, not by this flag.
  (5) Current master also accepts DF_1_ORIGIN; the first release that does
      is not established here, so it counts as warned from 5.0 on. Likewise
      the few tags newer linkers know (DT_RELR* from 11, DT_TLSDESC_*,
      AArch64 ones) count as unknown: warned from 5.0 on.
  (6) Not the linker's rule but the kernel's, which maps an executable's
      segments itself: each PT_LOAD's p_offset and p_vaddr must agree modulo
      the page size, and a kernel with 16 KB pages (Android 15 and later
      support them, on arm64 only) refuses the program after exec's point of
      no return, so the caller sees a child killed by a signal and no line.
      The rule holds for 64-bit files: p_align at least 16384 and p_offset
      congruent to p_vaddr modulo 16384 (PAGE_RULES). 32-bit ARM user space
      runs on 4 KB page kernels only, so 32-bit files keep 4 KB pages.

Removing an entry shifts the later ones up and fills the end with DT_NULL;
no section or segment changes size or place. ELF32 and ELF64, little-endian
(ARM, AArch64, x86, x86-64). Python 3 standard library only.
"""

import os
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import elf as reader  # noqa: E402  (the wing's one ELF reader)

# ---- Releases, oldest first. The last one stands for 15 up to the current
# release.
RELEASES = (("4.4", "4.4"), ("5.0", "5.0"), ("5.1", "5.1"), ("6.0", "6.0"),
            ("7.0", "7.1"), ("8.0", "14"), ("15", None))
K44, L50, L51, M60, N7X, O80, V15 = range(len(RELEASES))


def column(release):
    """The table's column of a release named by its version ("4.4", "10")."""
    def version(text):
        return tuple(int(part) for part in text.split("."))
    for index, (first, last) in enumerate(RELEASES):
        if version(first) <= version(release) and (last is None or
                                                   version(release)[:len(version(last))] <= version(last)):
            return index
    raise ValueError("no column for Android %s" % release)


def since(first):
    return frozenset(range(first, len(RELEASES)))


def until(last):
    return frozenset(range(0, last + 1))


NONE = frozenset()

# ---- ELF (the reader's constants, under the names the rules use).
ET_EXEC, ET_DYN = reader.ET_EXEC, reader.ET_DYN
PT_LOAD = reader.PT_LOAD
EM_ARM, EM_AARCH64 = reader.EM_ARM, reader.EM_AARCH64
DT, DT_NAMES, tag_name = reader.DT, reader.DT_NAMES, reader.tag_name
Elf, ElfError, load = reader.Elf, reader.ElfError, reader.load
VER_HIDDEN = reader.VER_HIDDEN

VERSIONING = ("DT_VERSYM", "DT_VERDEF", "DT_VERDEFNUM", "DT_VERNEED", "DT_VERNEEDNUM")

# Tags read silently by every linker that reads them at all (4.4 ignores
# those it has no case for).
KNOWN_EVERYWHERE = {DT[n] for n in (
    "DT_NEEDED", "DT_PLTRELSZ", "DT_PLTGOT", "DT_HASH", "DT_STRTAB", "DT_SYMTAB",
    "DT_STRSZ", "DT_SYMENT", "DT_INIT", "DT_FINI", "DT_SONAME", "DT_SYMBOLIC",
    "DT_DEBUG", "DT_JMPREL", "DT_BIND_NOW", "DT_INIT_ARRAY", "DT_FINI_ARRAY",
    "DT_INIT_ARRAYSZ", "DT_FINI_ARRAYSZ", "DT_PREINIT_ARRAY", "DT_PREINIT_ARRAYSZ",
    "DT_PLTREL", "DT_FLAGS", "DT_FLAGS_1", "DT_VERSYM", "DT_VERDEF", "DT_VERDEFNUM")}
REL_TAGS = {DT[n] for n in ("DT_REL", "DT_RELSZ", "DT_RELENT", "DT_RELCOUNT")}
RELA_TAGS = {DT[n] for n in ("DT_RELA", "DT_RELASZ", "DT_RELAENT", "DT_RELACOUNT")}
# Tags that some releases do not know: they warn "unused DT entry".
WARNED_BY = {
    DT["DT_GNU_HASH"]: frozenset({L50, L51}),
    DT["DT_VERNEED"]: frozenset({L50, L51}),
    DT["DT_VERNEEDNUM"]: frozenset({L50, L51}),
    DT["DT_RUNPATH"]: frozenset({L50, L51, M60}),
}

DF_ORIGIN, DF_SYMBOLIC, DF_TEXTREL, DF_BIND_NOW, DF_STATIC_TLS = 0x1, 0x2, 0x4, 0x8, 0x10
DF_KNOWN = DF_ORIGIN | DF_SYMBOLIC | DF_TEXTREL | DF_BIND_NOW | DF_STATIC_TLS
DF_1_NOW, DF_1_GLOBAL, DF_1_NODELETE, DF_1_PIE = 0x1, 0x2, 0x8, 0x08000000
DF_1_NAMES = {DF_1_NOW: "DF_1_NOW", DF_1_GLOBAL: "DF_1_GLOBAL", 0x4: "DF_1_GROUP",
              DF_1_NODELETE: "DF_1_NODELETE", 0x10: "DF_1_LOADFLTR", 0x20: "DF_1_INITFIRST",
              0x40: "DF_1_NOOPEN", 0x80: "DF_1_ORIGIN", 0x100: "DF_1_DIRECT",
              0x800: "DF_1_INTERPOSE", 0x1000: "DF_1_NODEFLIB", DF_1_PIE: "DF_1_PIE"}
# The DT_FLAGS_1 bits each release accepts without a word (4.4 reads none).
DF_1_ACCEPTED = {K44: 0xFFFFFFFFFFFFFFFF, L50: DF_1_NOW | DF_1_GLOBAL, L51: DF_1_NOW | DF_1_GLOBAL,
                 M60: DF_1_NOW | DF_1_GLOBAL | DF_1_NODELETE,
                 N7X: DF_1_NOW | DF_1_GLOBAL | DF_1_NODELETE,
                 O80: DF_1_NOW | DF_1_GLOBAL | DF_1_NODELETE | DF_1_PIE,
                 V15: DF_1_NOW | DF_1_GLOBAL | DF_1_NODELETE | DF_1_PIE}

# The page size each class of file must be mapped with (note 6): the
# largest page size of the kernels its programs run on, and the first
# release with such kernels. 64-bit ARM: 16 KB pages from Android 15 on.
PAGE_RULES = {True: (16384, V15), False: (4096, K44)}


def releases_text(releases):
    """'5.0-7.1', '5.1 and later', '4.4, 6.0' for a set of release indexes."""
    runs = []
    for index in sorted(releases):
        if runs and runs[-1][1] == index - 1:
            runs[-1][1] = index
        else:
            runs.append([index, index])
    parts = []
    for first, last in runs:
        last_label = RELEASES[last][1]
        if last_label is None:
            parts.append(RELEASES[first][0] + " and later")
        elif first == last and RELEASES[first][0] == last_label:
            parts.append(last_label)
        else:
            parts.append(RELEASES[first][0] + "-" + last_label)
    return ", ".join(parts)


class Problem:
    """One thing a linker would warn about or reject. fix names the mend, or
    None; blocker says why a mendable kind of problem cannot be mended here."""

    def __init__(self, what, warned=NONE, rejected=NONE, fix=None, blocker=None, note=None):
        self.what = what
        self.warned = warned
        self.rejected = rejected
        self.fix = fix
        self.blocker = blocker
        self.note = note

    def line(self, releases):
        verdicts = []
        if self.rejected & releases:
            verdicts.append("rejected by Android " + releases_text(self.rejected & releases))
        if self.warned & releases:
            verdicts.append("warned about by Android " + releases_text(self.warned & releases))
        if self.note:
            verdicts.append(self.note)
        text = self.what + ": " + " and ".join(verdicts)
        if self.fix and not self.blocker:
            text += "; mend " + FIX_DESCRIPTIONS[self.fix]
        elif self.blocker:
            text += "; cannot be mended: " + self.blocker
        else:
            text += "; not mendable"
        return text


FIX_DESCRIPTIONS = {
    "clear_pie": "clears DF_1_PIE",
    "drop_gnu_hash": "removes DT_GNU_HASH (DT_HASH is present)",
    "drop_versioning": "removes the symbol-versioning tags",
}


def versioning_blocker(elf):
    """Why removing the versioning tags could change how the program's
    references resolve (or whether it loads at all), or None."""
    try:
        needed = {elf.string(v) for v in elf.values(DT["DT_NEEDED"])}
        needed_versions = set()
        address, count = elf.value(DT["DT_VERNEED"]), elf.value(DT["DT_VERNEEDNUM"]) or 0
        for _ in range(count if address is not None else 0):
            version, aux_count, file_name, aux, following = elf.read("<HHIII", address)
            library = elf.string(file_name)
            if version != 1:
                return "DT_VERNEED entry for %s has version %d" % (library, version)
            if library not in needed:
                return "versions are needed from %s, which is not a DT_NEEDED entry" % library
            aux_address = address + aux
            for _ in range(aux_count):
                _, _, other, _, aux_next = elf.read("<IHHII", aux_address)
                needed_versions.add(other & ~VER_HIDDEN)
                aux_address += aux_next
            address += following
        defined_versions = set()
        address, count = elf.value(DT["DT_VERDEF"]), elf.value(DT["DT_VERDEFNUM"]) or 0
        for _ in range(count if address is not None else 0):
            version, _, index, _, _, _, following = elf.read("<HHHHIII", address)
            if version != 1:
                return "DT_VERDEF entry has version %d" % version
            defined_versions.add(index)
            address += following
        versym = elf.value(DT["DT_VERSYM"])
        if versym is None:
            return None
        for symbol in elf.dynamic_symbols():
            index, shndx, name = symbol.index, symbol.shndx, symbol.name
            (version,) = elf.read("<H", versym + 2 * index)
            kind = "reference" if shndx == 0 else "definition"
            if version & VER_HIDDEN:
                return "the %s of %s is a hidden version" % (kind, name)
            version &= ~VER_HIDDEN
            if version <= 1:
                continue
            if shndx != 0 and version in needed_versions:
                # A copy of a library's variable: its libraries, looking for
                # their own version of it, pass over it in 6.0+; unversioned
                # they would not.
                return "the definition of %s carries a needed version (a copy relocation)" % name
            if version not in (needed_versions if shndx == 0 else defined_versions):
                return "the %s of %s names version index %d, which no table defines" % (
                    kind, name, version)
    except ElfError as error:
        return "the version tables cannot be read (%s)" % error
    return None


def file_releases(elf):
    """The releases whose linkers a file of its class meets: every one for
    32-bit files, from 5.0 (the first with 64-bit ARM) for 64-bit ones."""
    return since(L50) if elf.is64 else since(K44)


def page_problems(elf):
    """The PT_LOAD segments that a kernel of the largest page size the
    file's programs meet cannot map (note 6)."""
    page, first = PAGE_RULES[elf.is64]
    problems = []
    for index, segment in enumerate(elf.segments):
        if segment.type != PT_LOAD:
            continue
        faults = []
        if segment.align < page:
            faults.append("p_align below %d" % page)
        if (segment.offset - segment.vaddr) % page:
            faults.append("offset and address differ modulo %d" % page)
        if faults:
            problems.append(Problem(
                "program header %d (PT_LOAD at offset 0x%x, address 0x%x, p_align 0x%x): %s, "
                "which kernels with %d KB pages refuse"
                % (index, segment.offset, segment.vaddr, segment.align, " and ".join(faults),
                   page // 1024),
                rejected=since(first) & file_releases(elf)))
    return problems


def analyze(elf):
    """Every problem of the file: its program headers', then its dynamic
    section's."""
    return page_problems(elf) + dynamic_problems(elf)


def dynamic_problems(elf):
    problems = []
    if elf.dyn_offset is None:
        return problems
    everywhere = file_releases(elf)

    if elf.e_type != ET_DYN:
        problems.append(Problem("e_type %d is not ET_DYN (not a position-independent executable)"
                                % elf.e_type, rejected=since(L50)))

    try:
        counts = elf.hash_counts()
        what = "no DT_HASH" if counts is None else "empty DT_HASH"
    except ElfError as error:
        counts, what = None, "DT_HASH cannot be read (%s)" % error
    has_hash = counts is not None and counts[0] > 0
    has_gnu_hash = elf.value(DT["DT_GNU_HASH"]) is not None
    if not has_hash:
        if has_gnu_hash:
            problems.append(Problem(what + ", only DT_GNU_HASH", rejected=until(L51) & everywhere))
        else:
            problems.append(Problem(what + " and no DT_GNU_HASH", rejected=everywhere))
    for tag in ("DT_STRTAB", "DT_SYMTAB"):
        if elf.value(DT[tag]) is None:
            problems.append(Problem("no " + tag, rejected=everywhere))

    versioning_problems = []
    own_rel, other_rel = (RELA_TAGS, REL_TAGS) if elf.uses_rela else (REL_TAGS, RELA_TAGS)
    android_own = {DT["DT_ANDROID_RELA"], DT["DT_ANDROID_RELASZ"]} if elf.uses_rela else \
        {DT["DT_ANDROID_REL"], DT["DT_ANDROID_RELSZ"]}
    android_other = {DT["DT_ANDROID_REL"], DT["DT_ANDROID_RELSZ"],
                     DT["DT_ANDROID_RELA"], DT["DT_ANDROID_RELASZ"]} - android_own
    # Text relocations: 32-bit linkers warn (6.0 rejects them for apps only),
    # 64-bit ones refuse them.
    textrel_warned = NONE if elf.is64 else until(M60) & everywhere
    textrel_rejected = everywhere if elf.is64 else since(N7X)
    reported = set()
    for tag, value in elf.entries:
        what = "%s 0x%x" % (tag_name(tag), value)
        if tag in KNOWN_EVERYWHERE or tag in own_rel:
            pass
        elif tag == DT["DT_TEXTREL"]:
            problems.append(Problem("DT_TEXTREL (text relocations)",
                                    warned=textrel_warned, rejected=textrel_rejected))
        elif tag in other_rel or tag in android_other:
            problems.append(Problem(what + " (relocations of the other kind for this ABI)",
                                    rejected=everywhere))
        elif tag in android_own:
            problems.append(Problem(what, warned=frozenset({L50, L51}),
                                    note=None if elf.is64 else
                                    "Android 4.4 skips these relocations"))
        elif tag == DT["DT_GNU_HASH"]:
            problems.append(Problem(what, warned=WARNED_BY[tag],
                                    fix="drop_gnu_hash" if has_hash else None,
                                    blocker=None if has_hash else "there is no DT_HASH"))
        elif tag in (DT["DT_VERNEED"], DT["DT_VERNEEDNUM"]):
            problem = Problem(what, warned=WARNED_BY[tag], fix="drop_versioning")
            versioning_problems.append(problem)
            problems.append(problem)
        elif tag in WARNED_BY:
            problems.append(Problem(what, warned=WARNED_BY[tag]))
        elif tag not in reported:
            problems.append(Problem(what + " (not in the table of known tags)",
                                    warned=since(L50) & everywhere))
        reported.add(tag)

    if versioning_problems:
        blocker = versioning_blocker(elf)
        for problem in versioning_problems:
            problem.blocker = blocker

    pltrel = elf.value(DT["DT_PLTREL"])
    expected = DT["DT_RELA"] if elf.uses_rela else DT["DT_REL"]
    if pltrel is not None and pltrel != expected:
        problems.append(Problem("DT_PLTREL %s, expected %s" % (tag_name(pltrel), tag_name(expected)),
                                rejected=everywhere))
    for tag, size in (("DT_SYMENT", elf.sym_size),
                      ("DT_RELAENT" if elf.uses_rela else "DT_RELENT", 24 if elf.is64 else 8)):
        value = elf.value(DT[tag])
        if value is not None and value != size:
            problems.append(Problem("%s %d, expected %d" % (tag, value, size),
                                    rejected=since(L50)))

    flags = elf.value(DT["DT_FLAGS"])
    if flags is not None:
        if flags & DF_TEXTREL:
            problems.append(Problem("DT_FLAGS 0x%x has DF_TEXTREL (text relocations)" % flags,
                                    warned=textrel_warned, rejected=textrel_rejected))
        if flags & ~DF_KNOWN:
            problems.append(Problem("DT_FLAGS 0x%x has undefined bits 0x%x" % (flags, flags & ~DF_KNOWN),
                                    note="no ELF meaning, refused as unknown"))

    flags_1 = elf.value(DT["DT_FLAGS_1"])
    if flags_1 is not None:
        bit = 1
        while bit <= flags_1:
            if flags_1 & bit:
                warned = frozenset(r for r in everywhere if not DF_1_ACCEPTED[r] & bit)
                if warned:
                    name = DF_1_NAMES.get(bit, "bit 0x%x" % bit)
                    problems.append(Problem("DT_FLAGS_1 0x%x has %s" % (flags_1, name), warned=warned,
                                            fix="clear_pie" if bit == DF_1_PIE else None))
            bit <<= 1
    return [p for p in problems if (p.warned | p.rejected) & everywhere or p.note]


def mend_image(elf, problems):
    """The file's bytes with every mendable problem mended, and what was done."""
    fixes = {p.fix for p in problems if p.fix and not p.blocker}
    if not fixes:
        return elf.data, []
    drop = set()
    done = []
    if "drop_gnu_hash" in fixes:
        drop.add(DT["DT_GNU_HASH"])
        done.append("removed DT_GNU_HASH")
    if "drop_versioning" in fixes:
        present = [name for name in VERSIONING if elf.value(DT[name]) is not None]
        drop.update(DT[name] for name in present)
        done.append("removed " + " ".join(present))
    entries = []
    for tag, value in elf.entries:
        if tag in drop:
            continue
        if tag == DT["DT_FLAGS_1"] and "clear_pie" in fixes:
            value &= ~DF_1_PIE
        entries.append((tag, value))
    if "clear_pie" in fixes:
        done.insert(0, "cleared DF_1_PIE")
    size = struct.calcsize(elf.dyn_format)
    image = bytearray(elf.data)
    for i in range(elf.dyn_slots):
        tag, value = entries[i] if i < len(entries) else (0, 0)
        struct.pack_into(elf.dyn_format, image, elf.dyn_offset + i * size, tag, value)
    return bytes(image), done


def report(path, problems, releases, stream):
    for problem in problems:
        print("%s: %s" % (path, problem.line(releases)), file=stream)


def command_check(path):
    try:
        elf = load(path)
    except (OSError, ElfError) as error:
        print("%s: %s" % (path, error), file=sys.stderr)
        return 1
    problems = analyze(elf)
    report(path, problems, file_releases(elf), sys.stdout)
    return 1 if problems else 0


def command_mend(source, target):
    try:
        elf = load(source)
        image, done = mend_image(elf, analyze(elf))
        with open(target, "wb") as f:
            f.write(image)
        os.chmod(target, os.stat(source).st_mode & 0o7777)
        mended = load(target)
    except (OSError, ElfError) as error:
        print("%s: %s" % (source, error), file=sys.stderr)
        if os.path.exists(target):
            os.remove(target)
        return 1
    remaining = analyze(mended)
    if remaining:
        report(target, remaining, file_releases(mended), sys.stderr)
        print("%s: not mendable for Android's dynamic linker; removed" % target, file=sys.stderr)
        os.remove(target)
        return 1
    if done:
        print("%s: %s" % (target, "; ".join(done)))
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "check":
        return command_check(argv[2])
    if len(argv) == 4 and argv[1] == "mend":
        return command_mend(argv[2], argv[3])
    print("usage: elf_rules.py check FILE | elf_rules.py mend IN OUT", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
