#!/usr/bin/env python3
"""The device program's link, checked two ways, agrees with a real release:
the stub C libraries it was linked against (made from bionic's map files
for arm at API level 19) export nothing that Android's own libc.so, libm.so
and libdl.so of the release lack, and the program's imports that the map
check accepts are exactly those the release's libraries resolve, but for
the same weak references that nothing exports.

    runtime_agreement_test.py ABI ROOT PROGRAM RELEASE

ABI: a row of android/abis.tsv, whose toolchain (android/toolchain.py) the
program was linked with; ROOT: a runtime root of the same ABI
(scripts/android-runtime); PROGRAM: the device program; RELEASE: the root's
row of android/releases.tsv.
"""

import os
import subprocess
import sys
import unittest

WING = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                    "android")
sys.path.insert(0, WING)
sys.path.insert(0, os.path.join(WING, "runtime"))
import checks  # noqa: E402
import wing  # noqa: E402

ABI = TOOLCHAIN = ROOT = PROGRAM = RELEASE = None

# What the maps give apps at the ABI's first API level that a later
# release's own libraries do not export, so that a program importing it
# would not load there (the device program's own imports are checked
# apart, below). Exactly these: a new difference fails, and so does one
# that goes.
NOT_EXPORTED = {
    # Declared __LIBC_HIDDEN__ by the C library's own pthread_internal.h,
    # which hides the definition the map names.
    ("10", "armeabi-v7a"): {"__set_tls"},
    ("14", "armeabi-v7a"): {"__set_tls"},
    ("15", "armeabi-v7a"): {"__set_tls"},
    # Gone from the sources and map from 14 on.
    ("14", "arm64-v8a"): {"strtoq", "strtouq"},
    ("15", "arm64-v8a"): {"strtoq", "strtouq"},
}


class Agreement(unittest.TestCase):
    def release_exports(self):
        names = set()
        for library in ("libc.so", "libm.so", "libdl.so"):
            names |= {name for name, _, _ in
                      checks.exports(os.path.join(ROOT, "system", ABI.libdir, library))}
        return names

    def test_the_stubs_export_nothing_the_release_lacks(self):
        stubbed = set()
        for library in ("libc", "libm", "libdl"):
            with open(os.path.join(TOOLCHAIN, "symbols", library + ".symbols"),
                      encoding="utf-8") as stream:
                stubbed |= {line.split("\t")[0] for line in stream}
        self.assertGreater(len(stubbed), 900)
        self.assertEqual(sorted(stubbed - self.release_exports()),
                         sorted(NOT_EXPORTED.get((RELEASE, ABI.name), set())))

    def test_the_map_check_and_the_release_agree_on_the_imports(self):
        levels = os.path.join(TOOLCHAIN, "symbols", "levels.txt")
        by_maps = subprocess.run(
            ["/usr/bin/python3", os.path.join(WING, "device_check.py"),
             "--abi", ABI.name, "--levels", levels, PROGRAM],
            stdout=subprocess.PIPE, universal_newlines=True)
        self.assertEqual(by_maps.returncode, 0, by_maps.stdout)
        _, imports = checks.needed_and_imports(PROGRAM)
        exported = self.release_exports()
        unresolved = sorted((name, bind) for name, bind in imports if name not in exported)
        # What the map check lets through unresolved: weak references to
        # symbols no map exports.
        with open(levels, encoding="utf-8") as stream:
            in_maps = {line.split("\t")[0] for line in stream}
        expected = sorted((name, bind) for name, bind in imports
                          if bind == "WEAK" and name not in in_maps)
        self.assertEqual(unresolved, expected)


if __name__ == "__main__":
    ABI, ROOT, PROGRAM, RELEASE = wing.abi(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    TOOLCHAIN = str(ABI.toolchain)
    del sys.argv[1:5]
    unittest.main(verbosity=2)
