#!/usr/bin/env python3
"""android/maps.py: which symbols of a map an app may link against, on
an architecture and at an API level, and the stubs made from that.

    bionic_maps_test.py TOOL [LEVELS]

LEVELS, when given, is the levels list that android/toolchain.py made
from bionic's real map files for 32-bit ARM: a few facts of those maps that
the device program relies on are checked in it.
"""

import importlib.util
import os
import sys
import tempfile
import unittest

TOOL = None
LEVELS = None

# A map in the real files' form: tags on version and symbol lines, prose
# comments on lines of their own.
MAP = """\
# Prose that is not a tag: introduced=99 arm64
LIBC {
  global:
    plain;
    newer; # introduced=21
    arm_only; # arm
    not_arm; # arm64 x86
    per_arch; # introduced=28 introduced-arm=9 introduced-arm64=21
    late_versioned; # versioned=24
    a_variable; # var
    weakling; # weak
    for_apex; # apex
    for_llndk; # llndk introduced=21
    platform_symbol; # platform-only
  local:
    *;
};

LIBC_N { # introduced-arm64=24 introduced-x86=24
  global:
    in_n_everywhere_on_arm;
    in_n_later; # introduced=24
} LIBC;

LIBC_O { # introduced=O
  global:
    in_o;
} LIBC_N;

LIBC_Q {
  global:
    always_on_arm; # arm versioned=26
} LIBC_O;

LIBC_PRIVATE {
  global:
    private_by_name; # arm
} LIBC_Q;

LIBC_PLATFORM {
  global:
    platform_by_name;
} LIBC_Q;

LIBC_DEPRECATED { # arm platform-only
  global: # arm
    deprecated_on_arm; # arm
} LIBC_Q; # arm
"""


def load_tool():
    found = importlib.util.spec_from_file_location("bionic_maps", TOOL)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


class Exports(unittest.TestCase):
    """The first level of each symbol, or its absence, per architecture."""

    @classmethod
    def setUpClass(cls):
        cls.tool = load_tool()
        cls.dir = tempfile.TemporaryDirectory()
        cls.map_path = os.path.join(cls.dir.name, "libc.map.txt")
        with open(cls.map_path, "w", encoding="utf-8") as stream:
            stream.write(MAP)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def levels(self, arch):
        return {name: export.level
                for name, export in self.tool.exports(self.tool.parse(self.map_path), arch).items()}

    def test_levels_by_architecture(self):
        # (symbol, level on arm, level on arm64); None: not exported to apps.
        table = [
            ("plain", 0, 0),
            ("newer", 21, 21),
            ("arm_only", 0, None),
            ("not_arm", None, 0),
            ("per_arch", 9, 21),                 # the architecture's own tag wins
            ("late_versioned", 0, 0),            # versioned= is no level
            ("a_variable", 0, 0),
            ("weakling", 0, 0),
            ("for_apex", None, None),
            ("for_llndk", None, None),
            ("platform_symbol", None, None),
            ("in_n_everywhere_on_arm", 0, 24),   # the version's level, per architecture
            ("in_n_later", 24, 24),
            ("in_o", 26, 26),                    # a code name as level
            ("always_on_arm", 0, None),          # a late version's block is no level
            ("private_by_name", None, None),     # *_PRIVATE and *_PLATFORM: platform-only
            ("platform_by_name", None, None),
            ("deprecated_on_arm", None, None),   # a platform-only block
        ]
        arm, arm64 = self.levels("arm"), self.levels("arm64")
        for name, on_arm, on_arm64 in table:
            with self.subTest(symbol=name):
                self.assertEqual(arm.get(name), on_arm, "arm")
                self.assertEqual(arm64.get(name), on_arm64, "arm64")

    def test_an_unknown_level_name_is_an_error(self):
        path = os.path.join(self.dir.name, "libbad.map.txt")
        with open(path, "w", encoding="utf-8") as stream:
            stream.write("LIBBAD {\n  global:\n    f; # introduced=Zebra\n};\n")
        with self.assertRaises(self.tool.MapError):
            self.tool.parse(path)

    def test_stubs_at_a_level(self):
        """The stub defines what is available at the level, variables as
        objects and weak symbols weak, and versions only the symbols that
        carry their version at that level."""
        out = os.path.join(self.dir.name, "stubs19")
        os.makedirs(out)
        self.tool.write_stubs(self.map_path, "arm", 19, out)
        with open(os.path.join(out, "libc.symbols"), encoding="utf-8") as stream:
            rows = {line.split("\t")[0]: line.rstrip("\n").split("\t")[1:] for line in stream}
        self.assertEqual(rows, {
            "a_variable": ["var", "LIBC"],
            "always_on_arm": ["func", "-"],
            "arm_only": ["func", "LIBC"],
            "in_n_everywhere_on_arm": ["func", "LIBC_N"],
            "late_versioned": ["func", "-"],
            "per_arch": ["func", "LIBC"],
            "plain": ["func", "LIBC"],
            "weakling": ["func", "LIBC"],
        })
        with open(os.path.join(out, "libc.S"), encoding="utf-8") as stream:
            assembly = stream.read()
        self.assertIn(".type a_variable, %object", assembly)
        self.assertIn(".weak weakling", assembly)
        self.assertNotIn("newer", assembly)
        with open(os.path.join(out, "libc.version"), encoding="utf-8") as stream:
            script = stream.read()
        self.assertIn("LIBC_N {\n  global:\n    in_n_everywhere_on_arm;\n} LIBC;", script)
        self.assertNotIn("late_versioned", script)
        self.assertNotIn("always_on_arm", script)

    def test_versioned_from_its_level_on(self):
        out = os.path.join(self.dir.name, "stubs26")
        os.makedirs(out)
        self.tool.write_stubs(self.map_path, "arm", 26, out)
        with open(os.path.join(out, "libc.symbols"), encoding="utf-8") as stream:
            rows = {line.split("\t")[0]: line.rstrip("\n").split("\t")[2] for line in stream}
        self.assertEqual((rows["late_versioned"], rows["always_on_arm"], rows["in_o"]),
                         ("LIBC", "LIBC_Q", "LIBC_O"))


class RealMaps(unittest.TestCase):
    """Facts of bionic's own maps for 32-bit ARM that the program's imports
    depend on (read from the list made from them)."""

    def test_first_levels(self):
        if LEVELS is None:
            self.skipTest("no levels list of bionic's maps was given")
        levels = {}
        with open(LEVELS, encoding="utf-8") as stream:
            for line in stream:
                name, level, lib = line.rstrip("\n").split("\t")
                levels[name] = (int(level), lib)
        table = [
            ("bsd_signal", (0, "libc")),      # in LIBC_O, yet on arm at every level
            ("signal", (21, "libc")),
            ("getauxval", (18, "libc")),      # introduced-arm=18
            ("__aeabi_memclr", (0, "libc")),  # LIBC_N's block has no level on arm
            ("strtoll_l", (21, "libc")),
            ("dlopen", (0, "libdl")),
            ("sqrt", (0, "libm")),
            ("__system_property_get", (0, "libc")),
            ("__system_property_add", None),  # LIBC_PLATFORM
            ("__aeabi_dadd", None),           # LIBC_PRIVATE
            ("__aeabi_d2lz", None),           # libm's platform-only block
        ]
        for name, expected in table:
            with self.subTest(symbol=name):
                self.assertEqual(levels.get(name), expected)


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    if len(sys.argv) > 1:
        LEVELS = sys.argv.pop(1)
    unittest.main(verbosity=2)
