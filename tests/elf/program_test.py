#!/usr/bin/env python3
"""android/elf_rules.py on the real program: the linker's output fails the
check and the mended program passes it, and readelf sees the mend.

    program_test.py TOOL UNMENDED MENDED READELF
"""

import subprocess
import sys
import unittest

TOOL = UNMENDED = MENDED = READELF = None


def run(*command):
    return subprocess.run(command, capture_output=True, text=True)


def dynamic_section(path):
    """readelf -d's (type, value) pairs, DT_NULL padding left out."""
    result = run(READELF, "-d", "-W", path)
    assert result.returncode == 0, result.stderr
    entries = []
    for line in result.stdout.splitlines():
        fields = line.split(None, 2)
        if len(fields) == 3 and fields[0].startswith("0x") and fields[1].startswith("("):
            entries.append((fields[1].strip("()"), fields[2]))
    return [e for e in entries if e[0] != "NULL"]


class ProgramTest(unittest.TestCase):
    def test_linker_output_fails_the_check(self):
        checked = run(sys.executable, TOOL, "check", UNMENDED)
        self.assertEqual(checked.returncode, 1, checked.stdout)
        problems = checked.stdout.splitlines()
        for text in ("has DF_1_PIE: warned about by Android 5.0-7.1",
                     "DT_GNU_HASH", "DT_VERNEED 0x"):
            self.assertTrue(any(text in line for line in problems), checked.stdout)
        self.assertTrue(all("mend " in line for line in problems),
                        "everything in the linker's output is mendable:\n" + checked.stdout)

    def test_mended_program_passes_the_check(self):
        checked = run(sys.executable, TOOL, "check", MENDED)
        self.assertEqual((checked.returncode, checked.stdout, checked.stderr), (0, "", ""))

    def test_readelf_sees_the_mend(self):
        before, after = dynamic_section(UNMENDED), dynamic_section(MENDED)
        types = [t for t, _ in after]
        self.assertIn("HASH", types)
        for gone in ("GNU_HASH", "VERSYM", "VERNEED", "VERNEEDNUM", "RUNPATH", "RPATH", "TEXTREL"):
            self.assertNotIn(gone, types)
        flags_1 = dict(after)["FLAGS_1"]
        self.assertIn("NOW", flags_1)
        self.assertNotIn("PIE", flags_1)
        self.assertIn("PIE", dict(before)["FLAGS_1"])
        # Everything else is kept, in the linker's order.
        kept = [(t, v) for t, v in before
                if t not in ("GNU_HASH", "VERSYM", "VERNEED", "VERNEEDNUM", "FLAGS_1")]
        self.assertEqual([e for e in after if e[0] != "FLAGS_1"], kept)

    def test_only_the_dynamic_section_differs(self):
        with open(UNMENDED, "rb") as f:
            before = f.read()
        with open(MENDED, "rb") as f:
            after = f.read()
        self.assertEqual(len(before), len(after))
        sections = run(READELF, "-S", "-W", MENDED).stdout
        line = next(l for l in sections.splitlines() if " .dynamic " in l)
        fields = line.split("]", 1)[1].split()
        offset, size = int(fields[3], 16), int(fields[4], 16)
        self.assertEqual(before[:offset], after[:offset])
        self.assertEqual(before[offset + size:], after[offset + size:])


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit("usage: program_test.py TOOL UNMENDED MENDED READELF")
    TOOL, UNMENDED, MENDED, READELF = sys.argv[1:5]
    del sys.argv[1:5]
    unittest.main()
