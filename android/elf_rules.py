#!/usr/bin/env python3
"""Checks and mends an executable's dynamic section for Android's dynamic linker.

    elf_rules.py check FILE       exit 0 when no linker from Android 4.4 (API 19)
                                  to the current one rejects or warns about
                                  FILE's dynamic section; otherwise one line per
                                  problem (what, and which releases), exit 1
    elf_rules.py mend IN OUT      write IN to OUT with whatever is safe to mend
                                  mended, check OUT, and remove OUT and exit 1
                                  when anything remains

A successful run must leave standard error empty, and every linker from 5.0
on prints a "WARNING: linker: ..." line there for an entry it does not know
(those of 5.x-7.x for some that current static linkers write).

What each linker does with the dynamic section (32-bit ARM; 64-bit files
start at 5.0). "ign": not looked at, silently; "ok": read, silently;
"warn": a line on standard error (and in the log); "rej": the program does
not start, or runs with relocations the linker left undone (note 7); "-":
no file of the row's kind meets that linker (64-bit files
start at 5.0). A column holds every release from its first to its last
(7.x: 7.0-7.1.2; 8.x: 8.0-8.1; 12: 12 and 12L); 15+ is 15 and later. The
first column that reads a tag is where its rule starts.

    entry or flag                  4.4  5.0* 5.1  6.0  7.x  8.x  9    10   11   12   13   14   15+  mend
    no DT_HASH, DT_GNU_HASH only   rej  rej  rej  ok   ok   ok   ok   ok   ok   ok   ok   ok   ok   no
    neither hash table             rej  rej  rej  rej  rej  rej  rej  rej  rej  rej  rej  rej  rej  no
    DT_GNU_HASH (with DT_HASH)     ign  warn warn ok   ok   ok   ok   ok   ok   ok   ok   ok   ok   removed
    DT_VERNEED, DT_VERNEEDNUM      ign  warn warn ok   ok   ok   ok   ok   ok   ok   ok   ok   ok   removed, with
    DT_VERSYM, DT_VERDEF(NUM)      ign  ok   ok   ok   ok   ok   ok   ok   ok   ok   ok   ok   ok     these (1)
    DT_RUNPATH                     ign  warn warn warn ok   ok   ok   ok   ok   ok   ok   ok   ok   no
    DT_RPATH, any unknown tag      ign  warn warn warn warn warn warn warn warn warn warn warn warn no
    DT_ANDROID_REL, _RELSZ         rej  rej  rej  ok   ok   ok   ok   ok   ok   ok   ok   ok   ok   no (2)
    DT_RELA, _RELASZ, _RELAENT     rej  rej  rej  rej  rej  rej  rej  rej  rej  rej  rej  rej  rej  no (REL ABIs)
    DT_ANDROID_RELR, _RELRSZ,      rej  rej  rej  rej  rej  rej  ok   ok   ok   ok   ok   ok   ok   no (7)
      _RELRENT, _RELRCOUNT (0x6fffe000, 0x6fffe001, 0x6fffe003, 0x6fffe005)
    DT_RELR, _RELRSZ, _RELRENT     rej  rej  rej  rej  rej  rej  rej  rej  ok   ok   ok   ok   ok   no (7)
      (36, 35, 37)
    DT_TLSDESC_PLT, _GOT           ign  warn warn warn warn warn warn ok   ok   ok   ok   ok   ok   no
    DT_AARCH64_BTI_PLT, _PAC_PLT,  -    warn warn warn warn warn warn warn warn ok   ok   ok   ok   no (8)
      _VARIANT_PCS (64-bit)
    DT_AARCH64_MEMTAG_* (64-bit)   -    warn warn warn warn warn warn warn warn warn warn ok   ok   no (8)
      (_MODE, _HEAP, _STACK, _GLOBALS, _GLOBALSSZ)
    DT_TEXTREL, DF_TEXTREL         warn warn warn warn rej  rej  rej  rej  rej  rej  rej  rej  rej  no (3)
    DF_1_PIE                       ign  warn warn warn warn ok   ok   ok   ok   ok   ok   ok   ok   cleared (4)
    DF_1_NODELETE                  ign  warn warn ok   ok   ok   ok   ok   ok   ok   ok   ok   ok   no
    DF_1_NOW, DF_1_GLOBAL          ign  ok   ok   ok   ok   ok   ok   ok   ok   ok   ok   ok   ok
    DF_1_ORIGIN                    ign  warn warn warn warn warn warn warn warn warn ok   ok   ok   no
    other DT_FLAGS_1 bits          ign  warn warn warn warn warn warn warn warn warn warn warn warn no (5)
    DT_FLAGS bits other than       ok   ok   ok   ok   ok   ok   ok   ok   ok   ok   ok   ok   ok   no: refused as
      ORIGIN SYMBOLIC TEXTREL                                                                         undefined
      BIND_NOW STATIC_TLS
    e_type ET_EXEC (not PIE)       ok   rej  rej  rej  rej  rej  rej  rej  rej  rej  rej  rej  rej  no
    64-bit PT_LOAD, 4 KB pages     -    ok   ok   ok   ok   ok   ok   ok   ok   ok   ok   ok   rej  no (6)
    RELRO off its PT_LOAD, 4 KB    rej  rej  rej  rej  rej  rej  rej  rej  rej  rej  rej  rej  rej  no (9)
    RELRO off its PT_LOAD, 16 KB   -    ok   ok   ok   ok   ok   ok   ok   ok   ok   ok   ok   rej  no (9)
      (64-bit: past its pages, or on another PT_LOAD's)
    DT_SYMENT, DT_RELENT of the wrong size: rejected from 5.0*; DT_PLTREL
    other than the ABI's relocation kind: rejected everywhere; DT_RELRENT
    other than the word size: rejected from 11, DT_ANDROID_RELRENT from 9
    (the releases that read them; those before warn about the tag).

64-bit files (arm64-v8a, whose first release is 5.0) take the same rows
from 5.0 on, with these differences, read in 5.1.1's linker.cpp (the
bionic-android-5.1.1_r1 tree, soinfo::PrelinkImage() and LinkImage() under
__LP64__ and USE_RELA) and the same for 6.0 and later in the trees named
below: DT_TEXTREL and DF_TEXTREL are refused ("text relocations ... found in
64-bit ELF file"), never only warned about; the relocations are DT_RELA,
_RELASZ, _RELAENT (DT_RELACOUNT ignored), and DT_REL or DT_RELSZ is refused;
DT_ANDROID_RELA and _RELASZ take the row of DT_ANDROID_REL. Everything else,
DT_FLAGS_1's warnings, the default case's "unused DT entry" among them, is
the same code for both: the mend does the same for a 64-bit program. The
rows marked 64-bit hold for AArch64 files only: their cases are under
__aarch64__, and the same values in a 32-bit ARM file (0x70000000 and up,
the processor's own tags) meet the default case of every release from 5.0,
"unknown processor-specific", as any unknown tag.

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
  6.0 to 15 (and current master) were read at the release tags of
  aosp-mirror/platform_bionic: linker/linker.cpp soinfo::prelink_image()
  (the switch over d_tag, its default case "unused DT entry", DT_RPATH by
  name), SUPPORTED_DT_FLAGS_1 in linker/linker.h, the tags' values in
  libc/include/elf.h (bits/elf_arm64.h in 12 and 13, bits/elf_common.h from
  14). Every android-6.0.0 to android-15.0.0 tag there (683) was compared
  with the first of its release: the function and the flags are the same
  within each column, but for the memory-tagging values that 14's later
  tags and 15 store (silently, as at r1). 10, 14 and 15 are also the
  offline mirror's android-10, android-14 and android-15 sets (the same
  linker.cpp blobs).
  6.0   android-6.0.0_r1 (420e3711; also AOSP-JF-MM/platform_bionic@df13002f):
        GNU hash and the five versioning tags read, DT_ANDROID_REL(SZ) read,
        SUPPORTED_DT_FLAGS_1 = NOW|GLOBAL|NODELETE, no DT_RUNPATH case.
  7.x   android-7.0.0_r1 (7cdb481d; also Dreams-Nougat/platform_bionic@
        b9fb6e76): DT_RUNPATH read, the rest as 6.0.
  8.x   android-8.0.0_r1 (f711b078), android-8.1.0_r1 (fcabaf45): DF_1_PIE
        joins SUPPORTED_DT_FLAGS_1 (android-review change 259790, android/ndk
        issue 602); the default case still warns, DT_RPATH by name.
  9     android-9.0.0_r1 (196632fb): cases DT_RELR, DT_RELRSZ, DT_RELRENT
        (refused unless the word size), DT_RELRCOUNT (ignored), with 9's
        elf.h values 0x6fffe000, 0x6fffe001, 0x6fffe003, 0x6fffe005: the
        Android form, which 11's elf.h renames DT_ANDROID_RELR and the rest.
  10    android-10.0.0_r47 (290c0cb5, the same commit as r1): DT_TLSDESC_GOT
        and DT_TLSDESC_PLT ignored ("Bionic resolves everything eagerly").
        The standard DT_RELR values 35-37 still meet the default case.
  11    android-11.0.0_r1 (050b1b17): DT_RELR, _RELRSZ, _RELRENT (36, 35,
        37) share the Android form's cases; DT_ANDROID_RELRCOUNT ignored
        (there is no standard count).
  12    android-12.0.0_r1 (e1c42cca), android-12.1.0_r1 (11fa611f): under
        __aarch64__, DT_AARCH64_BTI_PLT, _PAC_PLT, _VARIANT_PCS (0x70000001,
        0x70000003, 0x70000005) ignored.
  13    android-13.0.0_r1 (0b981d1e): DF_1_ORIGIN joins SUPPORTED_DT_FLAGS_1;
        12.1's SUPPORTED_DT_FLAGS_1 is still NOW|GLOBAL|NODELETE|PIE.
  14    android-14.0.0_r1 (e4df46f2): under __aarch64__, DT_AARCH64_MEMTAG_MODE,
        _HEAP, _STACK, _GLOBALS, _GLOBALSSZ (0x70000009, 0x7000000b,
        0x7000000c, 0x7000000d, 0x7000000f) ignored; stored for memory
        tagging from r29 on.
  15+   android-15.0.0_r1 (361ba867) to _r23, and current master (731631f3,
        2025-03-26): the cases and flags of 14; the default case still warns.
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
  (2) 4.4 has no case for them, 5.0 and 5.1 only their default one: none of
      them applies those relocations (note 7).
  (3) 6.0 warns for executables and rejects for apps targeting API 23+.
  (4) The kernel and the linker go by e_type == ET_DYN, not by this flag.
  (5) Any bit outside a release's SUPPORTED_DT_FLAGS_1 draws the same
      "unsupported flags DT_FLAGS_1" line, whichever bit it is: NOW, GLOBAL
      from 5.0 (5.1's code), NODELETE from 6.0, PIE from 8.0, ORIGIN from 13,
      and no more bits up to current master.
  (6) Not the linker's rule but the kernel's, which maps an executable's
      segments itself: each PT_LOAD's p_offset and p_vaddr must agree modulo
      the page size, and a kernel with 16 KB pages (Android 15 and later
      support them, on arm64 only) refuses the program after exec's point of
      no return, so the caller sees a child killed by a signal and no line.
      The rule holds for 64-bit files: p_align at least 16384 and p_offset
      congruent to p_vaddr modulo 16384 (PAGE_RULES). 32-bit ARM user space
      runs on 4 KB page kernels only, so 32-bit files keep 4 KB pages.
  (7) Packed relocations (lld's --pack-dyn-relocs=android, =relr, with
      --use-android-relr-tags for Android's form of RELR). A release that does
      not read the tags does not apply them either, warning (5.0 on) or not
      (4.4): the program then runs with pointers that were never relocated,
      and its start-up code follows some (the init array's): it crashes.
      Counted as refused, and shown so on the releases' own linkers
      (tests/android/linker_rows_test.py on each runtime root).
  (8) Ignored by the releases that know them ("AArch64 processor-specific
      dynamic array tags"): bionic binds every symbol at load and takes BTI
      from the GNU property note (linker_note_gnu_property.cpp, from 12);
      14's later tags and 15 store the memory-tagging values, silently.
  (9) Also the kernel's pages: the kernel (for the program) and the linker
      (for libraries) map each PT_LOAD over the whole pages of [p_vaddr,
      p_vaddr + p_memsz), and the linker then makes PT_GNU_RELRO read-only
      with mprotect over the whole pages it lies in, at the kernel's page
      size. Those pages must be the holding PT_LOAD's and no other's: a
      range that reaches past them fails the mprotect (ENOMEM, "can't
      enable GNU RELRO protection ... Out of memory": the program does not
      start, the caller sees no line); one that shares a page with another
      PT_LOAD would turn that one read-only too. Checked at every page size
      of the kernels the file meets (4 KB everywhere, 16 KB for 64-bit
      files from 15 on; page_sizes()). lld 14 with -z common-page-size=16384
      ends the range on a 16 KB boundary past its segment's 4 KB pages,
      refused on every 4 KB kernel; with -z max-page-size=16384 alone it
      ends on a 4 KB page and the next PT_LOAD begins on a new 16 KB page,
      which holds at both sizes.

Removing an entry shifts the later ones up and fills the end with DT_NULL;
no section or segment changes size or place. ELF32 and ELF64, little-endian
(ARM, AArch64, x86, x86-64). Python 3 standard library only.
"""

import os
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
# The names of the wing's one ELF reader that the rules use.
from elf import (DT, EM_AARCH64, ET_DYN, ET_EXEC, PT_GNU_RELRO, PT_LOAD,  # noqa: E402
                 VER_HIDDEN, ElfError, load, tag_name)

# ---- The table's columns, oldest first: the first and last release of
# each (a last release "12" holds 12.1 too). The last one stands for 15 up
# to the current release.
RELEASES = (("4.4", "4.4"), ("5.0", "5.0"), ("5.1", "5.1"), ("6.0", "6.0"),
            ("7.0", "7.1"), ("8.0", "8.1"), ("9", "9"), ("10", "10"), ("11", "11"),
            ("12", "12"), ("13", "13"), ("14", "14"), ("15", None))
K44, L50, L51, M60, N7X, O8X, P90, Q10, R11, S12, T13, U14, V15 = range(len(RELEASES))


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


def before(first):
    return frozenset(range(0, first))


NONE = frozenset()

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
# Tags that newer linkers read silently and older ones warn about from 5.0
# (4.4 ignores them): name, first release that reads it, the machine whose
# files alone it holds for (None: every ABI), and whether it describes
# relocations that a linker not reading it leaves undone (note 7).
ANDROID_RELR = {0x6FFFE000: "DT_ANDROID_RELR", 0x6FFFE001: "DT_ANDROID_RELRSZ",
                0x6FFFE003: "DT_ANDROID_RELRENT", 0x6FFFE005: "DT_ANDROID_RELRCOUNT"}
STANDARD_RELR = {DT["DT_RELR"]: "DT_RELR", DT["DT_RELRSZ"]: "DT_RELRSZ",
                 DT["DT_RELRENT"]: "DT_RELRENT"}
AARCH64_PLT = {0x70000001: "DT_AARCH64_BTI_PLT", 0x70000003: "DT_AARCH64_PAC_PLT",
               0x70000005: "DT_AARCH64_VARIANT_PCS"}
AARCH64_MEMTAG = {0x70000009: "DT_AARCH64_MEMTAG_MODE", 0x7000000B: "DT_AARCH64_MEMTAG_HEAP",
                  0x7000000C: "DT_AARCH64_MEMTAG_STACK", 0x7000000D: "DT_AARCH64_MEMTAG_GLOBALS",
                  0x7000000F: "DT_AARCH64_MEMTAG_GLOBALSSZ"}
TLSDESC = {0x6FFFFEF6: "DT_TLSDESC_PLT", 0x6FFFFEF7: "DT_TLSDESC_GOT"}
READ_FROM = {tag: (name, first, machine, relocations)
             for tags, first, machine, relocations in (
                 (ANDROID_RELR, P90, None, True), (STANDARD_RELR, R11, None, True),
                 (TLSDESC, Q10, None, False), (AARCH64_PLT, S12, EM_AARCH64, False),
                 (AARCH64_MEMTAG, U14, EM_AARCH64, False))
             for tag, name in tags.items()}
# The entry-size tags of those: a release that reads one refuses a value
# other than the size of an ElfW(Relr), the word.
RELR_ENTRY_SIZES = (DT["DT_RELRENT"], 0x6FFFE003)


def newer_tag(elf, tag):
    """(name, first release, describes relocations) of a tag that newer
    linkers read for ELF's machine, or None."""
    known = READ_FROM.get(tag)
    if known is None or known[2] not in (None, elf.e_machine):
        return None
    name, first, _, relocations = known
    return name, first, relocations


DF_ORIGIN, DF_SYMBOLIC, DF_TEXTREL, DF_BIND_NOW, DF_STATIC_TLS = 0x1, 0x2, 0x4, 0x8, 0x10
DF_KNOWN = DF_ORIGIN | DF_SYMBOLIC | DF_TEXTREL | DF_BIND_NOW | DF_STATIC_TLS
DF_1_NOW, DF_1_GLOBAL, DF_1_NODELETE, DF_1_ORIGIN, DF_1_PIE = 0x1, 0x2, 0x8, 0x80, 0x08000000
DF_1_NAMES = {DF_1_NOW: "DF_1_NOW", DF_1_GLOBAL: "DF_1_GLOBAL", 0x4: "DF_1_GROUP",
              DF_1_NODELETE: "DF_1_NODELETE", 0x10: "DF_1_LOADFLTR", 0x20: "DF_1_INITFIRST",
              0x40: "DF_1_NOOPEN", DF_1_ORIGIN: "DF_1_ORIGIN", 0x100: "DF_1_DIRECT",
              0x800: "DF_1_INTERPOSE", 0x1000: "DF_1_NODEFLIB", DF_1_PIE: "DF_1_PIE"}
# The first release whose SUPPORTED_DT_FLAGS_1 holds each bit, and so the
# DT_FLAGS_1 bits each release accepts without a word (4.4 reads none).
DF_1_SUPPORTED_FROM = {DF_1_NOW: L50, DF_1_GLOBAL: L50, DF_1_NODELETE: M60, DF_1_PIE: O8X,
                       DF_1_ORIGIN: T13}
DF_1_ACCEPTED = {release: 0xFFFFFFFFFFFFFFFF if release == K44 else
                 sum(bit for bit, first in DF_1_SUPPORTED_FROM.items() if first <= release)
                 for release in range(len(RELEASES))}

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


def page_sizes(elf, releases):
    """The page sizes of the kernels that run a file's programs on
    RELEASES, each with the releases that have such kernels: 4 KB
    everywhere, and the larger page of PAGE_RULES from its first release on
    (notes 6 and 9)."""
    page, first = PAGE_RULES[elf.is64]
    sizes = {4096: releases}
    if page != 4096 and releases & since(first):
        sizes[page] = releases & since(first)
    return sizes


def pages(start, end, page):
    """The pages [start, end) lies in, with pages of PAGE bytes."""
    return start - start % page, -(-end // page) * page


def page_problems(elf, releases=None):
    """What the kernels the file's programs meet on RELEASES (by default
    every release of its class) refuse: a PT_LOAD that the largest page
    size cannot map (note 6); a PT_GNU_RELRO whose pages, at any of their
    page sizes, are not all of the PT_LOAD that holds it, or are also
    another's (note 9)."""
    releases = file_releases(elf) if releases is None else releases
    sizes = page_sizes(elf, releases)
    page = max(sizes)
    problems = []
    loads = [(index, s) for index, s in enumerate(elf.segments) if s.type == PT_LOAD]
    for index, segment in loads:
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
                rejected=sizes[page]))

    def described(index, segment, size):
        return "program header %d (PT_LOAD 0x%x-0x%x, pages 0x%x-0x%x)" % (
            (index, segment.vaddr, segment.vaddr + segment.memsz)
            + pages(segment.vaddr, segment.vaddr + segment.memsz, size))

    for relro in (s for s in elf.segments if s.type == PT_GNU_RELRO and s.memsz):
        start, end = relro.vaddr, relro.vaddr + relro.memsz
        holders = [(i, s) for i, s in loads if s.vaddr <= start < s.vaddr + s.memsz]
        if not holders:
            problems.append(Problem("PT_GNU_RELRO 0x%x-0x%x lies in no PT_LOAD" % (start, end),
                                    rejected=releases))
            continue
        index, holder = holders[0]
        for size, where in sorted(sizes.items()):
            low, high = pages(start, end, size)
            faults = []
            own_low, own_high = pages(holder.vaddr, holder.vaddr + holder.memsz, size)
            if low < own_low or high > own_high:
                faults.append("reaches past the pages of %s, so that the linker's mprotect "
                              "of it fails" % described(index, holder, size))
            for other_index, other in loads:
                other_low, other_high = pages(other.vaddr, other.vaddr + other.memsz, size)
                if other_index != index and other_low < high and low < other_high:
                    faults.append("overlaps the pages of %s, which the linker would make "
                                  "read-only too" % described(other_index, other, size))
            if faults:
                problems.append(Problem(
                    "PT_GNU_RELRO 0x%x-0x%x, in %d KB pages 0x%x-0x%x, %s, on kernels with "
                    "%d KB pages" % (start, end, size // 1024, low, high, " and ".join(faults),
                                     size // 1024),
                    rejected=where))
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
            # 4.4 has no case for them, 5.x only the default one: none of
            # them applies these relocations (note 7).
            skipped = until(L51) & everywhere
            problems.append(Problem(what, warned=frozenset({L50, L51}), rejected=skipped,
                                    note="Android %s leave these relocations undone"
                                    % releases_text(skipped)))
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
        elif newer_tag(elf, tag):
            name, first, relocations = newer_tag(elf, tag)
            skipped = before(first) & everywhere
            problems.append(Problem("%s 0x%x" % (name, value),
                                    warned=since(L50) & skipped,
                                    rejected=skipped if relocations else NONE,
                                    note="Android %s leave these relocations undone"
                                    % releases_text(skipped) if relocations else None))
            word = 8 if elf.is64 else 4
            if tag in RELR_ENTRY_SIZES and value != word:
                problems.append(Problem("%s %d, expected %d" % (name, value, word),
                                        rejected=since(first) & everywhere))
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
