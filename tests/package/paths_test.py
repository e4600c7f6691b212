#!/usr/bin/env python3
"""No path of the build machine in either packaged program: not the
checkout's or its build directory's, anywhere in the bytes, and no string
that reads as an absolute path but those the program opens on a device.
(A compile that writes a build path, libc++abi's __FILE__ say, without the
checkout's prefix map, names it.)

    paths_test.py PACKAGE
"""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from package_files import REPO, Package, wing  # noqa: E402

PACKAGE = None
# The absolute paths a program may hold: those it reads on a device (and
# its dynamic linker's), and single names it appends to the work directory.
DEVICE_PATH = re.compile(rb"^/(proc|sys|system|dev|data)(/|$)|^/[^/]+$")


def build_paths():
    """The build machine's paths a program could name: the checkout (and the
    directory it is reached by, when that is a link), its build directory,
    the directory above it, the user's home."""
    paths = {REPO, os.path.join(REPO, "build"), os.path.dirname(REPO),
             os.path.abspath(os.path.dirname(os.path.dirname(os.path.dirname(__file__))))}
    home = os.environ.get("HOME")
    if home and home != "/":
        paths.add(home)
    return sorted(p for p in paths if p not in ("/", ""))


class Paths(unittest.TestCase):
    def programs(self):
        return [(name, PACKAGE.files[f"lib/{name}/libpl904-profile.so"]) for name in wing.ABIS]

    def test_no_build_directory_in_the_bytes(self):
        for name, data in self.programs():
            for path in build_paths():
                with self.subTest(abi=name, path=path):
                    at = data.find(path.encode() + b"/")
                    self.assertEqual(at, -1, "%s at offset %d: %r" % (
                        path, at, data[at:at + 120].split(b"\0")[0]))

    def test_no_absolute_path_but_the_devices(self):
        for name, data in self.programs():
            with self.subTest(name):
                strings = re.findall(rb"[\x20-\x7e]{6,}", data)
                paths = [m.group(0) for s in strings
                         for m in re.finditer(rb"(?<![\w.])/[\w.+-]+(/[\w.+-]*)+", s)]
                self.assertTrue(any(p.startswith(b"/proc/") for p in paths),
                                "the scan finds none of the program's own paths")
                self.assertEqual([p for p in paths if not DEVICE_PATH.match(p)], [])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(f"usage: {sys.argv[0]} PACKAGE")
    PACKAGE = Package(sys.argv.pop(1))
    unittest.main(verbosity=2)
