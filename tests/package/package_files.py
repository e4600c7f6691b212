"""What the package tests share: the wing's modules, the checkout, and a
release package read as it is."""

import gzip
import io
import os
import subprocess
import sys
import tarfile

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
sys.path.insert(0, os.path.join(REPO, "android"))
import package  # noqa: E402,F401
import wing  # noqa: E402,F401


def git(*args):
    return subprocess.run(["git", "-C", REPO, *args], check=True, capture_output=True,
                          text=True).stdout.strip()


class Package:
    """A release package's tarball: its raw bytes, its tar members in their
    order, and the contents of its files by their path below the top
    directory."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as stream:
            self.raw = stream.read()
        self.tar_bytes = gzip.decompress(self.raw)
        with tarfile.open(fileobj=io.BytesIO(self.tar_bytes), mode="r:") as tar:
            self.members = tar.getmembers()
            self.top = self.members[0].name
            self.files = {}
            for member in self.members:
                if member.isfile():
                    self.files[member.name[len(self.top) + 1:]] = tar.extractfile(member).read()

    def text(self, name):
        return self.files[name].decode("utf-8")

    def extract(self, directory):
        """The package unpacked into DIRECTORY as a user unpacks it; returns
        its top directory there."""
        subprocess.run(["tar", "-xzf", self.path, "-C", directory], check=True)
        return os.path.join(directory, self.top)

