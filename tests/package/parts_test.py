#!/usr/bin/env python3
"""android/package.py's reading of what a program contains, on small link
maps and dependency files made here: each link input and header is given
its part, the program's own are left out, and an input of no known part
fails the package, naming it (so that nothing joins a program without its
notice and its place in the bill of materials).

    parts_test.py
"""

import os
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from package_files import package  # noqa: E402


class FakeAbi:
    def __init__(self, root):
        self.name = "test-abi"
        self.toolchain = root / "toolchain"
        self.program = root / "build" / "pl904-profile"


def map_line(path, member=None, section=".text"):
    inside = f"({member})" if member else ""
    return f"    1000     1000       10     4         {path}{inside}:({section})\n"


class Classify(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = Path(self.dir.name).resolve()
        self.abi = FakeAbi(self.root)
        (self.root / "build" / "CMakeFiles" / "core.dir" / "src").mkdir(parents=True)
        self.tc = self.abi.toolchain

    def tearDown(self):
        self.dir.cleanup()

    def write(self, inputs, headers):
        with open(str(self.abi.program) + ".map", "w") as stream:
            stream.write("     VMA      LMA     Size Align Out     In      Symbol\n")
            stream.write("     194      194       13     1 .interp\n")
            for line in inputs:
                stream.write(line)
        depfile = self.root / "build" / "CMakeFiles" / "core.dir" / "src" / "a.cpp.o.d"
        depfile.write_text("CMakeFiles/core.dir/src/a.cpp.o: \\\n  "
                           + " \\\n  ".join(str(h) for h in headers) + "\n")

    def test_parts_of_the_inputs_and_headers(self):
        crypto = self.tc / "boringssl" / "lib" / "libcrypto.a"
        builtins = self.tc / "resource" / "lib" / "linux" / "libclang_rt.builtins-arm-android.a"
        self.write([map_line(crypto, "bcm.c.o"), map_line(crypto, "mem.c.o"),
                    map_line(builtins, "udivsi3.S.o"),
                    map_line(self.tc / "sysroot" / "usr" / "lib" / "crtend_android.o"),
                    map_line("CMakeFiles/pl904-profile.dir/src/main.cpp.o"),
                    map_line("libpl904_core.a", "json.cpp.o")],
                   [self.root / "build" / "generated.h",
                    self.tc / "include" / "c++" / "v1" / "string",
                    "/usr/include/rapidjson/document.h"])
        self.assertEqual(package.classify(self.abi), {
            "boringssl": ["libcrypto.a"],
            "compiler-rt": ["libclang_rt.builtins-arm-android.a"],
            "bionic": ["crtend_android.o"],
            "libc++": ["headers"],
            "rapidjson": ["headers"]})

    def test_an_input_of_no_known_part_fails(self):
        table = [
            # (link inputs, headers, named in the failure)
            ([map_line(self.tc / "sysroot" / "usr" / "lib" / "libfoo.a", "foo.o")], [],
             str(self.tc / "sysroot" / "usr" / "lib" / "libfoo.a")),
            ([map_line("/usr/lib/x86_64-linux-gnu/libz.a", "inflate.o")], [],
             "/usr/lib/x86_64-linux-gnu/libz.a"),
            ([], [self.root / "elsewhere" / "unowned.h"],
             f"{self.root / 'elsewhere' / 'unowned.h'} (Debian package: none)"),
            ([], ["/usr/include/stdio.h"], "/usr/include/stdio.h (Debian package: libc6-dev)"),
        ]
        for inputs, headers, named in table:
            with self.subTest(named):
                self.write(inputs, headers)
                with self.assertRaises(package.PackageError) as raised:
                    package.classify(self.abi)
                self.assertIn("inputs of no known part", str(raised.exception))
                self.assertIn("\n  " + named, str(raised.exception))


if __name__ == "__main__":
    unittest.main(verbosity=2)
