#!/usr/bin/env python3
"""android/machinery.py's Stamp: a product is current while the values its
builder states and every file it recorded, the wing's modules among them,
are as they were when it was made.

    stamp_test.py
"""

import sys
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(REPO / "android"))
import machinery  # noqa: E402


class StampTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.dir = Path(self.tmp.name)
        self.input = self.dir / "input.txt"
        self.input.write_text("one\n")
        self.product = self.dir / "product"

    def make(self, values):
        with machinery.Stamp(self.product) as stamp:
            if stamp.current(values):
                return False
            stamp.file(self.input)
            stamp.done()
            return True

    def test_what_makes_a_product_out_of_date(self):
        values = {"compiler": "clang 14.0.6"}
        self.assertTrue(self.make(values), "nothing made yet")
        self.assertFalse(self.make(values), "made from the same inputs")
        self.input.write_text("two\n")
        self.assertTrue(self.make(values), "a recorded file changed")
        self.assertTrue(self.make({"compiler": "clang 15"}), "a stated value changed")
        self.assertFalse(self.make({"compiler": "clang 15"}))

    def test_the_wing_modules_loaded_are_recorded(self):
        self.make({})
        recorded = (self.product / ".stamp").read_text()
        for module in ("machinery.py", "wing.py"):
            self.assertIn(str(REPO / "android" / module), recorded)
        self.assertIn(str(self.input), recorded)


if __name__ == "__main__":
    unittest.main(verbosity=2)
