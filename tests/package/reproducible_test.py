#!/usr/bin/env python3
"""The same commit gives the same package, byte for byte, from another
directory: the checkout as it stands (its commit, with any change of the
work tree) is copied to a directory whose path differs from it in length
and in every name, and scripts/package runs there from nothing (toolchains,
runtimes, BoringSSL, programs, package), with only the Debian source
packages' files taken from this checkout (apt checked them when it fetched
them) and Android's sources from the same mirror. The two tarballs must be
identical; if not, the test names each file that differs.

    reproducible_test.py PACKAGE

A whole second build: about 80 s on 2 cores (40 s on 15).
"""

import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from package_files import REPO, Package, git, package, wing  # noqa: E402

PACKAGE = None


def copy_checkout(dest):
    """DEST: a clone of the checkout's commit with its work tree's changes."""
    subprocess.run(["git", "clone", "--quiet", "--shared", "--no-checkout", REPO, dest],
                   check=True)
    subprocess.run(["git", "-C", dest, "checkout", "--quiet", "--detach", git("rev-parse", "HEAD")],
                   check=True)
    changed = git("diff", "--name-only", "HEAD").splitlines()
    changed += git("ls-files", "--others", "--exclude-standard").splitlines()
    for name in changed:
        source, target = os.path.join(REPO, name), os.path.join(dest, name)
        if os.path.lexists(target):
            os.unlink(target)
        if os.path.lexists(source):
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(source, target, follow_symlinks=False)


def seed_debian_sources(dest):
    """The Debian source packages' files the checkout fetched, linked into
    DEST's build (scripts/fetch-source then fetches none)."""
    source = os.path.join(wing.BUILD, "sources", "debian")
    target = os.path.join(dest, "build", "sources", "debian")
    os.makedirs(target)
    for name in os.listdir(source):
        path = os.path.join(source, name)
        if os.path.isfile(path) and not name.startswith("."):
            try:
                os.link(path, os.path.join(target, name))
            except OSError:
                shutil.copy2(path, os.path.join(target, name))


def differing_files(first, second, directory):
    """The files of the package that differ between two tarballs."""
    tops = []
    for index, tarball in enumerate((first, second)):
        into = os.path.join(directory, str(index))
        os.makedirs(into)
        tops.append(Package(tarball).extract(into))
    differ = []
    for root, _dirs, files in os.walk(tops[0]):
        for name in files:
            path = os.path.join(root, name)
            other = os.path.join(tops[1], os.path.relpath(path, tops[0]))
            if not os.path.exists(other) or not filecmp.cmp(path, other, shallow=False):
                differ.append(os.path.relpath(path, tops[0]))
    return sorted(differ)


class Reproducible(unittest.TestCase):
    def test_another_directory_gives_the_same_package(self):
        with tempfile.TemporaryDirectory(prefix="pl904-reproduce-") as directory:
            # Longer than the checkout's path, and sharing none of its names.
            copy = os.path.join(directory, "another-checkout-" + "x" * (len(REPO) % 7 + 3))
            copy_checkout(copy)
            seed_debian_sources(copy)
            environment = dict(os.environ,
                               PL904_ANDROID_MIRROR=str(package.fetch.default_mirror()))
            done = subprocess.run(["bash", os.path.join(copy, "scripts", "package")], cwd=copy,
                                  env=environment, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
            self.assertEqual(done.returncode, 0, done.stdout[-5000:])
            second = done.stdout.splitlines()[-1]
            self.assertEqual(os.path.basename(second), os.path.basename(PACKAGE.path))
            with open(second, "rb") as stream:
                same = stream.read() == PACKAGE.raw
            if not same:
                self.fail(f"{second} differs from {PACKAGE.path}: "
                          + ", ".join(differing_files(PACKAGE.path, second, directory)))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(f"usage: {sys.argv[0]} PACKAGE")
    PACKAGE = Package(sys.argv.pop(1))
    unittest.main(verbosity=2)
