#!/usr/bin/env python3
"""android/fetch.py without a network: an input from an offline mirror's
archive and from its upstream repository by commit (a local bare repository
behind a file:// URL stands for it), each checked by its git object ids; a
changed byte, a missing path and a tag naming another commit refused with a
message that names them; and a copy of the repository with no mirror beside
it and no network saying what is missing and where it comes from.

    fetch_test.py
"""

import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(REPO / "android"))
import fetch  # noqa: E402
import wing  # noqa: E402

COLUMNS = ("set", "archive", "prefix", "repository", "commit", "ref", "path", "kind", "object")


def git(*args, cwd=None):
    env = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t", GIT_COMMITTER_NAME="t",
               GIT_COMMITTER_EMAIL="t@t", GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL=os.devnull)
    return subprocess.run(["git", *args], cwd=cwd, env=env, check=True, capture_output=True,
                          text=True).stdout.strip()


class Fetch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        top = Path(cls.tmp.name)
        # An upstream repository: a tree of a text file, an executable, a
        # link and a file with carriage returns under attributes that would
        # change it if a filter ran.
        work = top / "upstream"
        (work / "lib" / "sub").mkdir(parents=True)
        (work / "lib" / "a.txt").write_text("alpha\n")
        (work / "lib" / "crlf.txt").write_bytes(b"one\r\ntwo\r\n")
        (work / "lib" / ".gitattributes").write_text("* -text\n")
        (work / "lib" / "sub" / "run.sh").write_text("#!/bin/sh\n")
        os.chmod(work / "lib" / "sub" / "run.sh", 0o755)
        os.symlink("a.txt", work / "lib" / "link")
        (work / "NOTICE").write_text("notice\n")
        (work / "other").write_text("not wanted\n")
        git("init", "-q", cwd=work)
        git("add", "-A", cwd=work)
        git("commit", "-q", "-m", "one", cwd=work)
        git("tag", "v1", cwd=work)
        cls.commit = git("rev-parse", "HEAD", cwd=work)
        cls.lib = git("rev-parse", "HEAD:lib", cwd=work)
        cls.notice = git("rev-parse", "HEAD:NOTICE", cwd=work)
        cls.bare = top / "upstream.git"
        git("clone", "-q", "--bare", str(work), str(cls.bare))
        cls.url = "file://" + str(cls.bare)
        # The mirror's archive of the two paths, under a prefix.
        cls.mirror = top / "mirror"
        cls.mirror.mkdir()
        cls.archive = cls.mirror / "t.tar.gz"
        with tarfile.open(cls.archive, "w:gz") as stream:
            for name in ("lib", "NOTICE"):
                stream.add(work / name, arcname="t/" + name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(dir=self.tmp.name))

    def rows(self, **changes):
        rows = [dict(zip(COLUMNS, ("t", "t.tar.gz", "t/", self.url, self.commit, "v1", "lib", "tree",
                                   self.lib))),
                dict(zip(COLUMNS, ("t", "t.tar.gz", "t/", self.url, self.commit, "v1", "NOTICE",
                                   "blob", self.notice)))]
        for row in rows:
            row.update(changes)
        return rows

    def fetch(self, rows, mirror=None):
        return fetch.fetch("t", self.dir / "out", rows, mirror or self.dir / "no-mirror",
                           self.dir / "cache")

    def assert_tree(self, out):
        self.assertEqual((out / "t" / "lib" / "crlf.txt").read_bytes(), b"one\r\ntwo\r\n")
        self.assertEqual(os.readlink(out / "t" / "lib" / "link"), "a.txt")
        self.assertTrue(os.stat(out / "t" / "lib" / "sub" / "run.sh").st_mode & 0o100)
        self.assertFalse((out / "t" / "other").exists())

    def test_from_the_mirror(self):
        self.assert_tree(self.fetch(self.rows(repository="file:///nowhere"), self.mirror))

    def test_from_upstream_by_commit(self):
        self.assert_tree(self.fetch(self.rows()))

    def test_a_second_run_finds_the_set_checked(self):
        out = self.fetch(self.rows())
        (out / "t" / "NOTICE").write_text("changed after the check\n")
        self.fetch(self.rows())
        self.assertEqual((out / "t" / "NOTICE").read_text(), "changed after the check\n")

    def test_refusals(self):
        changed = self.dir / "changed"
        changed.mkdir()
        source = self.dir / "changed-src"
        with tarfile.open(self.archive) as stream:
            stream.extractall(source)
            stream.extractall(self.dir / "src")
        (source / "t" / "lib" / "a.txt").write_text("alphA\n")
        with tarfile.open(changed / "t.tar.gz", "w:gz") as stream:
            stream.add(source / "t", arcname="t")
        missing = self.dir / "missing"
        missing.mkdir()
        with tarfile.open(missing / "t.tar.gz", "w:gz") as stream:
            stream.add(self.dir / "src" / "t" / "lib", arcname="t/lib")
        unknown = "1" * 40
        # (name, rows, mirror, the message's parts)
        table = [
            ("a changed byte", self.rows(), changed,
             [f"{changed / 't.tar.gz'}: t/lib is ", f"not the tree {self.lib} of {self.url}",
              "refused"]),
            ("a missing path", self.rows(), missing,
             [f"{missing / 't.tar.gz'}: t/NOTICE is missing", f"as blob {self.notice}"]),
            ("a tag naming another commit", self.rows(commit=unknown), None,
             [f"{self.url}: refs/tags/v1 is commit {self.commit}, not {unknown}: refused"]),
            ("a path not in the commit", self.rows(path="gone"), None, ["t/gone is missing"]),
        ]
        for name, rows, mirror, parts in table:
            with self.subTest(name):
                with self.assertRaises(wing.WingError) as caught:
                    self.fetch(rows, mirror)
                for part in parts:
                    self.assertIn(part, str(caught.exception))
                self.assertFalse((self.dir / "out").exists(), "nothing refused is left")

    def test_a_copy_without_mirror_or_network_says_what_is_missing(self):
        # The repository as a fresh clone has it: no build/, nothing beside it.
        copy = self.dir / "clone" / "pl904-profile"
        for part in ("android", "scripts"):
            shutil.copytree(REPO / part, copy / part, ignore=shutil.ignore_patterns("__pycache__"))
        env = {k: v for k, v in os.environ.items() if k != "PL904_ANDROID_MIRROR"}
        done = subprocess.run(["unshare", "-n", "bash", str(copy / "scripts" / "build-android")],
                              env=env, capture_output=True, text=True, timeout=300)
        headers = [r for r in fetch.read_manifest() if r["set"] == "headers"][0]
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stdout, "")
        message = done.stderr.strip().splitlines()[-1]
        for part in (f"the set 'headers' ({headers['repository']} at {headers['commit'][:12]})",
                     f"is not in the offline mirror {copy.parent / 'shared' / 'bionic'} "
                     f"(no {headers['archive']})", "could not be fetched from upstream",
                     f"Put {headers['archive']} into a mirror directory and name it with "
                     "PL904_ANDROID_MIRROR"):
            self.assertIn(part, message)
        self.assertFalse((copy / "build" / "android-sources" / "headers").exists())


if __name__ == "__main__":
    unittest.main(verbosity=2)
