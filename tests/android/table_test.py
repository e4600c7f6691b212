#!/usr/bin/env python3
"""The Android wing's tables hold together: each ABI's preset in
CMakePresets.json builds that ABI into the directory the table derives,
each release's ABIs and source set exist and its build record is of the
kind its reader takes, every set of the manifest comes from one archive and
names each path once, and the runtime copies' names are unique.

    table_test.py
"""

import collections
import json
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(REPO / "android"))
import fetch  # noqa: E402
import release_builds  # noqa: E402
import wing  # noqa: E402


class Table(unittest.TestCase):
    def test_each_abi_has_its_preset(self):
        presets = {p["name"]: p for p in
                   json.loads((REPO / "CMakePresets.json").read_text())["configurePresets"]}
        for abi in wing.ABIS.values():
            with self.subTest(abi.name):
                preset = presets[abi.preset]
                self.assertEqual(preset["cacheVariables"].get("PL904_ANDROID_ABI"), abi.name)
                self.assertEqual(preset["binaryDir"].replace("${sourceDir}", str(REPO)),
                                 str(abi.program.parent))
                # The NDK's preset of the ABI, at the same API level.
                ndk = [p for p in presets.values()
                       if p["cacheVariables"].get("ANDROID_ABI") == abi.name]
                self.assertEqual([p["cacheVariables"]["ANDROID_PLATFORM"] for p in ndk],
                                 [f"android-{abi.api}"])

    def test_releases_name_what_exists(self):
        sets = {r["set"] for r in fetch.read_manifest()}
        for release in wing.RELEASES.values():
            with self.subTest(release.name):
                self.assertTrue(release.abis)
                self.assertTrue(set(release.abis) <= set(wing.ABIS))
                self.assertIn(release.sources, sets)

    def test_each_release_has_its_readers_record(self):
        # What a reader needs of a release beyond its row: one record of the
        # reader's kind for every row, and none without a row.
        kinds = {"androidmk": release_builds.Makefile, "blueprint": release_builds.Blueprint}
        self.assertEqual(sorted(release_builds.BUILDS), sorted(wing.RELEASES))
        for release in wing.RELEASES.values():
            with self.subTest(release.name):
                self.assertIsInstance(release_builds.BUILDS[release.name], kinds[release.build])

    def test_the_manifest(self):
        by_set = collections.defaultdict(list)
        for row in fetch.read_manifest():
            by_set[row["set"]].append(row)
        for name, rows in by_set.items():
            with self.subTest(name):
                self.assertEqual(len({r["archive"] for r in rows}), 1)
                places = [r["prefix"] + r["path"] for r in rows]
                self.assertEqual(len(places), len(set(places)))
                for row in rows:
                    self.assertRegex(row["commit"], r"^[0-9a-f]{40}$")
                    self.assertRegex(row["object"], r"^[0-9a-f]{40}$")
                    self.assertIn(row["kind"], ("tree", "blob"))

    def test_kernels_name_what_exists(self):
        presets = {p["name"]: p for p in
                   json.loads((REPO / "CMakePresets.json").read_text())["configurePresets"]}
        for kernel in wing.KERNELS.values():
            with self.subTest(kernel.name):
                self.assertTrue(kernel.abis)
                self.assertTrue(set(kernel.abis) <= set(wing.ABIS))
                wing.release_key(kernel.first_release)
                self.assertIn(kernel.page_size, (4096, 16384, 65536))
                # The harness's cross build is of the kernel's architecture.
                toolchain = presets[kernel.harness]["toolchainFile"]
                debian_arch = {"aarch64": "arm64", "armhf": "armhf"}[
                    Path(toolchain.replace("${sourceDir}", str(REPO))).stem.split("-")[0]]
                self.assertEqual(debian_arch, kernel.arch)
                self.assertEqual(presets[kernel.harness]["cacheVariables"].get(
                    "PL904_BUILD_VM_HARNESS"), "ON")
                self.assertTrue(kernel.qemu.startswith("qemu-system-"))

    def test_each_abi_counts_on_models_its_emulator_has(self):
        # The benchmark and the performance guard run each ABI's programs
        # under these models of its emulator (an unknown one fails only
        # there, late); its oldest release is a row that has the ABI.
        for abi in wing.ABIS.values():
            with self.subTest(abi.name):
                self.assertTrue(abi.qemu_cpus)
                emulator = shutil.which(abi.qemu)
                if emulator is None:
                    self.skipTest(f"no {abi.qemu} (scripts/setup installs it)")
                listed = subprocess.run([emulator, "-cpu", "help"], capture_output=True,
                                        text=True).stdout.split()  # exits 1 after the list
                for cpu in abi.qemu_cpus:
                    self.assertIn(cpu, listed)
                self.assertIn(abi.name, wing.RELEASES[abi.oldest_release].abis)
                self.assertEqual(min(r.api for r in wing.RELEASES.values() if abi.name in r.abis),
                                 wing.RELEASES[abi.oldest_release].api)

    def test_runtime_copies_are_named_once(self):
        names = [name for name, _, _ in wing.runtimes()]
        self.assertEqual(len(names), len(set(names)))
        self.assertIn("android44", names)
        self.assertIn("android51-arm64", names)


if __name__ == "__main__":
    unittest.main(verbosity=2)
