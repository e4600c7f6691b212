#!/usr/bin/env python3
"""android/elf_rules.py's table against a release's real dynamic linker:
small programs, each linked so that its dynamic section shows a row of the
table (a flag, a tag, a hash table), run on the release's runtime root
under the emulator as lld wrote them and, where the mend can mend them, as
mended. Each run must do what the table says of the release's column:
start and leave standard error empty (silent), start with a
"WARNING: linker:" line (warned), or not start (rejected).

    linker_rows_test.py RELEASE ABI

RELEASE and ABI name a runtime root of android/releases.tsv that
scripts/android-runtime built (taken as it stands).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(REPO / "android"))
import elf  # noqa: E402
import elf_rules  # noqa: E402
import parts  # noqa: E402
import wing  # noqa: E402

RELEASE = ABI = None

# A program that starts and exits 0, with pointers in its data (relative
# relocations, which a RELR table packs) that it never follows: a linker
# that leaves them unapplied still runs it.
SOURCE = """
static const char* const names[] = {"a", "b", "c", "d"};
const char* const* volatile kept = names;
int main(void) { return 0; }
"""

# (name, link flags): each shows a row of the table.
CASES = [
    ("sysv_hash", ["-Wl,--hash-style=sysv"]),
    ("both_hashes", ["-Wl,--hash-style=both"]),
    ("gnu_hash_only", ["-Wl,--hash-style=gnu"]),
    ("run_path", ["-Wl,--hash-style=sysv", "-Wl,-rpath,/data/lib", "-Wl,--enable-new-dtags"]),
    ("old_run_path", ["-Wl,--hash-style=sysv", "-Wl,-rpath,/data/lib", "-Wl,--disable-new-dtags"]),
    ("nodelete", ["-Wl,--hash-style=sysv", "-Wl,-z,nodelete"]),
    ("origin", ["-Wl,--hash-style=sysv", "-Wl,-z,origin"]),
    ("packed_relocations", ["-Wl,--hash-style=sysv", "-Wl,--pack-dyn-relocs=relr"]),
]


def verdict(problems, column):
    if any(column in p.rejected for p in problems):
        return "rejected"
    if any(column in p.warned for p in problems):
        return "warned"
    return "silent"


class LinkerRows(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.release, cls.abi = wing.release(RELEASE), wing.abi(ABI)
        cls.root = cls.release.root(cls.abi.name)
        cls.work = cls.release.work(cls.abi.name)
        cls.column = elf_rules.column(cls.release.name)
        cls.tmp = tempfile.TemporaryDirectory(prefix="pl904-rows-")
        os.chmod(cls.tmp.name, 0o755)
        cls.dir = Path(cls.tmp.name)
        source = cls.dir / "rows.c"
        source.write_text(SOURCE)
        cls.object = cls.dir / "rows.o"
        subprocess.run([wing.LLVM.clang, *parts.compile_base(cls.abi, parts.headers(cls.abi)),
                        "-O1", "-fPIE", "-c", str(source), "-o", str(cls.object)], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def link(self, name, flags):
        begin, end = parts.start_files(self.abi)
        out = self.dir / name
        subprocess.run([wing.LLVM.clang, f"--target={self.abi.target_api}", "-fuse-ld=lld",
                        "-nostdlib", "-pie", f"-Wl,-dynamic-linker,{self.abi.linker}",
                        *self.abi.page_flags, *flags, "-o", str(out), str(begin),
                        str(self.object), str(self.root / "system" / self.abi.libdir / "libc.so"),
                        str(self.work / "libgcc" / "libgcc.a"), str(end)], check=True)
        return out

    def observed(self, program):
        done = subprocess.run([shutil.which(self.abi.qemu), "-L", str(self.root), str(program)],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        stderr = done.stderr.decode(errors="replace")
        if done.returncode != 0:
            return "rejected", stderr
        return ("warned" if "WARNING: linker:" in stderr else
                "silent" if stderr == "" else "other"), stderr

    def test_each_row_as_the_table_says(self):
        for name, flags in CASES:
            program = self.link(name, flags)
            mended = self.dir / (name + ".mended")
            runs = [(name, program)]
            if subprocess.run([sys.executable, str(REPO / "android" / "elf_rules.py"), "mend",
                               str(program), str(mended)], capture_output=True).returncode == 0:
                runs.append((name + ", mended", mended))
            for what, path in runs:
                with self.subTest(what):
                    problems = elf_rules.analyze(elf.load(path))
                    expected = verdict(problems, self.column)
                    got, stderr = self.observed(path)
                    self.assertEqual(got, expected, "Android %s, %s: %s; the table: %s" % (
                        self.release.name, what, stderr.strip() or "nothing on standard error",
                        "; ".join(p.what for p in problems) or "no problem"))


if __name__ == "__main__":
    RELEASE, ABI = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main(verbosity=2)
