#!/usr/bin/env python3
"""The test VMs' own logic (android/vm.py), apart from a boot: the matrix
follows the tables (a release added to releases.tsv takes its place
without a change of code), the app filter policies number every call of
every release's list, and the host's reading of a boot's console decides
each case as it must.

    vm_test.py
"""

import base64
import sys
import unittest
import zlib
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(REPO / "android"))
import seccomp  # noqa: E402
import vm  # noqa: E402
import wing  # noqa: E402


def releases_by_name(boots):
    return {(b.kernel.name, b.abi.name, b.release.name): b for b in boots}


class Matrix(unittest.TestCase):
    def check(self, boots, pending):
        for kernel in wing.KERNELS.values():
            for abi in kernel.abis:
                mine = sorted((b for b in boots if b.kernel is kernel and b.abi.name == abi),
                              key=lambda b: wing.release_key(b.release.name))
                with self.subTest(kernel=kernel.name, abi=abi):
                    if not mine:
                        self.assertIn((kernel.name, vm.pending_copy(kernel, abi)),
                                      [(k.name, c) for k, c, _ in pending])
                        continue
                    names = [b.release.name for b in mine]
                    # Every release of the table that runs there, and no other.
                    self.assertEqual(names, sorted(
                        (r.name for r in wing.RELEASES.values()
                         if abi in r.abis and kernel.runs(r.name, abi)), key=wing.release_key))
                    # The full suite on the oldest and the newest only.
                    self.assertEqual([b.release.name for b in mine if b.kind == "full"],
                                     sorted({names[0], names[-1]}, key=wing.release_key))
                    # Each app filter of a release that runs there is in force
                    # once, on the oldest release not older than it, else the
                    # newest.
                    placed = [(f, b.release.name) for b in mine for f in b.filters]
                    wanted = [f for f in seccomp.RELEASES
                              if wing.release_key(f) >= wing.release_key(kernel.first_release)]
                    self.assertEqual(sorted(f for f, _ in placed), sorted(wanted))
                    for name, on in placed:
                        later = [n for n in names
                                 if wing.release_key(n) >= wing.release_key(name)]
                        self.assertEqual(on, later[0] if later else names[-1], name)

    def test_the_matrix_of_the_tables(self):
        boots, pending = vm.boots()
        self.check(boots, pending)
        # The one the issue names: 5.1 and the newest in full for arm64 on
        # the 4 KB kernel, 4.4 and the newest for the 32-bit program.
        index = releases_by_name(boots)
        self.assertEqual(index[("arm64-4k", "arm64-v8a", "5.1")].kind, "full")
        self.assertEqual(index[("arm64-4k", "armeabi-v7a", "4.4")].kind, "full")
        self.assertEqual(index[("armv7", "armeabi-v7a", "4.4")].kind, "full")

    def test_a_release_takes_its_place_without_code(self):
        # Without the newest release of the table: its full boots and its
        # filter go to the one before it, and a kernel only it runs on is
        # pending (the 16 KB kernel before Android 15's row).
        newest = max(wing.RELEASES, key=wing.release_key)
        saved = dict(wing.RELEASES)
        try:
            del wing.RELEASES[newest]
            boots, pending = vm.boots()
            self.check(boots, pending)
        finally:
            wing.RELEASES.clear()
            wing.RELEASES.update(saved)
        self.assertFalse([b for b in boots if b.release.name == newest])
        for kernel in wing.KERNELS.values():
            if wing.release_key(kernel.first_release) >= wing.release_key(newest):
                self.assertIn(kernel.name, [k.name for k, _, _ in pending])


class Policies(unittest.TestCase):
    def test_numbers_of_the_calls_the_filters_name(self):
        arm64, arm = vm.syscall_numbers("arm64"), vm.syscall_numbers("arm")
        for numbers, name, number in ((arm64, "execve", 221), (arm64, "newfstatat", 79),
                                      (arm64, "exit_group", 94), (arm, "execve", 11),
                                      (arm, "fstatat64", 327), (arm, "exit_group", 248),
                                      (arm, "__ARM_NR_set_tls", 0xF0005),
                                      (arm, "__ARM_NR_cacheflush", 0xF0002)):
            self.assertEqual(numbers[name], number, name)

    def test_every_release_and_architecture_is_numbered_whole(self):
        lists = seccomp.read_lists()
        for kernel in wing.KERNELS.values():
            for release in seccomp.RELEASES:
                with self.subTest(kernel=kernel.name, release=release):
                    text = vm.policy_text(release, kernel, lists)
                    sections = [line.split() for line in text.splitlines()
                                if line.startswith("arch ")]
                    arches = [s[1] for s in sections]
                    self.assertEqual(arches, ["arm64", "arm"] if kernel.arch == "arm64" else ["arm"])
                    for arch in arches:
                        allowed = {line.split()[2] for line in
                                   text.split(f"arch {arch} ", 1)[1].split("\narch ")[0]
                                   .splitlines()[1:] if line.startswith("allow ")}
                        self.assertEqual(allowed,
                                         set(seccomp.app_allowlist(lists[release], release, arch)))

    def test_the_control_leaves_out_its_call_only(self):
        lists = seccomp.read_lists()
        kernel = wing.KERNELS["arm64-4k"]
        whole = vm.policy_text("14", kernel, lists).splitlines()
        control = vm.policy_text("14", kernel, lists, ("arm64", "newfstatat")).splitlines()
        changed = [(a, b) for a, b in zip(whole, control) if a != b]
        self.assertEqual(changed, [("allow 79 newfstatat", "deny 79 newfstatat")])


def records(suite, index, kind, data):
    text = base64.b64encode(data).decode()
    lines = [f"@@PL904 data {suite} {index} {kind} {text[i:i + 96]}"
             for i in range(0, len(text), 96)]
    return lines + [f"@@PL904 size {suite} {index} {kind} {len(data)} {zlib.crc32(data):08x}"]


class Console(unittest.TestCase):
    def console(self, lines):
        console = vm.Console(None)
        for line in ["@@PL904 boot 1.00"] + lines + ["@@PL904 done 9.00"]:
            console.line(line)
        return console

    def test_files_come_back_whole_or_the_damage_is_said(self):
        data = bytes(range(256)) * 3
        console = self.console(records("suite", 0, "log", data))
        self.assertEqual(console.cases[("suite", 0)]["log"], data)
        self.assertEqual(console.errors, [])
        damaged = records("suite", 1, "log", data)
        damaged[1] = damaged[1][:-4] + "AAAA"
        self.assertTrue(self.console(damaged).errors)

    def test_each_case_is_judged(self):
        failure = b"HANDOFF_PREPARE_FAILED=profile outside data\n"
        invalid = b"HANDOFF_PREPARE_FAILED=no such message\n"
        lines = ["@@PL904 cases suite 4"]
        for index, (result, log, outcome) in enumerate([
                ("exit 0", b"[  PASSED  ] 1 test.\n", failure),
                ("exit 0", b"x.cpp:1: Skipped\nno FUSE here\n[  SKIPPED ] A.B (0 ms)\n", b""),
                ("exit 0", b"[  PASSED  ] 1 test.\n", invalid),
                ("signal 9", b"", b"")]):
            lines += records("suite", index, "log", log)
            if outcome:
                lines += records("suite", index, "lines",
                                 f"A.Case{index}\t{outcome.hex()}\n".encode())
            lines.append(f"@@PL904 case suite {index} {result} 0.50 A.Case{index}")
        passed, skipped, failed = vm.judge(self.console(lines), "label", ["suite", "other"])
        self.assertEqual([name for name, _ in passed], ["suite: A.Case0"])
        self.assertEqual(skipped, [("suite: A.Case1", "no FUSE here")])
        reasons = {name: why for name, why, _ in failed}
        # An outcome line tools/check-profile refuses fails its case.
        self.assertIn("check-profile", reasons["suite: A.Case2"])
        self.assertIn("signal 9", reasons["suite: A.Case3"])
        # A suite the VM never listed fails too.
        self.assertIn("other: *", reasons)

    def test_a_case_that_never_came_back_fails(self):
        lines = ["@@PL904 cases suite 2", "@@PL904 case suite 0 exit 0 0.10 A.One"]
        _, _, failed = vm.judge(self.console(lines), "label", ["suite"])
        self.assertEqual([why for _, why, _ in failed], ["no result came back from the VM"])

    def test_the_control_must_fail_naming_its_call(self):
        for result, log, verdict in (
                ("exit 1", b"the program called newfstatat (arm64 79), which", "passed"),
                ("exit 0", b"[  PASSED  ] 1 test.\n", "failed"),
                ("exit 1", b"the program called fstatat64 (arm 327), which", "failed")):
            lines = ["@@PL904 cases control 1"] + records("control", 0, "log", log) + [
                f"@@PL904 case control 0 {result} 0.10 " + vm.CONTROL_CASE]
            passed, _, failed = vm.judge(self.console(lines), "label", ["control"], "arm64")
            self.assertEqual(len(passed if verdict == "passed" else failed), 1, log)


if __name__ == "__main__":
    unittest.main(verbosity=2)
