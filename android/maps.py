#!/usr/bin/env python3
"""Reads bionic's symbol map files (libc.map.txt, libm.map.txt, libdl.map.txt):
which symbols an app may link against on an architecture at an API level.

    maps.py stubs --arch ARCH --api N --out DIR MAP...
        for each map LIB.map.txt, writes DIR/LIB.S (one stub definition per
        symbol the map exports to apps on ARCH at level N), DIR/LIB.version
        (the version script that gives each symbol the version the map says)
        and DIR/LIB.symbols (one line per symbol: name, "func" or "var", the
        version or "-" when unversioned at level N)
    maps.py levels --arch ARCH MAP...
        prints every symbol the maps export to apps on ARCH at some level,
        with the first level and the library: "name<TAB>level<TAB>lib"

A map is a linker version script whose comments on a version's line or a
symbol's line are tags:
  - arm arm64 x86 x86_64: only on these architectures;
  - introduced=L, introduced-ARCH=L: the first level (a number or a release
    code name); the architecture's own tag wins over the plain one; a
    symbol is available from the later of its version's level and its own;
  - versioned=L: the stub gives the symbol its version from level L on,
    and leaves it unversioned below (the map's way of keeping releases that
    shipped without versions working);
  - var: a variable, not a function; weak: a weak definition;
  - platform-only, apex, llndk, future: not for apps (neither are versions
    whose names end in _PRIVATE or _PLATFORM, which the map's format counts
    as platform-only).
Everything else in a comment is ignored. Python 3 standard library only.
"""

import argparse
import os
import re
import sys

ARCHES = ("arm", "arm64", "x86", "x86_64")
# Release code names that the maps use for levels.
CODE_NAMES = {"O": 26, "OMR1": 27, "P": 28, "Q": 29, "R": 30, "S": 31, "Sv2": 32,
              "T": 33, "Tiramisu": 33, "U": 34, "UpsideDownCake": 34}
NOT_FOR_APPS = {"platform-only", "apex", "llndk", "future"}


class MapError(Exception):
    pass


def parse_level(text, where):
    if text.isdigit():
        return int(text)
    if text in CODE_NAMES:
        return CODE_NAMES[text]
    raise MapError("%s: unknown API level %r" % (where, text))


class Tags:
    """The tags of one version or symbol line."""

    def __init__(self, comment, where):
        self.arches = set()
        self.introduced = None
        self.introduced_arch = {}
        self.versioned = None
        self.flags = set()
        for word in comment.split():
            key, _, value = word.partition("=")
            if word in ARCHES:
                self.arches.add(word)
            elif key == "introduced":
                self.introduced = parse_level(value, where)
            elif key.startswith("introduced-") and key[len("introduced-"):] in ARCHES:
                self.introduced_arch[key[len("introduced-"):]] = parse_level(value, where)
            elif key == "versioned":
                self.versioned = parse_level(value, where)
            else:
                # Flags such as var, weak, apex; other words (the file's
                # prose comments, a misspelt architecture) have no meaning.
                self.flags.add(word)

    def on(self, arch):
        return not self.arches or arch in self.arches

    def level(self, arch):
        """The first level this line names for arch (0: no level named)."""
        if arch in self.introduced_arch:
            return self.introduced_arch[arch]
        return self.introduced if self.introduced is not None else 0

    def for_apps(self):
        return not (self.flags & NOT_FOR_APPS)


class Version:
    def __init__(self, name, tags):
        self.name = name
        self.tags = tags
        self.symbols = []  # (name, Tags)
        self.parent = None

    def for_apps(self):
        return (self.tags.for_apps() and not self.name.endswith("_PRIVATE")
                and not self.name.endswith("_PLATFORM"))


VERSION_START = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*)\s*\{$")
VERSION_END = re.compile(r"^\}\s*([A-Za-z_][A-Za-z0-9_]*)?\s*;$")
SYMBOL = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*)\s*;$")


def parse(path):
    """The versions of a map file, in order."""
    versions = []
    current = None
    with open(path, encoding="utf-8") as stream:
        for number, raw in enumerate(stream, 1):
            where = "%s:%d" % (path, number)
            code, _, comment = raw.partition("#")
            code = code.strip()
            if not code:
                continue  # a blank line or a comment line of its own
            if current is None:
                match = VERSION_START.match(code)
                if not match:
                    raise MapError("%s: expected a version, found %r" % (where, code))
                current = Version(match.group(1), Tags(comment, where))
                continue
            match = VERSION_END.match(code)
            if match:
                current.parent = match.group(1)
                versions.append(current)
                current = None
            elif code in ("global:", "local:"):
                pass
            elif code == "*;":
                pass  # "local: *;"
            else:
                match = SYMBOL.match(code)
                if not match:
                    raise MapError("%s: expected a symbol, found %r" % (where, code))
                current.symbols.append((match.group(1), Tags(comment, where)))
    if current is not None:
        raise MapError("%s: version %s is not closed" % (path, current.name))
    return versions


class Export:
    """A symbol that apps may link against."""

    def __init__(self, name, level, version, versioned_from, is_var, is_weak):
        self.name = name
        self.level = level
        self.version = version
        self.versioned_from = versioned_from
        self.is_var = is_var
        self.is_weak = is_weak


def exports(versions, arch):
    """Every symbol the map exports to apps on arch, at whatever level."""
    found = {}
    for version in versions:
        if not version.for_apps() or not version.tags.on(arch):
            continue
        for name, tags in version.symbols:
            if not tags.for_apps() or not tags.on(arch):
                continue
            level = max(version.tags.level(arch), tags.level(arch))
            versioned_from = tags.versioned if tags.versioned is not None else 0
            export = Export(name, level, version.name, versioned_from,
                            "var" in tags.flags, "weak" in tags.flags)
            # A symbol listed in two versions keeps its earliest listing.
            if name not in found or level < found[name].level:
                found[name] = export
    return found


def library_name(map_path):
    base = os.path.basename(map_path)
    if not base.endswith(".map.txt"):
        raise MapError("%s: a map file is named LIB.map.txt" % map_path)
    return base[: -len(".map.txt")]


def pointer_size(arch):
    return 8 if arch in ("arm64", "x86_64") else 4


def write_stubs(map_path, arch, api, out_dir):
    lib = library_name(map_path)
    versions = parse(map_path)
    available = sorted((e for e in exports(versions, arch).values() if e.level <= api),
                       key=lambda e: e.name)
    # Assembly that defines each symbol once: the stub is only linked
    # against, never run, so a function is an empty label and a variable a
    # pointer-sized zero.
    word = ".quad 0" if pointer_size(arch) == 8 else ".long 0"
    lines = ["// Stub of %s for %s at API level %d, generated from %s." % (
        lib, arch, api, os.path.basename(map_path)), ".text"]
    for export in available:
        binding = ".weak" if export.is_weak else ".globl"
        if export.is_var:
            lines += [".data", ".balign %d" % pointer_size(arch), "%s %s" % (binding, export.name),
                      ".type %s, %%object" % export.name,
                      ".size %s, %d" % (export.name, pointer_size(arch)),
                      "%s:" % export.name, "    " + word, ".text"]
        else:
            lines += ["%s %s" % (binding, export.name), ".type %s, %%function" % export.name,
                      "%s:" % export.name]
    lines.append("    " + word)  # the last label needs something to stand on
    with open(os.path.join(out_dir, lib + ".S"), "w", encoding="utf-8") as stream:
        stream.write("\n".join(lines) + "\n")

    # The version script: each version the stub defines, with its parent,
    # listing the symbols that carry it at this level. Symbols unversioned
    # at this level are in no version, and so keep the base version.
    versioned = {}
    for export in available:
        if api >= export.versioned_from:
            versioned.setdefault(export.version, []).append(export.name)
    script = []
    parents = {v.name: v.parent for v in versions}
    defined = set()
    for version in versions:
        if version.name not in versioned:
            continue
        parent = parents.get(version.name)
        while parent is not None and parent not in versioned:
            parent = parents.get(parent)
        script.append("%s {\n  global:\n%s\n}%s;" % (
            version.name, "\n".join("    %s;" % n for n in versioned[version.name]),
            " " + parent if parent in defined else ""))
        defined.add(version.name)
    with open(os.path.join(out_dir, lib + ".version"), "w", encoding="utf-8") as stream:
        stream.write("\n".join(script) + "\n")

    with open(os.path.join(out_dir, lib + ".symbols"), "w", encoding="utf-8") as stream:
        for export in available:
            stream.write("%s\t%s\t%s\n" % (
                export.name, "var" if export.is_var else "func",
                export.version if api >= export.versioned_from else "-"))
    return len(available)


def command_stubs(args):
    os.makedirs(args.out, exist_ok=True)
    for map_path in args.maps:
        count = write_stubs(map_path, args.arch, args.api, args.out)
        print("%s: %d symbols for %s at API level %d" % (
            library_name(map_path), count, args.arch, args.api))
    return 0


def all_levels(map_paths, arch):
    """{name: (first level, library)} over the maps, for arch."""
    levels = {}
    for map_path in map_paths:
        lib = library_name(map_path)
        for name, export in exports(parse(map_path), arch).items():
            if name not in levels or export.level < levels[name][0]:
                levels[name] = (export.level, lib)
    return levels


def command_levels(args):
    for name, (level, lib) in sorted(all_levels(args.maps, args.arch).items()):
        print("%s\t%d\t%s" % (name, level, lib))
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    stubs = commands.add_parser("stubs")
    stubs.add_argument("--arch", required=True, choices=ARCHES)
    stubs.add_argument("--api", required=True, type=int)
    stubs.add_argument("--out", required=True)
    stubs.add_argument("maps", nargs="+")
    levels = commands.add_parser("levels")
    levels.add_argument("--arch", required=True, choices=ARCHES)
    levels.add_argument("maps", nargs="+")
    args = parser.parse_args(argv[1:])
    try:
        return command_stubs(args) if args.command == "stubs" else command_levels(args)
    except (MapError, OSError) as problem:
        print("maps.py: %s" % problem, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
