#!/usr/bin/env python3
"""The package's NOTICE holds the licence text of every library linked
statically into either program, byte for byte as the source that was
built has it, and names where it is from; and of rapidjson, whose headers
every program's code is compiled with.

What is linked is read here from each program's link map, and what text
each input needs is this test's own table (LICENCES): an input it does not
know fails the test, so that a library that joins the link cannot go
without its notice.

    notice_test.py PACKAGE
"""

import fnmatch
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from package_files import Package, package, wing  # noqa: E402

PACKAGE = None

# (link input's file name, the source its licence is in, the licence's path
# there). Sources: "llvm" and "boringssl", the Debian source packages the
# toolchain is built from; "headers", the manifest's set.
LICENCES = (
    ("libcrypto.a", "boringssl", "LICENSE"),
    ("libc++_static.a", "llvm", "libcxx/LICENSE.TXT"),
    ("libc++abi.a", "llvm", "libcxxabi/LICENSE.TXT"),
    ("libunwind.a", "llvm", "libunwind/LICENSE.TXT"),
    ("libclang_rt.builtins-*-android.a", "llvm", "compiler-rt/LICENSE.TXT"),
    ("crtbegin_dynamic.o", "headers", "bionic/libc/NOTICE"),
    ("crtend_android.o", "headers", "bionic/libc/NOTICE"),
)


def sources():
    """{source: its unpacked tree}."""
    trees = {key: package.unpacked_tree(name, version)
             for key, (name, version) in package.toolchain.source_packages().items()}
    trees["headers"] = package.fetch.fetch("headers")
    return trees


def static_inputs(abi):
    """The link map's inputs from outside the program's own build."""
    build_dir = os.path.realpath(os.path.dirname(abi.program))
    for name in package.link_inputs(str(abi.program) + ".map"):
        path = os.path.realpath(name if os.path.isabs(name) else os.path.join(build_dir, name))
        if not path.startswith(build_dir + os.sep):
            yield path


class Notice(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.notice = PACKAGE.text("NOTICE")
        cls.trees = sources()

    def assert_holds(self, path, origin):
        with open(path, encoding="utf-8") as stream:
            text = stream.read().rstrip("\n")
        at = self.notice.find("\n" + text + "\n")
        self.assertGreater(at, 0, f"NOTICE lacks the text of {path}")
        # The origin is said in the section's heading, just above the text.
        heading = self.notice[:at].rsplit("=" * 78, 2)[-2]
        self.assertIn(origin, heading)

    def test_every_statically_linked_library(self):
        for name, abi in wing.ABIS.items():
            inputs = list(static_inputs(abi))
            self.assertTrue(inputs, f"{name}: no link input outside the program's build")
            for path in inputs:
                with self.subTest(abi=name, input=os.path.basename(path)):
                    row = next((r for r in LICENCES
                                if fnmatch.fnmatch(os.path.basename(path), r[0])), None)
                    self.assertIsNotNone(row, f"no licence is known for {path} (LICENCES)")
                    source, licence = row[1], row[2]
                    origin = licence.split("/", 1)[1] if source == "headers" else licence
                    self.assert_holds(os.path.join(self.trees[source], licence), origin)

    def test_rapidjson_whose_headers_the_code_is_compiled_with(self):
        for name, abi in wing.ABIS.items():
            with self.subTest(name):
                headers = package.depfile_headers(os.path.dirname(abi.program))
                self.assertTrue(any(re.search(r"/rapidjson/document\.h$", str(h)) for h in headers))
        self.assert_holds("/usr/share/doc/rapidjson-dev/copyright",
                          "of Debian's package rapidjson-dev")

    def test_each_part_named_with_the_programs_holding_it(self):
        head = self.notice.split("=" * 78, 1)[0]
        for part in ("BoringSSL's libcrypto", "libc++", "libc++abi", "libunwind", "rapidjson"):
            with self.subTest(part):
                line = next(l for l in head.splitlines() if l.startswith(f"  {part}:"))
                for name in wing.ABIS:
                    self.assertIn(f"lib/{name}/libpl904-profile.so", line)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(f"usage: {sys.argv[0]} PACKAGE")
    PACKAGE = Package(sys.argv.pop(1))
    unittest.main(verbosity=2)
