#!/usr/bin/python3
"""Fails when a name or pattern of a test filter matches no test of the
suite: a renamed test would otherwise drop out of the filtered copy of the
suite without a word.

    check_test_names.py TEST_PROGRAM PATTERN...

The patterns are GoogleTest filter patterns (* and ?) of "Suite.Test".
"""

import fnmatch
import subprocess
import sys


def listed_tests(program):
    listing = subprocess.run([program, "--gtest_list_tests"], capture_output=True, text=True,
                             check=True).stdout
    tests, suite = [], None
    for line in listing.splitlines():
        text = line.split("  #")[0].rstrip()
        if not text:
            continue
        if not line.startswith(" "):
            suite = text
        else:
            tests.append(suite + text.strip())
    return tests


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__.strip().splitlines()[3].strip())
    tests = listed_tests(argv[1])
    unmatched = [p for p in argv[2:] if not any(fnmatch.fnmatchcase(t, p) for t in tests)]
    for pattern in unmatched:
        print("no test is named %s" % pattern)
    return 1 if unmatched else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
