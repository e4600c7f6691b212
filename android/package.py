#!/usr/bin/python3
"""The release package of the device programs (scripts/package):

    package.py [--out DIR]     builds both programs (toolchain.py) and writes
                               DIR/pl904-profile-VERSION.tar.gz (DIR by
                               default build/dist); prints its path last

VERSION is `git describe --always --dirty` of the checkout. Inside, under
pl904-profile-VERSION/:

  lib/ABI/libpl904-profile.so   each ABI's program, named and laid out as an
                                app's native libraries ship it (docs/android.md)
  README.md                     which program for which ABI, how to run it,
                                what it prints (docs/package-README.md)
  check-profile, profile.schema.json
                                the checker of captured lines and its schema
  NOTICE                        the licence text of every part linked into
                                the programs, from the source it was built
                                from, with its origin
  sbom.cdx.json                 the bill of materials, CycloneDX 1.6 JSON
  SHA256SUMS                    sha256sum's lines for every other file

What each program contains is read from its build, not listed here: the
link map names every input of its link (the archives and objects of the
toolchain, the program's own), and the compilers' dependency files every
header its own objects were compiled with. PARTS says what part each of
those is (libc++, BoringSSL, bionic's start files and headers, rapidjson,
...), what it was built from and where its licence text is; an input of no
known part fails the package.

The bill of materials names:
  - the two programs (SHA-256), each holding the parts it contains as its
    components (CycloneDX's assembly: "contains");
  - every input by its identity: each set of android/sources.tsv by
    repository and commit, each of its paths by git object id (as a
    Software Heritage identifier: swh:1:dir: a tree, swh:1:cnt: a blob);
    each Debian source package by name and version (purl, and for those the
    programs are built from the SHA-256 of the files apt fetched); the
    build's tools by their Debian package and version;
  - "built from": in "dependencies", a program depends on its parts and
    each part on the sources it was compiled from; in "formulation", one
    build workflow per program, its inputs the sources and its outputs the
    program, its tools the formula's components, and the test workflow with
    the test runtimes' and the app filter's inputs (scope "excluded": they
    are not in the programs).

The package is the same bytes from every directory and on every run for
the same commit and machine: the programs are (machinery.prefix_map_flags);
the bill of materials holds no time but the commit's and no path of the
machine, and is generated from the tables and the build's records; the tar
lists its members sorted, owned by 0/0 without names, with the commit's
time, and is compressed by gzip -n. Python 3 standard library only.
"""

import argparse
import datetime
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import uuid
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import fetch  # noqa: E402
import machinery  # noqa: E402
import release_builds  # noqa: E402
import toolchain  # noqa: E402
import wing  # noqa: E402

NAME = "pl904-profile"
PROGRAM = "libpl904-profile.so"
SBOM = "sbom.cdx.json"
DIST = wing.BUILD / "dist"
# The commands the build runs, whose Debian packages the bill of materials
# names as its tools (besides toolchain.TOOLS).
BUILD_COMMANDS = ("make", "/usr/bin/python3", "tar", "xz", "gzip")


class Part:
    """A part a device program contains.

    key         its name in the bill of materials' references
    name        its name for a reader
    source      where it was built from: "llvm" or "boringssl" (a Debian
                source package of toolchain.source_packages), "headers" (the
                manifest's set), or None for a Debian binary package's files
                (headers), named then by the package owning them
    licence     the path of its licence text in that source (or, for a
                Debian package's files, "copyright": the package's
                /usr/share/doc/PACKAGE/copyright)
    spdx        its licence as an SPDX expression, where its sources state one
    inputs      the link inputs it is, by file name (fnmatch patterns)
    headers     the toolchain directories (relative to it) whose headers are it
    """

    def __init__(self, key, name, source, licence, spdx=None, inputs=(), headers=(),
                 debian=None):
        self.key, self.name, self.source, self.licence = key, name, source, licence
        self.spdx, self.inputs, self.headers, self.debian = spdx, inputs, headers, debian


LLVM_LICENCE = "Apache-2.0 WITH LLVM-exception"
PARTS = (
    Part("boringssl", "BoringSSL's libcrypto", "boringssl", "LICENSE",
         inputs=("libcrypto.a",), headers=("boringssl/include",)),
    Part("libc++", "libc++", "llvm", "libcxx/LICENSE.TXT", LLVM_LICENCE,
         inputs=("libc++_static.a",), headers=("include/c++",)),
    Part("libc++abi", "libc++abi", "llvm", "libcxxabi/LICENSE.TXT", LLVM_LICENCE,
         inputs=("libc++abi.a",)),
    Part("libunwind", "libunwind", "llvm", "libunwind/LICENSE.TXT", LLVM_LICENCE,
         inputs=("libunwind.a",)),
    Part("compiler-rt", "compiler-rt's builtins", "llvm", "compiler-rt/LICENSE.TXT",
         LLVM_LICENCE, inputs=("libclang_rt.builtins-*-android.a",)),
    Part("bionic", "bionic's start files and C library headers", "headers",
         "bionic/libc/NOTICE",
         inputs=("crtbegin_dynamic.o", "crtend_android.o"), headers=("sysroot/usr/include",)),
    # Header-only or header parts, found by the Debian package owning them.
    Part("clang-headers", "clang's own headers", "llvm", "clang/LICENSE.TXT", LLVM_LICENCE,
         debian=wing.LLVM.headers_package),
    Part("rapidjson", "rapidjson", None, "copyright", "MIT", debian="rapidjson-dev"),
)
PART = {p.key: p for p in PARTS}


class PackageError(wing.WingError):
    pass


# ----------------------------------------------------------------------------
# The checkout and the machine


def git(*args):
    done = subprocess.run(["git", "-C", str(wing.REPO), *args], capture_output=True, text=True)
    if done.returncode != 0:
        raise PackageError(f"git {' '.join(args)} failed: {done.stderr.strip()}"
                           " (the package is made from a git checkout)")
    return done.stdout.strip()


def checkout():
    """(VERSION, the commit, its time in seconds since the epoch)."""
    return (git("describe", "--always", "--dirty"), git("rev-parse", "HEAD"),
            int(git("log", "-1", "--format=%ct", "HEAD")))


def distro():
    """The purl qualifier of the machine's Debian release (debian-12)."""
    fields = {}
    for line in Path("/etc/os-release").read_text().splitlines():
        key, _, value = line.partition("=")
        fields[key] = value.strip('"')
    return f"{fields.get('ID', 'debian')}-{fields.get('VERSION_ID', '')}"


def dpkg_fields(package):
    """{Version, Architecture, source:Package, source:Version} of an
    installed package."""
    keys = ("Version", "Architecture", "source:Package", "source:Version")
    done = subprocess.run(["dpkg-query", "-W", "-f=" + "\\t".join("${%s}" % k for k in keys),
                           package], capture_output=True, text=True)
    if done.returncode != 0 or not done.stdout:
        raise PackageError(f"the Debian package {package} is not installed")
    return dict(zip(keys, done.stdout.split("\t")))


def owners(paths):
    """{path: the Debian package owning it} for the paths dpkg knows (a path
    under /usr is also asked for without it: dpkg records /bin/tar)."""
    found = {}
    asked = {}
    for path in paths:
        asked[str(path)] = path
        if str(path).startswith("/usr/"):
            asked[str(path)[4:]] = path
    if not asked:
        return found
    done = subprocess.run(["dpkg-query", "-S", *sorted(asked)], capture_output=True, text=True)
    for line in done.stdout.splitlines():
        package, _, name = line.partition(": ")
        if name in asked and "," not in package:
            found.setdefault(asked[name], package.split(":")[0])
    return found


def purl_deb(package, version, arch):
    escaped = version.replace("%", "%25").replace(":", "%3A").replace("+", "%2B")
    return f"pkg:deb/debian/{package}@{escaped}?arch={arch}&distro={distro()}"


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


# ----------------------------------------------------------------------------
# What each program is made of


def link_inputs(map_file):
    """Every file the link map names as an input: archives (once, however
    many of their members) and objects, as written there."""
    seen = []
    for line in Path(map_file).read_text().splitlines():
        fields = line.split(None, 4)
        if len(fields) < 5:
            continue
        m = re.match(r"^(\S+?\.(?:a|o))(?:\([^)]*\))?:\(", fields[4])
        if m and m.group(1) not in seen:
            seen.append(m.group(1))
    return seen


def depfile_headers(build_dir):
    """Every file a compile of the build read, from the compilers'
    dependency files (CMakeFiles/*.dir/**/*.o.d), resolved."""
    found = set()
    for depfile in sorted(Path(build_dir, "CMakeFiles").glob("*.dir/**/*.o.d")):
        text = depfile.read_text().replace("\\\n", " ")
        _, _, deps = text.partition(": ")
        for word in re.findall(r"(?:\\.|\S)+", deps):
            path = Path(build_dir, word.replace("\\ ", " "))
            found.add(Path(os.path.realpath(path)))
    return found


def classify(abi):
    """{part key: [what of the program's build is it]} for the ABI's program:
    its link inputs and the headers its objects were compiled with; the
    program's own are left out. Raises on anything of no known part."""
    program = abi.program
    build_dir = program.parent
    tc = abi.toolchain.resolve()
    own = [wing.REPO / "src", wing.REPO / "android" / "include", build_dir.resolve()]
    found = {}

    def add(key, what):
        found.setdefault(key, []).append(what)

    unknown = []
    for name in link_inputs(str(program) + ".map"):
        path = Path(name) if os.path.isabs(name) else build_dir / name
        path = Path(os.path.realpath(path))
        if any(path.is_relative_to(o) for o in own):
            continue
        for part in PARTS:
            if path.is_relative_to(tc) and any(path.match(p) for p in part.inputs):
                add(part.key, path.name)
                break
        else:
            unknown.append(str(path))
    outside = []
    for path in sorted(depfile_headers(build_dir)):
        if any(path.is_relative_to(o) for o in own) or path.suffix in (".o", ".a"):
            continue
        for part in PARTS:
            if any(path.is_relative_to(tc / h) for h in part.headers):
                break
        else:
            outside.append(path)
            continue
        add(part.key, "headers")
    by_package = {p.debian: p for p in PARTS if p.debian}
    owner = owners(outside)
    for path in outside:
        part = by_package.get(owner.get(path))
        if part:
            add(part.key, "headers")
        else:
            unknown.append(f"{path} (Debian package: {owner.get(path, 'none')})")
    if unknown:
        raise PackageError(f"{abi.name}: the program's build has inputs of no known part "
                           "(android/package.py PARTS):\n  " + "\n  ".join(unknown))
    return {p.key: sorted(set(found[p.key])) for p in PARTS if p.key in found}


# ----------------------------------------------------------------------------
# The inputs


def unpacked_tree(package, version):
    """The tree of a Debian source package that scripts/fetch-source
    unpacked (its .unpacked stamp names PACKAGE=VERSION first)."""
    for stamp in sorted((wing.BUILD / "sources").glob("*/.unpacked")):
        if stamp.read_text().splitlines()[:1] == [f"{package}={version}"]:
            return stamp.parent
    raise PackageError(f"no unpacked tree of {package}={version} under {wing.BUILD / 'sources'}")


def dsc_files(package, version):
    """[(file name, SHA-256)] of a fetched source package: its .dsc, then the
    files it lists with their SHA-256 from it."""
    dsc = wing.BUILD / "sources" / "debian" / f"{package}_{version.split(':', 1)[-1]}.dsc"
    if not dsc.is_file():
        raise PackageError(f"{dsc} is missing (scripts/fetch-source fetches it)")
    files = [(dsc.name, sha256(dsc))]
    section = False
    for line in dsc.read_text().splitlines():
        if not line.startswith(" "):
            section = line.startswith("Checksums-Sha256:")
            continue
        fields = line.split()
        if section and len(fields) == 3:
            files.append((fields[2], fields[0]))
    return files


def test_packages():
    """[(package, version, what for)] of the Debian source packages the
    tests are built from: those of the runtime roots (their records in
    release_builds.py; a makefile release takes none) and qemu's, whose
    plugin header the performance guard's instruction count is built with
    (bench/guest.py)."""
    sys.path.insert(0, str(wing.REPO / "bench"))
    import guest
    used = {}
    for release in wing.RELEASES.values():
        for p in getattr(release_builds.BUILDS[release.name], "packages", ()):
            used.setdefault((p.package, p.version), []).append(release.tag)
    found = [(package, version, "Debian's source package of the Android runtimes the "
              f"programs are tested on ({', '.join(tags)})")
             for (package, version), tags in sorted(used.items())]
    return found + [(*guest.source_package(), "Debian's source package of qemu, whose "
                     "plugin header the tests' instruction count is built with")]


def set_uses():
    """{set of the manifest: what it is used for}: the headers set builds
    the programs; a release's set its runtime root; the rest feed the tests."""
    uses = {"headers": "the programs' C library headers, start files and stub libraries"}
    for release in wing.RELEASES.values():
        uses.setdefault(release.sources, f"the Android {release.name} runtime ({release.tag}) "
                        "the programs are tested on")
    return uses


# ----------------------------------------------------------------------------
# The bill of materials


def prop(name, value):
    return {"name": f"pl904:{name}", "value": str(value)}


def source_set_components(manifest):
    """The manifest's inputs: a component per set, repository and commit,
    with one file component per path."""
    uses = set_uses()
    groups = {}
    for row in manifest:
        groups.setdefault((row["set"], row["repository"], row["commit"]), []).append(row)
    components = []
    for (set_name, repository, commit), rows in groups.items():
        project = repository.split("://", 1)[-1].split("/", 1)[-1]
        ref = f"android-source:{set_name}:{project}@{commit}"
        scope = "required" if set_name == "headers" else "excluded"
        tags = sorted({r["ref"] for r in rows if r["ref"]})
        files = []
        for row in rows:
            kind = "dir" if row["kind"] == "tree" else "cnt"
            # A row of no path is the repository's whole tree.
            files.append({
                "type": "file", "bom-ref": f"{ref}:{row['path'] or '.'}",
                "name": row["path"] or ".",
                "version": commit, "scope": scope,
                "swhid": [f"swh:1:{kind}:{row['object']}"],
                "properties": [prop("git-object", f"{row['kind']} {row['object']}"),
                               prop("mirror-archive", f"{row['archive']}:{row['prefix']}")]})
        component = {
            "type": "library", "bom-ref": ref, "name": project, "version": commit,
            "scope": scope,
            "description": f"{repository} at {commit}: {uses.get(set_name, 'an input of the tests')}",
            "swhid": [f"swh:1:rev:{commit}"],
            "externalReferences": [{"type": "vcs", "url": repository}],
            "properties": [prop("set", set_name)] + [prop("tag", t) for t in tags],
            "components": files}
        components.append(component)
    return components


def debian_source_component(package, version, scope, description, files=None):
    component = {
        "type": "library", "bom-ref": f"debian-source:{package}@{version}", "name": package,
        "version": version, "scope": scope, "description": description,
        "purl": purl_deb(package, version, "source")}
    if files:
        component["components"] = [
            {"type": "file", "bom-ref": f"debian-source:{package}@{version}:{name}",
             "name": name, "scope": scope, "hashes": [{"alg": "SHA-256", "content": digest}]}
            for name, digest in files]
    return component


def tool_components():
    """The build's tools, by the Debian package owning each command."""
    commands = list(toolchain.TOOLS) + list(BUILD_COMMANDS)
    paths = {}
    for command in commands:
        found = shutil.which(command)
        if not found:
            raise PackageError(f"{command} is missing (scripts/setup installs it)")
        paths[command] = Path(os.path.realpath(found))
    owner = owners(paths.values())
    tools = {}
    for command in commands:
        package = owner.get(paths[command])
        if not package:
            raise PackageError(f"no Debian package owns {paths[command]} ({command})")
        tools.setdefault(package, []).append(command)
    components = []
    for package, used in sorted(tools.items()):
        f = dpkg_fields(package)
        components.append({
            "type": "application", "bom-ref": f"tool:{package}", "name": package,
            "version": f["Version"], "purl": purl_deb(package, f["Version"], f["Architecture"]),
            "properties": [prop("commands", " ".join(used)),
                           prop("debian-source", f"{f['source:Package']} {f['source:Version']}")]})
    return components


def licence_file(part, sources):
    """(the path of the part's licence text, where it is from)."""
    if part.debian and part.source is None:
        f = dpkg_fields(part.debian)
        return (Path("/usr/share/doc") / part.debian / "copyright",
                f"/usr/share/doc/{part.debian}/copyright of Debian's package {part.debian} "
                f"{f['Version']}")
    if part.source == "headers":
        rows = fetch.set_rows("headers", fetch.read_manifest())
        row = next((r for r in rows if part.licence == r["prefix"] + r["path"]), None)
        if not row:
            raise PackageError(f"{part.licence} is not a path of the headers set")
        return (fetch.fetch("headers") / part.licence,
                f"{row['path']} of {row['repository']} at {row['commit']} "
                f"(blob {row['object']})")
    package, version, tree = sources[part.source]
    return tree / part.licence, f"{part.licence} of Debian's source package {package} {version}"


def sbom(version, commit, when, programs, contents, sources, licences):
    """The bill of materials as a JSON text."""
    manifest = fetch.read_manifest()
    set_components = source_set_components(manifest)
    built_from = {"headers": [c["bom-ref"] for c in set_components
                              if c["bom-ref"].startswith("android-source:headers:")]}
    source_components = []
    for key, (package, pversion, _tree) in sources.items():
        ref = f"debian-source:{package}@{pversion}"
        built_from[key] = [ref]
        source_components.append(debian_source_component(
            package, pversion, "required", "Debian's source package the programs' "
            + ("LLVM runtimes are" if key == "llvm" else "BoringSSL is") + " built from",
            dsc_files(package, pversion)))
    for package, pversion, what in test_packages():
        source_components.append(debian_source_component(package, pversion, "excluded", what))
    dependencies = [{"ref": NAME, "dependsOn": [f"program:{abi}" for abi in programs]}]
    program_components = []
    for abi, path in programs.items():
        part_components = []
        for key, what in contents[abi].items():
            part = PART[key]
            ref = f"{abi}:{key}"
            c = {"type": "library", "bom-ref": ref, "name": part.name}
            if part.debian:
                f = dpkg_fields(part.debian)
                c["version"] = f["Version"]
                c["purl"] = purl_deb(part.debian, f["Version"], f["Architecture"])
            elif part.source == "headers":
                c["version"] = manifest_commit(manifest, "headers")
            else:
                c["version"] = sources[part.source][1]
            if part.spdx:
                c["licenses"] = [{"expression": part.spdx}]
            c["properties"] = [prop("linked-as", ", ".join(what)),
                               prop("licence-text", f"NOTICE: {licences[key][1]}")]
            part_components.append(c)
            dependencies.append({"ref": ref, "dependsOn": built_from.get(part.source, [])
                                 if part.source else []})
        dependencies.append({"ref": f"program:{abi}",
                             "dependsOn": [c["bom-ref"] for c in part_components]})
        abi_row = wing.abi(abi)
        program_components.append({
            "type": "application", "bom-ref": f"program:{abi}", "name": PROGRAM,
            "version": version,
            "description": f"pl904-profile for {abi}, Android API level {abi_row.api} and later",
            "hashes": [{"alg": "SHA-256", "content": sha256(path)}],
            "properties": [prop("path", f"lib/{abi}/{PROGRAM}"), prop("abi", abi),
                           prop("api-level", abi_row.api), prop("page-size", abi_row.page_size)],
            "components": part_components})
    for c in set_components + source_components:
        dependencies.append({"ref": c["bom-ref"], "dependsOn": []})
    tools = tool_components()
    required = [c["bom-ref"] for c in set_components + source_components
                if c["scope"] == "required"]
    excluded = [c["bom-ref"] for c in set_components + source_components
                if c["scope"] == "excluded"]
    tool_refs = [{"ref": t["bom-ref"]} for t in tools]
    workflows = [{
        "bom-ref": f"workflow:build:{abi}", "uid": f"build:{abi}",
        "name": f"bash scripts/build-android {abi}", "taskTypes": ["build"],
        "resourceReferences": tool_refs,
        "inputs": [{"resource": {"ref": r}} for r in required],
        "outputs": [{"resource": {"ref": f"program:{abi}"}}]} for abi in programs]
    workflows.append({
        "bom-ref": "workflow:test", "uid": "test", "name": "bash scripts/test",
        "description": "the whole test suite, the programs on each Android runtime among it",
        "taskTypes": ["test"], "resourceReferences": tool_refs,
        "inputs": [{"resource": {"ref": r}} for r in [f"program:{a}" for a in programs] + excluded]})
    when_text = datetime.datetime.fromtimestamp(when, datetime.timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%SZ")
    document = {
        "$schema": "http://cyclonedx.org/schema/bom-1.6.schema.json",
        "bomFormat": "CycloneDX", "specVersion": "1.6", "version": 1,
        "metadata": {
            "timestamp": when_text,
            "lifecycles": [{"phase": "build"}],
            "tools": {"components": [{"type": "application", "name": "android/package.py",
                                      "version": version}]},
            "component": {
                "type": "application", "bom-ref": NAME, "name": NAME, "version": version,
                "description": "pl904-profile's device programs, as an app ships them",
                "properties": [prop("commit", commit)]},
        },
        "components": program_components + set_components + source_components,
        "dependencies": dependencies,
        "formulation": [{"bom-ref": "formula", "components": tools, "workflows": workflows}],
    }
    text = json.dumps(document, indent=1, ensure_ascii=False)
    # The serial number names this content: the same package, the same one.
    serial = uuid.uuid5(uuid.NAMESPACE_URL, f"{NAME}:{hashlib.sha256(text.encode()).hexdigest()}")
    document = {"$schema": document.pop("$schema"), "bomFormat": document.pop("bomFormat"),
                "specVersion": document.pop("specVersion"), "serialNumber": f"urn:uuid:{serial}",
                **document}
    return json.dumps(document, indent=1, ensure_ascii=False) + "\n"


def manifest_commit(manifest, set_name):
    commits = sorted({r["commit"] for r in manifest if r["set"] == set_name})
    return commits[0] if len(commits) == 1 else " ".join(commits)


# ----------------------------------------------------------------------------
# The notice


def notice(version, programs, contents, licences):
    """The NOTICE text: which parts each program contains, then each part's
    licence text with its origin."""
    lines = [f"{NAME} {version}: the licences of what its programs contain", "",
             "Each program is linked statically; besides its own code it contains:", ""]
    holders = {}
    for abi in programs:
        for key in contents[abi]:
            holders.setdefault(key, []).append(f"lib/{abi}/{PROGRAM}")
    for part in PARTS:
        if part.key in holders:
            lines.append(f"  {part.name}: {', '.join(holders[part.key])}")
    lines += ["", "Below, each part's licence text, byte for byte as the source it was built "
              "from has it.", ""]
    for part in PARTS:
        if part.key not in holders:
            continue
        path, origin = licences[part.key]
        lines += ["=" * 78, f"{part.name}", f"From: {origin}", "=" * 78, ""]
        text = Path(path).read_text()
        lines.append(text.rstrip("\n"))
        lines.append("")
    return "\n".join(lines) + "\n"


# ----------------------------------------------------------------------------
# The package


def readme(version):
    """docs/package-README.md for VERSION, with the README's table of
    failure messages."""
    text = (wing.REPO / "docs" / "package-README.md").read_text()
    project = (wing.REPO / "README.md").read_text()
    m = re.search(r"^The failure messages:\n\n((?:\|.*\n)+)", project, re.M)
    if not m:
        raise PackageError("README.md has no table of failure messages")
    return text.replace("@VERSION@", version).replace("@FAILURES@", m.group(1).rstrip("\n"))


def write_tarball(files, top, when, out):
    """OUT: a gzip'd tar of FILES ({path in the package: (bytes, mode)})
    under TOP/, its members sorted (directories with their files), owned by
    0/0 with no names, at WHEN, compressed by gzip -n (no name, no time)."""
    names = set()
    for name in files:
        parent = Path(name).parent
        while str(parent) != ".":
            names.add(str(parent) + "/")
            parent = parent.parent
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name in sorted([""] + sorted(names) + sorted(files)):
            info = tarfile.TarInfo(f"{top}/{name}".rstrip("/"))
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            info.mtime = when
            if name == "" or name.endswith("/"):
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                tar.addfile(info)
            else:
                data, mode = files[name]
                info.size, info.mode = len(data), mode
                tar.addfile(info, io.BytesIO(data))
    out.parent.mkdir(parents=True, exist_ok=True)
    with tempfile.NamedTemporaryFile(dir=out.parent, prefix=".tmp-", delete=False) as tmp:
        done = subprocess.run(["gzip", "-n", "-9", "-c"], input=raw.getvalue(), stdout=tmp)
    if done.returncode != 0:
        os.unlink(tmp.name)
        raise PackageError("gzip failed")
    os.chmod(tmp.name, 0o644)
    os.replace(tmp.name, out)


def package(out_dir):
    version, commit, when = checkout()
    programs = {}
    for name, abi in wing.ABIS.items():
        programs[name] = toolchain.program(abi)
    contents = {name: classify(wing.abi(name)) for name in programs}
    sources = {}
    for key, (pkg, pversion) in toolchain.source_packages().items():
        sources[key] = (pkg, pversion, unpacked_tree(pkg, pversion))
    licences = {}
    for key in sorted({k for c in contents.values() for k in c}):
        path, origin = licence_file(PART[key], sources)
        if not path.is_file():
            raise PackageError(f"the licence of {PART[key].name} is missing: {path}")
        licences[key] = (path, origin)
    top = f"{NAME}-{version}"
    files = {f"lib/{abi}/{PROGRAM}": (Path(path).read_bytes(), 0o755)
             for abi, path in programs.items()}
    files["README.md"] = (readme(version).encode(), 0o644)
    files["check-profile"] = ((wing.REPO / "tools" / "check-profile").read_bytes(), 0o755)
    files["profile.schema.json"] = ((wing.REPO / "docs" / "profile.schema.json").read_bytes(),
                                    0o644)
    files["NOTICE"] = (notice(version, programs, contents, licences).encode(), 0o644)
    files[SBOM] = (sbom(version, commit, when, programs, contents, sources, licences).encode(),
                   0o644)
    sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n"
                   for name, (data, _mode) in sorted(files.items()))
    files["SHA256SUMS"] = (sums.encode(), 0o644)
    out = Path(out_dir) / f"{top}.tar.gz"
    write_tarball(files, top, when, out)
    return out


def main(argv):
    parser = argparse.ArgumentParser(prog="package.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", default=str(DIST))
    args = parser.parse_args(argv[1:])
    try:
        print(package(Path(args.out).resolve()))
    except wing.WingError as error:
        machinery.log("package", str(error))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
