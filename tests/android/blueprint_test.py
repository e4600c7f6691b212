#!/usr/bin/python3
"""The Blueprint reader and evaluator (android/runtime/blueprint_parser.py,
blueprint_evaluator.py) on small Android.bp texts: what a module's
properties are for a configuration.

    /usr/bin/python3 tests/android/blueprint_test.py
"""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "android" / "runtime"))

import blueprint_evaluator as evaluator  # noqa: E402
import blueprint_parser as parser  # noqa: E402

ARM = evaluator.Config("arm", "armv7-a-neon", "generic", ["neon"],
                       {"platform_sdk_version": 34, "malloc_not_svelte": True})
ARM64 = evaluator.Config("arm64", "armv8-a", "generic", [], {"platform_sdk_version": 29})


def tree(files, config):
    """A Tree over a temporary directory holding FILES {path: text}."""
    d = tempfile.mkdtemp(prefix="pl904-bp-")
    for path, text in files.items():
        p = Path(d) / path
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text)
    return evaluator.Tree(d, parser.read_tree(d), config), d


class Reading(unittest.TestCase):
    def test_values(self):
        # (text of a file, the module's properties as read)
        cases = [
            ('x = ["a"]\nx += ["b"]\ncc_library { name: "m", srcs: x + ["c",], }',
             {"name": "m", "srcs": ["a", "b", "c"]}),
            ('cc_library { name: "m", cflags: ["-DTZDIR=\\"/system/usr\\"", "-include a.h"] }',
             {"name": "m", "cflags": ['-DTZDIR="/system/usr"', "-include a.h"]}),
            ('// a comment\n/* and\nanother */ m = {a: ["x"], b: 1}\n'
             'cc_defaults { name: "d", arch: m + {a: ["y"], c: true} }',
             {"name": "d", "arch": {"a": ["x", "y"], "b": 1, "c": True}}),
            ('p = "lib"\ncc_library { name: p + "c", enabled: false, n: -1 }',
             {"name": "libc", "enabled": False, "n": -1}),
        ]
        for text, props in cases:
            with self.subTest(text):
                self.assertEqual(parser.parse(text)[0].props, props)

    def test_mistakes_are_refused(self):
        for text, says in [
            ('cc_library { srcs: y }', "y is not set"),
            ('cc_library { name: "a", name: "b" }', "set twice"),
            ('cc_library { name: "a" srcs: [] }', "expected , or }"),
            ('x = 1\nx = 2', "already set"),
            ('cc_library { name: "a" + ["b"] }', "cannot add"),
        ]:
            with self.subTest(text):
                with self.assertRaisesRegex(parser.BlueprintError, says):
                    parser.parse(text)

    def test_a_file_sees_its_ancestors_variables(self):
        t, _ = tree({"Android.bp": 'flags = ["-DTOP"]\nsubdirs = ["*"]\n',
                     "sub/Android.bp": 'cc_library { name: "m", cflags: flags }\n'
                                       'subdirs = ["x"]\n'}, ARM)
        self.assertEqual(t.properties("m")["cflags"], ["-DTOP"])


# A chain of defaults: m names d1 then d2, d1 names d0.
DEFAULTS = """
cc_defaults { name: "d0", cflags: ["-D0"], stem: "zero", arch: { arm: { cflags: ["-Darm0"] } } }
cc_defaults { name: "d1", defaults: ["d0"], cflags: ["-D1"], stem: "one" }
cc_defaults { name: "d2", cflags: ["-D2"], stem: "two", suffix: "two" }
cc_library { name: "m", defaults: ["d1", "d2"], cflags: ["-Dm"], arch: { arm: { cflags: ["-Darm"] } } }
cc_library { name: "n", defaults: ["d1", "d2"] }
"""


class Defaults(unittest.TestCase):
    def test_chain(self):
        t, _ = tree({"Android.bp": DEFAULTS}, ARM)
        m = t.properties("m")
        # Lists: the later defaults' first, a defaults' own defaults before
        # it, the module's own last; the architecture's after all of them.
        self.assertEqual(m["cflags"], ["-D2", "-D0", "-D1", "-Dm", "-Darm0", "-Darm"])
        # Scalars: the module's, else the first defaults' (over its own
        # defaults'), else the next.
        n = t.properties("n")
        self.assertEqual((n["stem"], n["suffix"]), ("one", "two"))

    def test_a_cycle_is_refused(self):
        t, _ = tree({"Android.bp": 'cc_defaults { name: "a", defaults: ["b"] }\n'
                                   'cc_defaults { name: "b", defaults: ["a"] }\n'
                                   'cc_library { name: "m", defaults: ["a"] }\n'}, ARM)
        with self.assertRaisesRegex(parser.BlueprintError, "cycle"):
            t.properties("m")


# Every kind of section, each adding a source named after it.
VARIANTS = """
cc_library {
    name: "m",
    srcs: ["all.c"],
    arch: {
        arm: { srcs: ["arm.c"], neon: { srcs: ["neon.c"] }, armv7_a_neon: { srcs: ["v7neon.c"] },
               shared: { srcs: ["arm_shared.c"] } },
        arm64: { srcs: ["arm64.c"], version_script: "arm64.map" },
        x86: { srcs: ["x86.c"] },
    },
    multilib: { lib32: { srcs: ["lib32.c"] }, lib64: { srcs: ["lib64.c"] } },
    target: {
        android: { srcs: ["android.c"], arch: { arm64: { srcs: ["android_arch_arm64.c"] } } },
        android_arm: { srcs: ["android_arm.c"] },
        bionic: { srcs: ["bionic.c"] },
        linux: { srcs: ["linux.c"] },
        linux_glibc: { srcs: ["glibc.c"] },
        host: { srcs: ["host.c"] },
        windows: { srcs: ["windows.c"] },
    },
    product_variables: {
        platform_sdk_version: { asflags: ["-DSDK=%d"] },
        malloc_not_svelte: { srcs: ["not_svelte.c"] },
        debuggable: { srcs: ["debuggable.c"] },
    },
    static: { srcs: ["static.c"], cflags: ["-DSTATIC"] },
    shared: { srcs: ["shared.c"] },
}
"""


class Variants(unittest.TestCase):
    def test_selection(self):
        # (configuration, variant, the sources, the assembler flags)
        cases = [
            (ARM, "shared", ["all.c", "arm.c", "v7neon.c", "neon.c", "lib32.c", "linux.c",
                             "bionic.c", "android.c", "android_arm.c", "not_svelte.c",
                             "shared.c", "arm_shared.c"], ["-DSDK=34"]),
            (ARM, "static", ["all.c", "arm.c", "v7neon.c", "neon.c", "lib32.c", "linux.c",
                             "bionic.c", "android.c", "android_arm.c", "not_svelte.c",
                             "static.c"], ["-DSDK=34"]),
            (ARM64, "static", ["all.c", "arm64.c", "lib64.c", "linux.c", "bionic.c",
                               "android.c", "android_arch_arm64.c", "static.c"], ["-DSDK=29"]),
        ]
        for config, variant, srcs, asflags in cases:
            with self.subTest(arch=config.arch, variant=variant):
                t, _ = tree({"Android.bp": VARIANTS}, config)
                p = t.properties("m", variant)
                self.assertEqual(p["srcs"], srcs)
                self.assertEqual(p["asflags"], asflags)
                self.assertEqual(p.get("cflags", []), ["-DSTATIC"] if variant == "static" else [])
                self.assertEqual(p.get("version_script"), "arm64.map" if config is ARM64 else None)
                for gone in ("arch", "multilib", "target", "product_variables", "static", "shared"):
                    self.assertNotIn(gone, p)

    def test_excludes(self):
        t, _ = tree({"Android.bp": """
cc_library {
    name: "m",
    whole_static_libs: ["jemalloc", "wrapper", "common"],
    static_libs: ["jemalloc", "dl"],
    shared_libs: ["liblog", "libc"],
    product_variables: {
        malloc_not_svelte: {
            whole_static_libs: ["scudo"],
            exclude_static_libs: ["jemalloc", "wrapper"],
        },
    },
    arch: { arm: { exclude_shared_libs: ["liblog"] } },
}
"""}, ARM)
        p = t.properties("m", "shared")
        self.assertEqual(p["whole_static_libs"], ["common", "scudo"])
        self.assertEqual(p["static_libs"], ["dl"])
        self.assertEqual(p["shared_libs"], ["libc"])

    def test_a_false_variable_selects_nothing(self):
        # 15's malloc switch: low memory takes jemalloc in place of scudo.
        text = """
cc_defaults {
    name: "allocator",
    whole_static_libs: ["libscudo"],
    cflags: ["-DUSE_SCUDO"],
    product_variables: {
        malloc_low_memory: {
            cflags: ["-UUSE_SCUDO"],
            whole_static_libs: ["libjemalloc5", "libc_jemalloc_wrapper"],
            exclude_static_libs: ["libscudo"],
        },
    },
}
cc_library { name: "libc", defaults: ["allocator"] }
"""
        # (the variable's value, the whole static libraries, the flags)
        cases = [
            (False, ["libscudo"], ["-DUSE_SCUDO"]),
            (None, ["libscudo"], ["-DUSE_SCUDO"]),
            (True, ["libjemalloc5", "libc_jemalloc_wrapper"], ["-DUSE_SCUDO", "-UUSE_SCUDO"]),
        ]
        for value, libs, cflags in cases:
            with self.subTest(malloc_low_memory=value):
                config = evaluator.Config("arm64", "armv8-a", "generic", [],
                                          {"platform_sdk_version": 35, "malloc_low_memory": value})
                t, _ = tree({"Android.bp": text}, config)
                p = t.properties("libc", "shared")
                self.assertEqual(p["whole_static_libs"], libs)
                self.assertEqual(p["cflags"], cflags)


# A module type of Soong's config variables, as 15's libsystemproperties
# takes its defaults.
SOONG_CONFIG = """
soong_config_module_type {
    name: "node_cc_defaults",
    module_type: "cc_defaults",
    config_namespace: "bionic",
    bool_variables: ["large_node", "other"],
    properties: ["cflags"],
}
node_cc_defaults {
    name: "node_defaults",
    cflags: ["-DALWAYS"],
    soong_config_variables: {
        large_node: { cflags: ["-DLARGE=1"] },
        other: { cflags: ["-DOTHER"], conditions_default: { cflags: ["-DNOT_OTHER"] } },
    },
}
cc_library_static { name: "props", defaults: ["node_defaults"], cflags: ["-DOWN"] }
"""


class SoongConfig(unittest.TestCase):
    def test_sections_by_the_variables_set(self):
        # (the variables set, the library's flags)
        cases = [
            ({}, ["-DALWAYS", "-DNOT_OTHER", "-DOWN"]),
            ({("bionic", "large_node"): True}, ["-DALWAYS", "-DLARGE=1", "-DNOT_OTHER", "-DOWN"]),
            ({("bionic", "other"): True}, ["-DALWAYS", "-DOTHER", "-DOWN"]),
            # Another namespace's variable of the same name is not this one.
            ({("ANDROID", "large_node"): True}, ["-DALWAYS", "-DNOT_OTHER", "-DOWN"]),
        ]
        for variables, cflags in cases:
            with self.subTest(variables):
                config = evaluator.Config("arm", "armv7-a-neon", "generic", ["neon"], {},
                                          variables)
                t, _ = tree({"Android.bp": SOONG_CONFIG}, config)
                self.assertEqual(t.find("node_defaults").type, "cc_defaults")
                self.assertEqual(t.properties("props", "static")["cflags"], cflags)

    def test_what_is_not_read_is_refused(self):
        for text, says in [
            (SOONG_CONFIG.replace("other: { cflags", "unknown: { cflags"),
             "unknown is no boolean variable of node_cc_defaults"),
            (SOONG_CONFIG.replace('properties: ["cflags"]',
                                  'value_variables: ["size"], properties: ["cflags"]'),
             "value_variables of a Soong config module type are not read here"),
        ]:
            with self.subTest(says):
                with self.assertRaisesRegex(parser.BlueprintError, says):
                    tree({"Android.bp": text}, ARM)


class Sources(unittest.TestCase):
    FILES = {
        "lib/Android.bp": """
filegroup { name: "group", srcs: ["grouped/*.c"], exclude_srcs: ["grouped/no.c"] }
genrule { name: "gen", out: ["gen.S", "gen.h"], cmd: "true" }
cc_library {
    name: "m",
    srcs: ["src/**/*.c", "top.S", ":group", ":gen"],
    exclude_srcs: ["src/skip/*.c", "src/a.c"],
}
""",
        "lib/src/a.c": "", "lib/src/b.c": "", "lib/src/deep/er/c.c": "",
        "lib/src/skip/d.c": "", "lib/src/e.h": "", "lib/top.S": "",
        "lib/grouped/yes.c": "", "lib/grouped/no.c": "", "lib/grouped/sub/not_matched.c": "",
    }

    def test_globs_filegroups_and_generated_files(self):
        t, _ = tree(self.FILES, ARM)
        m = t.find("m")
        p = t.properties(m, "shared")
        self.assertEqual(t.expand_sources(m, p["srcs"], p["exclude_srcs"]), [
            "lib/src/b.c", "lib/src/deep/er/c.c", "lib/top.S", "lib/grouped/yes.c",
            evaluator.Generated("gen", "gen.S"), evaluator.Generated("gen", "gen.h")])

    def test_a_missing_reference_is_named(self):
        t, _ = tree({"Android.bp": 'cc_library { name: "m", srcs: [":nothing"] }'}, ARM)
        m = t.find("m")
        with self.assertRaisesRegex(parser.BlueprintError, "no module nothing"):
            t.expand_sources(m, t.properties(m)["srcs"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
