#!/usr/bin/env python3
"""android/seccomp.py: the app allowlists derived from bionic's lists, and
the reading of qemu's system call log.

    lists_test.py

The lists are the manifest's seccomp set (android/fetch.py). The derivation
must give exactly the names of Android 8.1's generated filters
(arm_policy.cpp, arm64_policy.cpp, in the set); the later
releases, whose filters the build generates, are checked on what tells
their app lists from the system ones.
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "android"))
import seccomp  # noqa: E402

BIONIC = None
LISTS = None


def lists():
    global LISTS
    if LISTS is None:
        LISTS = seccomp.read_lists()
    return LISTS


class Parsing(unittest.TestCase):
    def test_names_and_architectures_of_list_lines(self):
        cases = [
            # line, arm's names, arm64's names
            ("int __llseek:_llseek(int, unsigned long, unsigned long, off64_t*, int) lp32",
             {"_llseek"}, set()),
            ("void _exit|_Exit:exit_group(int)  all", {"exit_group"}, {"exit_group"}),
            ("int fstatat64|fstatat:fstatat64(int, const char*, struct stat*, int) lp32",
             {"fstatat64"}, set()),
            ("int fstatat64|fstatat:newfstatat(int, const char*, struct stat*, int) arm64,x86_64",
             set(), {"newfstatat"}),
            ("int __set_tls:__ARM_NR_set_tls(void*)  arm", {"__ARM_NR_set_tls"}, set()),
            ("int clone:clone(int (*fn)(void *), void *child_stack, int flags, void *arg, ..) all",
             {"clone"}, {"clone"}),
            # the function name is the call's name when there is no colon
            ("int readahead(int, off64_t, size_t) all", {"readahead"}, {"readahead"}),
            ("int\trt_tgsigqueueinfo:int rt_tgsigqueueinfo(pid_t, pid_t, int, siginfo_t*)\tall",
             {"rt_tgsigqueueinfo"}, {"rt_tgsigqueueinfo"}),
            # lp32 and lp64 inside a list of architectures
            ("int open:open(const char *path, int oflag, ... ) lp32,x86_64", {"open"}, set()),
            ("int __socket:socket(int, int, int)  arm,lp64", {"socket"}, {"socket"}),
            ("int renameat(int, const char*, int, const char*)  arm,x86,arm64,x86_64",
             {"renameat"}, {"renameat"}),
            ("# a comment (with parentheses) all", set(), set()),
            ("", set(), set()),
        ]
        for line, arm, arm64 in cases:
            with self.subTest(line=line):
                self.assertEqual(seccomp.names_for(line, "arm"), arm)
                self.assertEqual(seccomp.names_for(line, "arm64"), arm64)

    def test_lines_the_derivation_cannot_take_stop_it(self):
        for line in ["int getuid() sparc", "int getuid all", "getuid() all",
                     "int getuid() arm,,arm64"]:
            with self.subTest(line=line):
                with self.assertRaises(seccomp.ListError):
                    seccomp.parse_list(line)

    def test_block_lists_remove_and_allow_lists_add(self):
        files = {
            "SYSCALLS.TXT": "int read(int, void*, size_t) all\n"
                            "int mount(const char*, const char*) all\n"
                            "int setuid:setuid32(uid_t) lp32\n"
                            "int setuid:setuid(uid_t) lp64\n",
            "SECCOMP_BLOCKLIST_COMMON.TXT": "int mount(const char*, const char*) all\n",
            "SECCOMP_BLOCKLIST_APP.TXT": "int setuid:setuid32(uid_t) lp32\n",
            "SECCOMP_ALLOWLIST_COMMON.TXT": "pid_t gettid() all\n",
            "SECCOMP_ALLOWLIST_APP.TXT": "int stat64:stat64(const char*, struct stat64*) lp32\n",
            # not an app's: never read
            "SECCOMP_ALLOWLIST_SYSTEM.TXT": "int mount(const char*, const char*) all\n",
        }
        self.assertEqual(seccomp.app_allowlist(files, "14", "arm"), {"read", "gettid", "stat64"})
        self.assertEqual(seccomp.app_allowlist(files, "14", "arm64"), {"read", "setuid", "gettid"})
        # a block list naming a call the base list lacks is refused
        files["SECCOMP_BLOCKLIST_APP.TXT"] += "int setgid:setgid32(gid_t) lp32\n"
        with self.assertRaises(seccomp.ListError):
            seccomp.app_allowlist(files, "14", "arm")

    def test_policy_comments_give_the_names(self):
        text = ("BPF_JUMP(BPF_JMP|BPF_JGE|BPF_K, 0, 0, 128),\n"
                "BPF_JUMP(BPF_JMP|BPF_JGE|BPF_K, 7, 121, 120), //restart_syscall|exit|fork\n"
                "BPF_JUMP(BPF_JMP|BPF_JGE|BPF_K, 983046, 1, 0), //__ARM_NR_set_tls\n"
                "BPF_STMT(BPF_RET|BPF_K, SECCOMP_RET_ALLOW),\n")
        self.assertEqual(seccomp.policy_names(text),
                         {"restart_syscall", "exit", "fork", "__ARM_NR_set_tls"})


class Derivation(unittest.TestCase):
    def test_android_8_1_filters_are_reproduced_exactly(self):
        self.assertEqual(seccomp.policy_differences(lists()), [])
        for arch, path in seccomp.POLICIES_8_1.items():
            with self.subTest(arch=arch):
                names = seccomp.policy_names(lists()["8.1"][path])
                self.assertGreater(len(names), 200)
                self.assertEqual(seccomp.app_allowlist(lists()["8.1"], "8.1", arch), names)

    def test_the_app_lists_are_the_ones_derived(self):
        # From 9 on, the app filter refuses most calls that change ids
        # (SECCOMP_BLACKLIST_APP.TXT), which the system filter and 8.1's
        # single filter allow: the app lists were the ones read.
        every = seccomp.allowlists(lists())
        for release in seccomp.RELEASES:
            for arch, changes, reads in [("arm", "setuid32", "getuid32"),
                                         ("arm64", "setuid", "getuid")]:
                with self.subTest(release=release, arch=arch):
                    names = every[(release, arch)]
                    self.assertIn(reads, names)
                    self.assertEqual(changes in names, release == "8.1")

    def test_arm_private_calls_are_in_every_arm_list(self):
        # qemu answers ARM's private calls in its cpu loop and logs none of
        # them, so the record cannot show them: bionic makes set_tls at
        # the start of every arm process.
        for release in seccomp.RELEASES:
            with self.subTest(release=release):
                names = seccomp.app_allowlist(lists()[release], release, "arm")
                self.assertIn("__ARM_NR_set_tls", names)
                self.assertNotIn("__ARM_NR_set_tls",
                                 seccomp.app_allowlist(lists()[release], release, "arm64"))


class QemuLog(unittest.TestCase):
    LOG = "\n".join([
        "7 mmap2(NULL,8192,PROT_READ|PROT_WRITE,MAP_PRIVATE|MAP_ANONYMOUS,-1,0) = 0x3f7e7000",
        "7 fstatat64(AT_FDCWD,\"/proc/10833/exe\",0x3fffe548,0) = 0",
        "7 openat(AT_FDCWD,\"/data/w/a",  # a name with a line feed:
        "8 mount(\",O_RDONLY) = 4",         # its rest is no call of the program's
        "7 _llseek(4,0,0,0x3ffff0,0) = 0",
        "7 Unknown syscall 999",
        "--- SIGPIPE {si_signo=SIGPIPE, si_code=SI_USER, si_pid=7, si_uid=0} ---",
        "7 ARM_set_tls(0x40012000) = 0",
        "7 mmap2(NULL,4096,PROT_READ,MAP_PRIVATE,4,0) = 0x3f7c9000",
        "7 exit_group(0)",
        "+++ exited with 0 +++",
    ])

    def test_calls_are_named_as_the_lists_name_them(self):
        self.assertEqual(seccomp.logged_calls(self.LOG), {
            "mmap2": 2, "fstatat64": 1, "openat": 1, "_llseek": 1, "syscall 999": 1,
            "__ARM_NR_set_tls": 1, "exit_group": 1})

    def test_how_a_log_ends(self):
        closed = "3 write(1,0x3ffff338,45) = 45\n3 close(0)\n"
        cases = [(self.LOG, "exit"), (closed, "log closed"),
                 ("3 write(1,0x3ffff338,45) = 45\n", "cut"),
                 ("3 close(0) = 0\n3 close(1)", "log closed"),
                 ("3 close(5)\n", "cut"), ("", "cut")]
        for text, ending in cases:
            with self.subTest(text=text):
                self.assertEqual(seccomp.log_ending(text), ending)

    def test_outside_names_the_releases_that_lack_a_call(self):
        by_release = {"8.1": {"read", "setuid32"}, "9": {"read"}, "15": {"read"}}
        self.assertEqual(seccomp.outside(["read", "setuid32", "syscall 999"], by_release),
                         [("setuid32", ["9", "15"]), ("syscall 999", ["8.1", "9", "15"])])


if __name__ == "__main__":
    unittest.main()
