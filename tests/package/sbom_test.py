#!/usr/bin/env python3
"""The package's bill of materials: valid CycloneDX by CycloneDX's own
validator (tools/validate-sbom, against CycloneDX's published JSON schema),
and complete: every input of android/sources.tsv by repository, commit and
object id, every Debian source package the build fetched by name and
version (and for those the programs are built from, the SHA-256 of each
file fetched), the toolchain's Debian packages, the programs by their
SHA-256; every reference in it names a component of it.

    sbom_test.py PACKAGE
"""

import glob
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from package_files import REPO, Package, package, wing  # noqa: E402

PACKAGE = None
VALIDATOR = os.path.join(REPO, "tools", "validate-sbom")


def walk(components):
    for c in components:
        yield c
        yield from walk(c.get("components", []))


def dsc_fields(path):
    fields = {}
    with open(path, encoding="utf-8") as stream:
        for line in stream:
            key, sep, value = line.partition(":")
            if sep and not line.startswith(" ") and key in ("Source", "Version"):
                fields[key] = value.strip()
    return fields


class Sbom(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.text = PACKAGE.text("sbom.cdx.json")
        cls.bom = json.loads(cls.text)
        cls.components = list(walk(cls.bom["components"]))
        cls.by_ref = {c["bom-ref"]: c for c in cls.components}

    def validate(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".json") as stream:
            stream.write(text)
            stream.flush()
            done = subprocess.run([VALIDATOR, stream.name], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr

    def test_valid_cyclonedx_by_its_schema(self):
        status, out = self.validate(self.text)
        self.assertEqual(status, 0, out)
        self.assertTrue(out.endswith(": valid CycloneDX 1.6\n"), out)
        # The validator is no formality: a member the schema lacks, or a
        # value outside it, is refused.
        for name, change in (("unknown member", lambda b: b["components"][0].update(built="x")),
                             ("bad hash", lambda b: b["components"][0]["hashes"][0].update(
                                 content="123")),
                             ("bad type", lambda b: b["components"][0].update(type="program"))):
            with self.subTest(name):
                bom = json.loads(self.text)
                change(bom)
                status, out = self.validate(json.dumps(bom))
                self.assertEqual(status, 1, out)
                self.assertIn(": invalid: ", out)

    def test_every_manifest_input_by_repository_commit_and_object(self):
        for row in package.fetch.read_manifest():
            with self.subTest(set=row["set"], path=row["path"], commit=row["commit"][:12]):
                kind = "dir" if row["kind"] == "tree" else "cnt"
                matches = [c for c in self.bom["components"]
                           if c.get("version") == row["commit"]
                           and {"type": "vcs", "url": row["repository"]} in
                           c.get("externalReferences", [])
                           and {"name": "pl904:set", "value": row["set"]} in c["properties"]
                           for f in c.get("components", [])
                           if f["name"] == (row["path"] or ".")
                           and f["swhid"] == [f"swh:1:{kind}:{row['object']}"]]
                self.assertEqual(len(matches), 1)
                self.assertEqual(matches[0]["swhid"], [f"swh:1:rev:{row['commit']}"])

    def test_every_fetched_debian_source_package(self):
        fetched = sorted(glob.glob(os.path.join(wing.BUILD, "sources", "debian", "*.dsc")))
        self.assertTrue(fetched, "the build fetched no Debian source package")
        built_from = {name: version
                      for name, version in package.toolchain.source_packages().values()}
        for dsc in fetched:
            fields = dsc_fields(dsc)
            with self.subTest(f"{fields['Source']}={fields['Version']}"):
                ref = f"debian-source:{fields['Source']}@{fields['Version']}"
                self.assertTrue(ref in self.by_ref, f"{dsc} was fetched; the SBOM does not name "
                                "it (a new input of the build, android/package.py, or an earlier "
                                "build's, in build/sources/debian)")
                component = self.by_ref[ref]
                self.assertEqual((component["name"], component["version"]),
                                 (fields["Source"], fields["Version"]))
                self.assertTrue(component["purl"].startswith(
                    f"pkg:deb/debian/{fields['Source']}@"))
                if built_from.get(fields["Source"]) == fields["Version"]:
                    self.assertEqual(component["scope"], "required")
                    files = {f["name"]: f["hashes"][0]["content"] for f in component["components"]}
                    self.assertIn(os.path.basename(dsc), files)
                    for name, digest in files.items():
                        with open(os.path.join(os.path.dirname(dsc), name), "rb") as stream:
                            self.assertEqual(hashlib.sha256(stream.read()).hexdigest(), digest,
                                             name)
                else:
                    self.assertEqual(component["scope"], "excluded")

    def test_the_toolchains_packages_by_version(self):
        tools = {c["name"]: c for c in self.bom["formulation"][0]["components"]}
        for package_name in (*wing.LLVM.packages, "cmake", "ninja-build", "git"):
            with self.subTest(package_name):
                version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package_name],
                                         capture_output=True, text=True, check=True).stdout
                self.assertEqual(tools[package_name]["version"], version)
        parts = {c["bom-ref"]: c for c in self.components if ":" in c["bom-ref"]}
        for name in wing.ABIS:
            with self.subTest(name):
                rapidjson = parts[f"{name}:rapidjson"]
                version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "rapidjson-dev"],
                                         capture_output=True, text=True, check=True).stdout
                self.assertEqual(rapidjson["version"], version)
                boringssl = subprocess.run(
                    ["dpkg-query", "-W", "-f=${source:Version}", "android-libboringssl-dev"],
                    capture_output=True, text=True, check=True).stdout
                self.assertEqual(parts[f"{name}:boringssl"]["version"], boringssl)

    def test_the_programs_by_their_digest_and_what_they_contain(self):
        for name in wing.ABIS:
            with self.subTest(name):
                program = self.by_ref[f"program:{name}"]
                data = PACKAGE.files[f"lib/{name}/libpl904-profile.so"]
                self.assertEqual(program["hashes"],
                                 [{"alg": "SHA-256", "content": hashlib.sha256(data).hexdigest()}])
                contained = {c["bom-ref"] for c in program["components"]}
                for part in ("boringssl", "libc++", "libc++abi", "libunwind", "bionic"):
                    self.assertIn(f"{name}:{part}", contained)
                # Built from: the program's workflow takes the headers set
                # and the Debian sources of its parts.
                workflow = next(w for w in self.bom["formulation"][0]["workflows"]
                                if w["bom-ref"] == f"workflow:build:{name}")
                self.assertEqual(workflow["outputs"], [{"resource": {"ref": f"program:{name}"}}])
                inputs = {i["resource"]["ref"] for i in workflow["inputs"]}
                for dep in self.bom["dependencies"]:
                    if dep["ref"] in contained:
                        self.assertLessEqual(set(dep["dependsOn"]), inputs, dep["ref"])

    def test_every_reference_names_a_component(self):
        refs = [c["bom-ref"] for c in self.components]
        refs += [self.bom["metadata"]["component"]["bom-ref"]]
        formula = self.bom["formulation"][0]
        refs += [c["bom-ref"] for c in formula["components"]]
        self.assertEqual(len(refs), len(set(refs)), "a bom-ref is used twice")
        named = []
        for dep in self.bom["dependencies"]:
            named += [dep["ref"]] + dep["dependsOn"]
        for workflow in formula["workflows"]:
            for key in ("inputs", "outputs"):
                named += [i["resource"]["ref"] for i in workflow.get(key, [])]
            named += [r["ref"] for r in workflow["resourceReferences"]]
        self.assertEqual(sorted(set(named) - set(refs)), [])
        # Every component in the dependency graph.
        self.assertEqual(sorted({c["bom-ref"] for c in self.bom["components"]}
                                - {d["ref"] for d in self.bom["dependencies"]}), [])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(f"usage: {sys.argv[0]} PACKAGE")
    PACKAGE = Package(sys.argv.pop(1))
    unittest.main(verbosity=2)
