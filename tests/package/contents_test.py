#!/usr/bin/env python3
"""The release package as a user unpacks it: its layout under one top
directory named by the checkout's version, the programs as the build made
them, the tar's and gzip's headers free of owners and times but the
commit's, SHA256SUMS that sha256sum accepts, and check-profile working from
the unpacked package on its own schema.

    contents_test.py PACKAGE
"""

import hashlib
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from package_files import REPO, Package, git, wing  # noqa: E402

PACKAGE = None


class Layout(unittest.TestCase):
    def test_every_member_in_its_place(self):
        version = git("describe", "--always", "--dirty")
        self.assertEqual(PACKAGE.top, f"pl904-profile-{version}",
                         "the package is not of the checkout as it is: run scripts/package again")
        self.assertEqual(os.path.basename(PACKAGE.path), f"pl904-profile-{version}.tar.gz")
        programs = [f"lib/{abi}/libpl904-profile.so" for abi in wing.ABIS]
        want = sorted(["", "NOTICE", "README.md", "SHA256SUMS", "check-profile", "lib/",
                       "profile.schema.json", "sbom.cdx.json"]
                      + [f"lib/{abi}/" for abi in wing.ABIS] + programs)
        self.assertEqual([m.name for m in PACKAGE.members],
                         [f"{PACKAGE.top}/{name}".rstrip("/") for name in want])

    def test_the_programs_are_the_ones_built(self):
        for name, abi in wing.ABIS.items():
            with self.subTest(name):
                with open(abi.program, "rb") as stream:
                    self.assertEqual(PACKAGE.files[f"lib/{name}/libpl904-profile.so"], stream.read())

    def test_the_readme_names_the_version_and_every_program(self):
        readme = PACKAGE.text("README.md")
        self.assertIn(PACKAGE.top[len("pl904-profile-"):], readme.splitlines()[0])
        self.assertEqual(re.findall(r"@[A-Z_]+@", readme), [])
        for name in wing.ABIS:
            self.assertIn(f"lib/{name}/libpl904-profile.so", readme)
        self.assertIn("| `this binary is inventory-only` |", readme)


class Headers(unittest.TestCase):
    """Nothing of the machine or the moment of the build in the headers."""

    def test_tar_members_owner_free_at_the_commits_time(self):
        when = int(git("log", "-1", "--format=%ct", "HEAD"))
        executable = {"check-profile"} | {f"lib/{abi}/libpl904-profile.so" for abi in wing.ABIS}
        for member in PACKAGE.members:
            with self.subTest(member.name):
                name = member.name[len(PACKAGE.top) + 1:]
                self.assertEqual((member.uid, member.gid, member.uname, member.gname),
                                 (0, 0, "", ""))
                self.assertEqual(member.mtime, when)
                want = 0o755 if member.isdir() or name in executable else 0o644
                self.assertEqual(member.mode, want)
                self.assertIn(member.type, (tarfile.REGTYPE, tarfile.DIRTYPE))
        # Plain ustar headers: no pax or GNU records carrying times or names.
        self.assertEqual(len(PACKAGE.tar_bytes) % 512, 0)
        self.assertEqual(PACKAGE.tar_bytes[257:263], b"ustar\x00")

    def test_gzip_header_without_name_or_time(self):
        magic, method, flags, mtime = (PACKAGE.raw[0:2], PACKAGE.raw[2], PACKAGE.raw[3],
                                       PACKAGE.raw[4:8])
        self.assertEqual((magic, method), (b"\x1f\x8b", 8))
        self.assertEqual(flags & 0x1c, 0, "FEXTRA, FNAME or FCOMMENT set")
        self.assertEqual(mtime, b"\0\0\0\0")


class Checksums(unittest.TestCase):
    def test_sha256sums_lists_every_other_file(self):
        lines = PACKAGE.text("SHA256SUMS").splitlines()
        listed = {}
        for line in lines:
            digest, name = line.split("  ", 1)
            listed[name] = digest
        self.assertEqual(sorted(listed), sorted(n for n in PACKAGE.files if n != "SHA256SUMS"))
        for name, digest in listed.items():
            self.assertEqual(digest, hashlib.sha256(PACKAGE.files[name]).hexdigest(), name)

    def test_sha256sum_checks_the_unpacked_package_and_finds_a_change(self):
        with tempfile.TemporaryDirectory() as directory:
            top = PACKAGE.extract(directory)
            done = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=top,
                                  capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            with open(os.path.join(top, "NOTICE"), "a") as stream:
                stream.write("\n")
            done = subprocess.run(["sha256sum", "--quiet", "-c", "SHA256SUMS"], cwd=top,
                                  capture_output=True, text=True)
            self.assertEqual((done.returncode, done.stdout.strip()), (1, "NOTICE: FAILED"))


class CheckProfile(unittest.TestCase):
    """The packaged checker, unpacked away from the repository, reads the
    schema beside it."""

    def test_checks_lines_with_the_packaged_schema(self):
        with open(os.path.join(REPO, "docs", "profile.md"), encoding="utf-8") as stream:
            example = next(line.strip() for line in stream
                           if line.strip().startswith("PL904_PROFILE_JSON="))
        invalid = example.replace('"sn":', '"serial":', 1)
        with tempfile.TemporaryDirectory() as directory:
            top = PACKAGE.extract(directory)
            lines = os.path.join(directory, "lines.txt")
            table = [
                # (lines, exit status, report of the last line)
                ([example, "HANDOFF_PREPARE_FAILED=profile outside data"], 0,
                 '2: failure "profile outside data"'),
                ([example, invalid], 1, "2: invalid: "),
            ]
            for text, status, report in table:
                with self.subTest(report):
                    with open(lines, "w", encoding="utf-8") as stream:
                        stream.write("\n".join(text) + "\n")
                    done = subprocess.run([os.path.join(top, "check-profile"), lines],
                                          capture_output=True, text=True)
                    self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                    out = done.stdout.splitlines()
                    self.assertRegex(out[0], r"^1: success \(\d+ inventory entries\)$")
                    self.assertTrue(out[1].startswith(report), out[1])
            # The repository's schema is not what it read: without its own
            # schema the unpacked checker fails.
            os.unlink(os.path.join(top, "profile.schema.json"))
            done = subprocess.run([os.path.join(top, "check-profile"), lines],
                                  capture_output=True, text=True)
            self.assertNotEqual(done.returncode, 0)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(f"usage: {sys.argv[0]} PACKAGE")
    PACKAGE = Package(sys.argv.pop(1))
    unittest.main(verbosity=2)
