#!/usr/bin/python3
"""tools/check-profile on lines made here: a valid success line, and the
same line with one member out of its place, an optional member there or
not, and a value of another kind where the member order is checked; and
its failure messages, which are the program's (src/base/failure.hpp) and
the C++ runtime's std::bad_alloc, the same list as the README's table.

    check_profile_test.py CHECK_PROFILE FAILURE_HPP README
"""

import importlib.machinery
import importlib.util
import itertools
import json
import re
import subprocess
import sys
import unittest

CHECK_PROFILE = None
FAILURE_HPP = None
README = None

ENTRY = {"path": "/data/w/f", "type": "file", "symlink": False, "uid": 0, "gid": 0, "size": 3,
         "stat_identity": {"ino": 12, "dev": 2049},
         "sha256": "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}
DIRECTORY = {"path": "/data/w/d", "type": "directory", "symlink": False, "uid": 0, "gid": 0,
             "size": 60, "stat_identity": {"ino": 13, "dev": 2049}}
PROFILE = {
    "schema": "pelr904-preparation-profile-v1", "sn": "SN", "work_dir": "/data/w",
    "boot_id": "0f1e2d3c", "model": "", "mac": "02:00:00:00:00:01", "uid": 0, "uptime": 12.5,
    "device_id_sha256": "",
    "writer": {"pid": 0, "uid": 999999, "euid": 999999, "exe_dev": 0, "exe_ino": 0,
               "startticks": 0, "exe_path": "", "exe_sha256": ""},
    "database": {"present": False, "uid": 0, "gid": 0, "ino": 0, "dev": 0},
    "inventory": [ENTRY, DIRECTORY],
    "caller_root_owner0_supported": False,
}


def line(profile):
    return b"PL904_PROFILE_JSON=" + json.dumps(profile, separators=(",", ":")).encode() + b"\n"


def moved(members, name, before):
    """The members with `name` put just before `before` (None: at the end)."""
    rest = [(n, v) for n, v in members.items() if n != name]
    at = len(rest) if before is None else [n for n, _ in rest].index(before)
    rest.insert(at, (name, members[name]))
    return dict(rest)


def changed(**members):
    return dict(PROFILE, **members)


def entry(members):
    return changed(inventory=[members, DIRECTORY])


# name, profile, the report line's text after "1: " (the start of it).
CASES = [
    ("valid", PROFILE, "success (2 inventory entries)"),
    ("top-level member out of place", moved(PROFILE, "sn", "schema"),
     "invalid: /sn: member 1 is 'sn', expected 'schema'"),
    ("last member missing", {n: v for n, v in PROFILE.items() if n != "caller_root_owner0_supported"},
     "invalid: /caller_root_owner0_supported: member 13 is None"),
    ("writer member out of place", changed(writer=moved(PROFILE["writer"], "euid", "uid")),
     "invalid: /writer/euid: member 2 is 'euid', expected 'uid'"),
    ("database member after the last", changed(database=dict(PROFILE["database"], extra=1)),
     "invalid: /database/extra: member 6 is 'extra', expected None"),
    ("optional sha256 before stat_identity", entry(moved(ENTRY, "sha256", "stat_identity")),
     "invalid: /inventory/0/sha256: member 7 is 'sha256', expected 'stat_identity'"),
    ("identity members swapped", entry(dict(ENTRY, stat_identity={"dev": 2049, "ino": 12})),
     "invalid: /inventory/0/stat_identity/dev: member 1 is 'dev', expected 'ino'"),
    ("inventory an empty object", changed(inventory={}), "invalid: /inventory: not an array"),
    ("writer an array", changed(writer=[]), "invalid: /writer: not an object"),
    ("uptime without a fraction", changed(uptime=12), "invalid: /uptime: 12 is not written"),
]


class CheckProfileTest(unittest.TestCase):
    def test_member_order(self):
        for name, profile, report in CASES:
            with self.subTest(name):
                result = subprocess.run([sys.executable, CHECK_PROFILE], input=line(profile),
                                        capture_output=True)
                self.assertEqual(result.returncode, 0 if report.startswith("success") else 1,
                                 result.stdout + result.stderr)
                self.assertTrue(result.stdout.decode().startswith("1: " + report),
                                result.stdout.decode())


def program_messages():
    """The texts of failure.hpp's message constants, and std::bad_alloc."""
    with open(FAILURE_HPP, encoding="utf-8") as header:
        text = header.read()
    declared = re.findall(r"constexpr char k\w+\[\]", text)
    messages = re.findall(r'constexpr char k\w+\[\] = "([^"\\]*)";', text)
    if len(messages) != len(declared):
        raise AssertionError("%s: a message constant not written k...[] = \"TEXT\";" % FAILURE_HPP)
    return set(messages) | {"std::bad_alloc"}


def readme_messages():
    """The first column of the README's table of failure messages."""
    with open(README, encoding="utf-8") as readme:
        lines = readme.read().splitlines()
    start = lines.index("| message | cause |")
    rows = itertools.takewhile(lambda row: row.startswith("|"), lines[start + 2:])
    return {re.match(r"\| `([^`]+)` \|", row).group(1) for row in rows}


def checker_messages():
    loader = importlib.machinery.SourceFileLoader("check_profile", CHECK_PROFILE)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return set(module.FAILURE_MESSAGES)


class FailureMessagesTest(unittest.TestCase):
    def test_the_checker_knows_the_program_messages_and_no_other(self):
        self.assertEqual(checker_messages(), program_messages())
        self.assertEqual(readme_messages(), program_messages())

    def test_each_failure_line_is_valid_and_another_message_is_not(self):
        messages = sorted(program_messages())
        lines = b"".join(b"HANDOFF_PREPARE_FAILED=" + m.encode() + b"\n" for m in messages)
        result = subprocess.run([sys.executable, CHECK_PROFILE], input=lines, capture_output=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.decode().splitlines(),
                         ['%d: failure "%s"' % (n, m) for n, m in enumerate(messages, 1)])
        result = subprocess.run([sys.executable, CHECK_PROFILE],
                                input=b"HANDOFF_PREPARE_FAILED=disk full\n", capture_output=True)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.decode(),
                         "1: invalid: byte 23: unknown failure message 'disk full'\n")


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit("usage: check_profile_test.py CHECK_PROFILE FAILURE_HPP README")
    CHECK_PROFILE, FAILURE_HPP, README = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()
