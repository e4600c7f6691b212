#!/usr/bin/env python3
"""android/device_check.py: each check fails on a program that breaks it,
and names what broke. The programs are the device program itself with
altered inputs, and small programs linked here with the device toolchain.

    device_check_test.py ABI PROGRAM

PROGRAM is the device program of ABI (android/abis.tsv), built with the
ABI's toolchain (android/toolchain.py), its link map beside it.
"""

import os
import subprocess
import sys
import tempfile
import unittest

WING = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                    "android")
sys.path.insert(0, WING)
import wing  # noqa: E402

TOOL = os.path.join(WING, "device_check.py")
ABI = TOOLCHAIN = PROGRAM = None


def check(program, levels, link_map=None):
    command = ["/usr/bin/python3", TOOL, "--abi", ABI.name, "--levels", levels, program]
    if link_map is not None:
        command[-1:-1] = ["--map", link_map]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          universal_newlines=True)
    return done.returncode, done.stdout


class DeviceProgram(unittest.TestCase):
    """The device program against altered symbol levels and link maps."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        with open(os.path.join(TOOLCHAIN, "symbols", "levels.txt"), encoding="utf-8") as stream:
            cls.levels = stream.read().splitlines()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def levels_file(self, name, replace):
        """The levels list with one symbol's line replaced (None: removed)."""
        path = os.path.join(self.dir.name, name)
        with open(path, "w", encoding="utf-8") as stream:
            for line in self.levels:
                if line.split("\t")[0] == replace[0]:
                    if replace[1] is not None:
                        stream.write(replace[1] + "\n")
                else:
                    stream.write(line + "\n")
        return path

    def test_the_program_passes(self):
        status, out = check(PROGRAM, os.path.join(TOOLCHAIN, "symbols", "levels.txt"),
                            PROGRAM + ".map")
        self.assertEqual((status, out), (0, "%s: every check holds for %s\n" % (PROGRAM, ABI.name)))

    def test_imports_outside_the_level(self):
        api = ABI.api
        # (levels file, replaced line, the failure named)
        table = [
            ("gone", ("read", None),
             "imports read, which libc, libm and libdl do not export to apps on " + ABI.name),
            ("later", ("read", "read\t%d\tlibc" % (api + 2)),
             "imports read, exported by libc from API level %d (not at %d)" % (api + 2, api)),
        ]
        for name, replace, failure in table:
            with self.subTest(name):
                status, out = check(PROGRAM, self.levels_file(name, replace))
                self.assertEqual(status, 1)
                self.assertEqual(out, "%s: %s\n" % (PROGRAM, failure))

    def test_capability_detection_missing_from_the_link(self):
        link_map = os.path.join(self.dir.name, "no-detection.map")
        with open(PROGRAM + ".map", encoding="utf-8", errors="replace") as source, \
                open(link_map, "w", encoding="utf-8") as target:
            for line in source:
                if "OPENSSL_cpuid_setup" not in line:
                    target.write(line)
        status, out = check(PROGRAM, os.path.join(TOOLCHAIN, "symbols", "levels.txt"), link_map)
        self.assertEqual(status, 1)
        self.assertIn("CPU capability detection (OPENSSL_cpuid_setup) is not linked", out)


class SmallPrograms(unittest.TestCase):
    """Programs linked here, each breaking one check."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.levels = os.path.join(TOOLCHAIN, "symbols", "levels.txt")

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def link(self, name, source, *flags):
        flags = ABI.page_flags + list(flags)
        source_path = os.path.join(self.dir.name, name + ".c")
        with open(source_path, "w", encoding="utf-8") as stream:
            stream.write(source)
        output = os.path.join(self.dir.name, name)
        linked = output + ".unmended"
        subprocess.run([wing.LLVM.clang, "--target=" + ABI.target_api,
                        "--sysroot=" + TOOLCHAIN + "/sysroot", "-fuse-ld=lld", "-resource-dir", TOOLCHAIN + "/resource",
                        "--rtlib=compiler-rt", "--unwindlib=libunwind", "-fPIE", "-pie",
                        "-Wl,--hash-style=both", "-O1", source_path, "-o", linked] + flags,
                       check=True)
        # Mended as the device program is; what the mend cannot mend stays
        # in the linker's output, which is then checked instead.
        mend = subprocess.run(["/usr/bin/python3", os.path.join(WING, "elf_rules.py"),
                               "mend", linked, output], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        return output if mend.returncode == 0 else linked

    def test_each_check(self):
        library = os.path.join(self.dir.name, "libfoo.so")
        subprocess.run([wing.LLVM.clang, "--target=" + ABI.target_api, "-fuse-ld=lld", "-shared",
                        "-nostdlib", "-o", library, "-x", "c", "-", "-Wl,-soname,libfoo.so"],
                       input=b"void foo(void) {}\n", check=True)
        main = "int main(void) { return 0; }\n"
        interpreter = ABI.linker
        other_interpreter = next(a.linker for a in wing.ABIS.values() if a.linker != interpreter)
        # (name, source, compile and link flags, the starts of failures named
        # among others)
        table = [
            ("fine", main, [], []),
            ("interpreter", main, ["-Wl,--dynamic-linker=" + other_interpreter],
             ["interpreter %s, not %s" % (other_interpreter, interpreter)]),
            # (on 32-bit ARM, bionic's libc has no __aeabi_read_tp to
            # export: one of its own)
            ("tls", "__thread int counter;\nvoid* __aeabi_read_tp(void) { return 0; }\n"
                    "int main(void) { return counter++; }\n", ["-fno-emulated-tls"],
             ["a PT_TLS segment (thread-local data the linkers before Android 10 refuse)"]),
            ("runpath", main, ["-Wl,-rpath,/data/lib", "-Wl,--enable-new-dtags"],
             ["dynamic section: DT_RUNPATH "]),
            ("other_library", "void foo(void);\nint main(void) { foo(); return 0; }\n",
             [library],
             ["needs libfoo.so, which is not one of libc.so, libm.so, libdl.so",
              "imports foo, which libc, libm and libdl do not export to apps on " + ABI.name]),
            ("weak_hook", "void hook(void) __attribute__((weak));\n"
                          "int main(void) { if (hook) hook(); return 0; }\n", [], []),
            # lld 14 pads the RELRO to the common page size, past the 4 KB
            # pages of its segment: 4 KB kernels cannot make it read-only.
            ("relro_padded", main, ["-Wl,-z,max-page-size=16384", "-Wl,-z,common-page-size=16384"],
             ["PT_GNU_RELRO "]),
        ]
        if ABI.page_size > 4096:
            # Linked for 4 KB pages: the kernels with larger pages refuse to
            # map the program.
            table.append(("small_pages", main, ["-Wl,-z,max-page-size=4096"],
                          ["program header 2 (PT_LOAD at offset "]))
        for name, source, flags, failures in table:
            with self.subTest(name):
                program = self.link(name, source, *flags)
                status, out = check(program, self.levels)
                lines = [line[len(program) + 2:] for line in out.splitlines()]
                if failures:
                    self.assertEqual(status, 1)
                    for failure in failures:
                        self.assertTrue(any(line.startswith(failure) for line in lines),
                                        "%r not among %r" % (failure, lines))
                else:
                    self.assertEqual((status, lines), (0, ["every check holds for " + ABI.name]))


if __name__ == "__main__":
    ABI, PROGRAM = wing.abi(sys.argv[1]), sys.argv[2]
    TOOLCHAIN = str(ABI.toolchain)
    del sys.argv[1:3]
    unittest.main(verbosity=2)
