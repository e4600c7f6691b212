#!/usr/bin/python3
"""android/runtime/checks.py on small libraries built for 32-bit ARM.

    runtime_checks_test.py
"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

WING = Path(__file__).resolve().parent.parent.parent / "android"
sys.path.insert(0, str(WING))
import wing  # noqa: E402

CHECKS = WING / "runtime" / "checks.py"
TARGET = ["--target=armv7a-linux-androideabi", "-march=armv7-a", "-mfloat-abi=softfp",
          "-mfpu=neon", "-mthumb", "-fPIC", "-Os", "-w"]
TARGET64 = ["--target=aarch64-linux-android", "-fPIC", "-Os", "-w"]


def shared_library(directory, name, source, flags=(), bits=32):
    """ROOT/system/lib/NAME (lib64 for BITS 64) built from the source (C,
    or assembly when it begins with a directive)."""
    lib = Path(directory) / "system" / ("lib64" if bits == 64 else "lib")
    lib.mkdir(parents=True, exist_ok=True)
    c = Path(directory) / (f"{name}.S" if source.lstrip().startswith(".") else f"{name}.c")
    c.write_text(source)
    out = lib / name
    subprocess.run([wing.LLVM.clang, *(TARGET64 if bits == 64 else TARGET), *flags, "-fuse-ld=lld",
                    "-nostdlib", "-shared", "-Wl,-Bsymbolic", "-Wl,--hash-style=sysv", "-o",
                    str(out), str(c)], check=True)
    return out


# A byte loop and a zeroing wrapper, as the C library writes them: clang
# turns the loop into a call of memset, or the wrapper's call into one of
# __aeabi_memclr, unless the file is built with -fno-builtin.
MEMSET = """
typedef __SIZE_TYPE__ size_t;
void* memset(void* d, int c, size_t n) {
  unsigned char* p = d;
  while (n--) *p++ = (unsigned char)c;
  return d;
}
void __aeabi_memclr(void* d, size_t n) { memset(d, 0, n); }
"""

CASES = [
    # (what, source, flags, the names reported in cycles)
    ("a memory function that becomes a call of itself", MEMSET, [], True),
    ("the same built with -fno-builtin", MEMSET, ["-fno-builtin"], False),
    ("memmove and bcopy calling each other", """
typedef __SIZE_TYPE__ size_t;
void bcopy(const void* s, void* d, size_t n);
__attribute__((noinline)) void* memmove(void* d, const void* s, size_t n) {
  if (n > 1) bcopy(s, d, n - 1);
  return d;
}
__attribute__((noinline)) void bcopy(const void* s, void* d, size_t n) {
  if (n > 1) memmove(d, s, n - 1);
}
""", ["-fno-builtin"], True),
    # Branches as written in assembly: a branch into the middle of a
    # function (its own, or another's) is no call; a tail branch to another
    # function's start is.
    ("branches into the middle of functions", """
        .syntax unified
        .thumb
        .text
        .globl memcpy
        .type memcpy, %function
        .thumb_func
memcpy: subs r2, r2, #1
        b memcpy + 2
        .globl memmove
        .type memmove, %function
        .thumb_func
memmove: b.w memcpy + 4
""", [], False),
    ("tail branches to each other's start", """
        .syntax unified
        .thumb
        .text
        .globl memset
        .type memset, %function
        .thumb_func
memset: b.w __aeabi_memclr
        .globl __aeabi_memclr
        .type __aeabi_memclr, %function
        .thumb_func
__aeabi_memclr: b.w memset
""", [], True),
    ("a string loop whose head is the function's first instruction", """
typedef __WCHAR_TYPE__ wchar_t;
int wcscmp(const wchar_t* a, const wchar_t* b) {
  while (*a == *b++)
    if (*a++ == 0) return 0;
  return *(const unsigned*)a - *(const unsigned*)--b;
}
""", ["-fno-builtin"], False),
    # A fortified string function's failure report, which formats its
    # message with the string functions again: a cycle through other
    # functions, on a failure path, not one among the memory functions.
    ("a way back through other functions", """
typedef __SIZE_TYPE__ size_t;
__attribute__((noinline)) void report(int failed, const char* what);
__attribute__((noinline)) size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n]) n++;
  return n;
}
__attribute__((noinline)) size_t __strlen_chk(const char* s, size_t size) {
  size_t n = strlen(s);
  report(n >= size, s);
  return n;
}
__attribute__((noinline)) void report(int failed, const char* what) {
  if (failed) __strlen_chk(what, 8);
}
""", ["-fno-builtin"], False),
    ("recursion outside the memory functions", """
struct node { struct node* left; struct node* right; };
__attribute__((noinline)) int depth(struct node* n) {
  if (!n) return 0;
  int l = depth(n->left), r = depth(n->right);
  return 1 + (l > r ? l : r);
}
""", ["-fno-builtin"], False),
]


class Cycles(unittest.TestCase):
    def test_cases(self):
        for what, source, flags, reported in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                shared_library(root, "libc.so", source, flags)
                r = subprocess.run([sys.executable, str(CHECKS), "cycles", root],
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 1 if reported else 0, r.stdout + r.stderr)
                self.assertEqual("call cycle" in r.stdout, reported, r.stdout)


class Pages(unittest.TestCase):
    def test_cases(self):
        source = "int data = 1;\nint* pointer = &data;\nint get(void) { return *pointer; }\n"
        padded = ["-Wl,-z,max-page-size=16384", "-Wl,-z,common-page-size=16384"]
        # (what, the library's class, link flags, release, the start of the
        # problem reported, or None)
        cases = [
            ("linked for 4 KB pages", 32, [], "14", None),
            ("RELRO padded past its segment's 4 KB pages", 32, padded, "14",
             "PT_GNU_RELRO"),
            ("64-bit, 16 KB pages", 64, ["-Wl,-z,max-page-size=16384"], "15", None),
            ("64-bit, RELRO padded to 16 KB", 64, padded, "15", "PT_GNU_RELRO"),
            ("64-bit, 4 KB pages, on a release of 4 KB kernels only", 64,
             ["-Wl,-z,max-page-size=4096"], "14", None),
            ("64-bit, 4 KB pages, on a release of 16 KB kernels", 64,
             ["-Wl,-z,max-page-size=4096"], "15", "program header"),
        ]
        for what, bits, flags, release, reported in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                lib = shared_library(root, "libc.so", source, flags, bits)
                r = subprocess.run([sys.executable, str(CHECKS), "pages", root, release],
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 1 if reported else 0, r.stdout + r.stderr)
                if reported:
                    self.assertTrue(r.stdout.startswith(f"{lib}: {reported}"), r.stdout)
                    self.assertIn(f"rejected by Android {release}", r.stdout)


class Exports(unittest.TestCase):
    def test_listing(self):
        source = """
int exported_data = 1;
int exported(void) { return exported_data; }
__attribute__((weak)) int weak_one(void) { return 2; }
__attribute__((visibility("hidden"))) int hidden(void) { return 3; }
static int local(void) { return 4; }
extern int imported(void);
int caller(void) { return imported() + local() + hidden(); }
"""
        with tempfile.TemporaryDirectory() as root:
            shared_library(root, "libx.so", source, ["-Wl,--allow-shlib-undefined"])
            r = subprocess.run([sys.executable, str(CHECKS), "exports", root],
                               capture_output=True, text=True, check=True)
            self.assertEqual(r.stdout.splitlines(), [
                "== libx.so",
                "caller FUNC GLOBAL",
                "exported FUNC GLOBAL",
                "exported_data OBJECT GLOBAL",
                "weak_one FUNC WEAK",
            ])


if __name__ == "__main__":
    unittest.main()
