#!/usr/bin/python3
"""Debian's binary packages of any architecture and suite, through apt with
a state of its own: the machine's Debian sources (those signed by
debian-archive-keyring, as scripts/fetch-source takes them) written as a
private source list for the wanted architecture, with private lists, cache
and an empty dpkg status. apt checks every file against the signed index;
nothing of the machine's apt configuration or its dpkg database changes.

    debian.py show ARCH SUITE PACKAGE      the package's record in the index
                                           (SUITE "machine": the machine's own)

Used by android/vm.py for the test VMs' kernels (linux-image-* of another
architecture, of the machine's release or of the next) and their tools.
Python 3 standard library only.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import machinery  # noqa: E402
import wing  # noqa: E402

KEYRING = "debian-archive-keyring"
MACHINE = "machine"


def machine_sources():
    """[(uri, [suites], [components], signed_by)] of the machine's Debian
    sources: the deb822 files under /etc/apt/sources.list.d and the lines of
    /etc/apt/sources.list that name Debian's keyring."""
    found = []
    parts = Path("/etc/apt/sources.list.d")
    for path in sorted(parts.glob("*.sources")) if parts.is_dir() else []:
        text = path.read_text(errors="replace")
        if KEYRING not in text:
            continue
        for stanza in re.split(r"\n\s*\n", text):
            fields = {}
            for line in stanza.splitlines():
                match = re.match(r"^([A-Za-z-]+):\s*(.*)$", line)
                if match:
                    fields[match.group(1).lower()] = match.group(2).strip()
            if "deb" not in fields.get("types", "").split() or KEYRING not in fields.get(
                    "signed-by", ""):
                continue
            for uri in fields.get("uris", "").split():
                found.append((uri, fields.get("suites", "").split(),
                              fields.get("components", "").split(), fields["signed-by"]))
    listing = Path("/etc/apt/sources.list")
    if listing.is_file():
        for line in listing.read_text(errors="replace").splitlines():
            match = re.match(r"^deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s+(.*)$", line.strip())
            if not match or KEYRING not in (match.group(1) or ""):
                continue
            signed = re.search(r"signed-by=(\S+?)\]?(\s|$)", match.group(1))
            found.append((match.group(2), [match.group(3)], match.group(4).split(),
                          signed.group(1) if signed else
                          "/usr/share/keyrings/debian-archive-keyring.gpg"))
    if not found:
        raise wing.WingError("no Debian source signed by debian-archive-keyring in "
                             "/etc/apt/sources.list(.d)")
    return found


def source_lines(arch, suite):
    """The private source list: the machine's Debian sources for ARCH; for
    another SUITE, that suite alone from the main archive (the source whose
    suites hold a release's bare code name)."""
    lines = []
    for uri, suites, components, signed_by in machine_sources():
        if suite == MACHINE:
            wanted = suites
        elif any("-" not in s and "/" not in s for s in suites):
            wanted = [suite]
        else:
            continue
        for name in wanted:
            lines.append(f"deb [arch={arch} signed-by={signed_by}] {uri} {name} "
                         f"{' '.join(components)}")
    if not lines:
        raise wing.WingError(f"no Debian source serves {suite}")
    return sorted(set(lines))


class Apt:
    """apt for one architecture and suite, its state in
    build/vm/apt/ARCH-SUITE. update() once before the first question."""

    def __init__(self, arch, suite=MACHINE):
        self.arch = arch
        self.suite = suite
        self.dir = wing.BUILD / "vm" / "apt" / f"{arch}-{suite}"
        self.log = self.dir / "apt.log"
        self.updated = False

    def options(self):
        d = self.dir
        options = ["-o", f"Dir::Etc::SourceList={d}/sources.list",
                   "-o", f"Dir::Etc::SourceParts={d}/parts",
                   "-o", f"Dir::Etc::Preferences={d}/preferences",
                   "-o", f"Dir::Etc::PreferencesParts={d}/parts",
                   "-o", f"Dir::State={d}/state", "-o", f"Dir::State::Lists={d}/lists",
                   "-o", f"Dir::State::status={d}/status",
                   "-o", f"Dir::Cache={d}/cache", "-o", f"Dir::Cache::archives={d}/archives",
                   "-o", f"APT::Architecture={self.arch}",
                   "-o", f"APT::Architectures={self.arch}",
                   "-o", "APT::Install-Recommends=false", "-q"]
        # As root, apt hands downloads to its own user, who cannot write here.
        if os.geteuid() == 0:
            options += ["-o", "APT::Sandbox::User=root"]
        return options

    def update(self):
        if self.updated:
            return
        for sub in ("parts", "state", "lists/partial", "cache", "archives/partial"):
            (self.dir / sub).mkdir(parents=True, exist_ok=True)
        (self.dir / "sources.list").write_text(
            "\n".join(source_lines(self.arch, self.suite)) + "\n")
        (self.dir / "preferences").write_text("")
        (self.dir / "status").write_text("")
        machinery.run(["apt-get", *self.options(), "update"], log_file=self.log)
        self.updated = True

    def show(self, package):
        """{field: value} of the candidate version's record."""
        self.update()
        done = subprocess.run(["apt-cache", *self.options(), "show", "--no-all-versions",
                               package], capture_output=True, text=True)
        if done.returncode != 0 or not done.stdout.strip():
            raise wing.WingError(f"{package} ({self.arch}, {self.suite}) is not in the index: "
                                 f"{done.stderr.strip()}")
        record = {}
        key = None
        for line in done.stdout.splitlines():
            if line.startswith(" ") and key:
                record[key] += "\n" + line.strip()
            elif ":" in line:
                key, value = line.split(":", 1)
                record[key] = value.strip()
        return record

    def download(self, packages, with_dependencies=False):
        """The .deb files of PACKAGES (NAME or NAME=VERSION), and with
        WITH_DEPENDENCIES of everything they depend on as apt resolves it
        against an empty system; [(package, version, path)]."""
        self.update()
        archives = self.dir / "archives"
        for old in archives.glob("*.deb"):
            old.unlink()
        if with_dependencies:
            machinery.run(["apt-get", *self.options(), "-y", "--download-only", "install", *packages],
                     log_file=self.log)
        else:
            machinery.run(["apt-get", *self.options(), "download", *packages], log_file=self.log,
                     cwd=archives)
        found = []
        for deb in sorted(archives.glob("*.deb")):
            fields = deb_fields(deb)
            found.append((fields["Package"], fields["Version"], deb))
        if not found:
            raise wing.WingError(f"apt downloaded none of {' '.join(packages)}")
        return found


def deb_fields(deb):
    """The control fields of a .deb (dpkg-deb --field)."""
    done = subprocess.run(["dpkg-deb", "--field", str(deb), "Package", "Version"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise wing.WingError(f"{deb} is no package: {done.stderr.strip()}")
    return dict(line.split(": ", 1) for line in done.stdout.splitlines() if ": " in line)


def unpack(deb, dest):
    """The package's files under DEST (dpkg-deb -x: no maintainer scripts)."""
    machinery.run(["dpkg-deb", "-x", str(deb), str(dest)])


def data_members(deb):
    """An open tar stream of the package's files (its data archive)."""
    return subprocess.Popen(["dpkg-deb", "--fsys-tarfile", str(deb)], stdout=subprocess.PIPE)


def require():
    machinery.require_tools(["apt-get", "apt-cache", "dpkg-deb"])
    if not shutil.which("gpgv"):
        raise wing.WingError("gpgv is missing: apt cannot check the signed indexes")


def main(argv):
    try:
        if len(argv) == 5 and argv[1] == "show":
            for key, value in Apt(argv[2], argv[3]).show(argv[4]).items():
                print(f"{key}: {value}")
            return 0
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    except wing.WingError as error:
        machinery.log("debian", str(error))
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
