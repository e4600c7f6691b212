#!/usr/bin/python3
"""The end-to-end suite on real ARM Linux kernels: Debian's kernels of
android/kernels.tsv booted under qemu-system, each with an Android
release's runtime root as /system, the device program run natively by the
kernel, and the end-to-end harness (tests/e2e, cross-built) running each
case beside it, as CTest runs the cases on the host.

    vm.py boots                      the matrix: KERNEL COPY KIND [FILTERS], one per line
    vm.py prepare                    fetch every kernel and make every userland (cached)
    vm.py kernel KERNEL              fetch the kernel (cached); print its directory
    vm.py test KERNEL COPY           the boot's cases, as CTest runs them (vm-KERNEL.COPY)
    vm.py run KERNEL COPY [OPTIONS]  chosen cases (--filter=GTEST_FILTER, --app-filter=RELEASE)
    vm.py exec KERNEL COPY -- COMMAND...
                                     one command in the VM; its output and status
    vm.py shell KERNEL COPY          an interactive shell on the VM's serial line
    vm.py pending KERNEL COPY        why a boot of the matrix cannot run yet (exit 77)

What a boot is made of, each part cached under build/vm/ with a stamp:

- the kernel: the image package that the kernel's meta-package names at
  fetch time (Debian keeps only the current kernel of each suite; the
  version is printed and kept in the stamp), fetched through apt with a
  private state (android/debian.py), its Image and the modules the harness
  needs that it does not build in (FUSE, loop devices, XFS, and what they
  depend on);
- the userland: Debian's own programs of the kernel's architecture that
  the harness runs (bash, setpriv, unshare, mount, mkfs.xfs, sha256sum and
  the rest of coreutils), the libraries they need and the harness's C
  library, through the same apt;
- the harness of the kernel's ARM cross build (e2e_tests, the spawn helper,
  the VM's init and the app filter launcher of tests/vm), with the
  profile's schema;
- the root of the copy: the release's runtime root for the copy's ABI as
  /system, /dev/__properties__ and /linkerconfig; on a kernel that runs
  both ABIs, the other ABI's libraries and linker of the same release
  beside them (as on a 64-bit phone), and that ABI's program for the
  comparison of both (SameBytes.*); the device program and the linker's
  output before the mend; the app filter policies the boot runs under;
- the plan: what the VM's init does (tests/vm/init.c).

The initramfs is these gzip archives end to end. The VM's console carries
the results back; the outcome lines the harness recorded are checked here
with tools/check-profile, and a case fails when one of its lines fails.
Python 3 standard library only (and python3-jsonschema for
tools/check-profile).
"""

import argparse
import base64
import contextlib
import functools
import gzip
import importlib.machinery
import importlib.util
import io
import lzma
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import warnings
import zlib
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debian  # noqa: E402
import elf  # noqa: E402
import machinery  # noqa: E402
import seccomp  # noqa: E402
import wing  # noqa: E402

VM = wing.BUILD / "vm"
REPO = wing.REPO

# What the harness needs of a kernel beyond what every one of the table
# builds in: FUSE (its served file), loop devices and XFS (its directory of
# inode numbers of 2^32 and more), and the CRC32C code XFS's libcrc32c asks
# the crypto layer for (a soft dependency, which only modprobe would load).
# Those a kernel builds in are skipped; what a module depends on follows.
MODULES = ("fuse", "loop", "crc32c_generic", "xfs")

# The Debian packages of the VM's userland, and their programs it keeps:
# those the harness runs (tests/e2e: bash, setpriv, unshare, mount,
# mkfs.xfs, sha256sum), and coreutils whole and grep, for a look around.
USERLAND_PACKAGES = ("bash", "coreutils", "util-linux", "mount", "xfsprogs", "grep", "libc6")
USERLAND_PROGRAMS = ("usr/bin/bash", "usr/bin/setpriv", "usr/bin/unshare", "usr/bin/mount",
                     "usr/bin/umount", "usr/sbin/mkfs.xfs", "usr/sbin/losetup", "usr/bin/grep")
USERLAND_WHOLE = ("coreutils",)

# The short set every other pair of the matrix runs: a success on a full
# and on an empty work directory, and a failure.
SHORT_CASES = ("Inventory.FileTypesLinkFlagsAndDigests",
               "ProfileText.WholeProfileOfAnEmptyWorkDirectory",
               "WorkDirectory.MissingDirectoryIsUnavailable")

def app_filter_cases():
    """The cases each app filter is in force for: the cases that matter
    (tests/e2e/key_cases.txt: a success with every kind of entry, each
    failure message) and every launch context of docs/android.md (an app's
    among them), as a GoogleTest filter."""
    lines = (REPO / "tests" / "e2e" / "key_cases.txt").read_text().splitlines()
    return ":".join([line.strip() for line in lines if line.strip() and not line.startswith("#")]
                    + ["Table/LaunchContexts.*"])


# Device nodes of the VM's /dev (the archive's own: devtmpfs is never
# mounted over the root's /dev, which holds the release's property area).
# /dev/null is writable by every user, as on a phone: Android 10's C
# library opens it at start-up and aborts when it cannot.
DEVICES = [("console", 5, 1, stat.S_IFCHR | 0o600), ("null", 1, 3, stat.S_IFCHR | 0o666),
           ("zero", 1, 5, stat.S_IFCHR | 0o666), ("full", 1, 7, stat.S_IFCHR | 0o666),
           ("random", 1, 8, stat.S_IFCHR | 0o666), ("urandom", 1, 9, stat.S_IFCHR | 0o666),
           ("kmsg", 1, 11, stat.S_IFCHR | 0o644), ("tty", 5, 0, stat.S_IFCHR | 0o666),
           ("ttyAMA0", 204, 64, stat.S_IFCHR | 0o620), ("fuse", 10, 229, stat.S_IFCHR | 0o666),
           ("loop-control", 10, 237, stat.S_IFCHR | 0o660)]
DEVICES += [(f"loop{n}", 7, n, stat.S_IFBLK | 0o660) for n in range(16)]

SKIP = 77  # CTest's SKIP_RETURN_CODE for a boot that cannot run yet


def tool(name):
    machinery.require_tools([name])
    return name


# ----------------------------------------------------------------------------
# The matrix


class Boot:
    """One boot of the matrix: a kernel, a runtime copy, the full suite or
    the short set, and the releases whose app filter it runs cases under."""

    def __init__(self, kernel, release, abi, kind, filters):
        self.kernel = kernel
        self.release = release
        self.abi = abi
        self.kind = kind
        self.filters = filters

    @property
    def copy(self):
        return self.release.copy_name(self.abi.name)

    @property
    def name(self):
        return f"vm-{self.kernel.name}.{self.copy}"


def pending_copy(kernel, abi):
    """The copy a kernel's ABI would run first, named as the table would."""
    return "android" + kernel.first_release.replace(".", "") + wing.ABIS[abi].copy_suffix


def boots():
    """(boots, pending): every boot of the matrix, and (kernel, copy name,
    reason) for each ABI of a kernel that no release of the table runs on.

    On each kernel and for each ABI it runs: the full suite on the oldest
    and on the newest release that runs there, the short set on every
    other. Each app filter of android/seccomp.py (8.1 to 15) of a release
    that runs on the kernel is in force on the boot of the oldest release
    of the table not older than it, or else the newest (its own release's
    C library where the table has its root)."""
    found, pending = [], []
    for kernel in wing.KERNELS.values():
        for abi_name in kernel.abis:
            abi = wing.ABIS[abi_name]
            releases = sorted((r for r in wing.RELEASES.values()
                               if abi_name in r.abis and kernel.runs(r.name, abi_name)),
                              key=lambda r: wing.release_key(r.name))
            if not releases:
                newest = max((r.name for r in wing.RELEASES.values()), key=wing.release_key)
                pending.append((kernel, pending_copy(kernel, abi_name),
                                f"no release of android/releases.tsv runs on {kernel.name} "
                                f"({kernel.page_size // 1024} KB pages: Android "
                                f"{kernel.first_release} and later, android/kernels.tsv); the "
                                f"newest release there is {newest}"))
                continue
            filters = {r.name: [] for r in releases}
            for name in seccomp.RELEASES:
                if wing.release_key(name) < wing.release_key(kernel.first_release):
                    continue
                later = [r for r in releases
                         if wing.release_key(r.name) >= wing.release_key(name)]
                filters[(later[0] if later else releases[-1]).name].append(name)
            for release in releases:
                kind = "full" if release in (releases[0], releases[-1]) else "short"
                found.append(Boot(kernel, release, abi, kind, filters[release.name]))
    return found, pending


def find_boot(kernel_name, copy):
    kernel = wing.kernel(kernel_name)
    for boot in boots()[0]:
        if boot.kernel is kernel and boot.copy == copy:
            return boot
    for name, release, abi in wing.runtimes():
        if name == copy:
            if not kernel.runs(release.name, abi.name):
                raise wing.WingError(f"{copy} does not run on {kernel.name} "
                                     f"(android/kernels.tsv: {' '.join(kernel.abis)}, from "
                                     f"Android {kernel.first_release})")
    raise wing.WingError(f"no boot {copy} on {kernel.name} in the matrix "
                         f"(vm.py boots lists them)")


# ----------------------------------------------------------------------------
# The kernel


def module_name(path):
    return re.sub(r"\.ko(\.xz|\.zst|\.gz)?$", "", os.path.basename(path)).replace("-", "_")


def module_bytes(name, data):
    if name.endswith(".xz"):
        return lzma.decompress(data)
    if name.endswith(".gz"):
        return gzip.decompress(data)
    if name.endswith(".zst"):
        raise wing.WingError(f"{name}: zstd-compressed modules are not read here")
    return data


def module_depends(data):
    match = re.search(rb"(?:^|\0)depends=([^\0]*)\0", data)
    return [d.replace("-", "_") for d in match.group(1).decode().split(",") if d] if match else []


def fetch_kernel(kernel):
    """The kernel's directory: Image, modules/NAME.ko and modules/order (the
    modules to load, dependencies first), and the stamp's facts (the image
    package and version, the kernel's release)."""
    directory = VM / "kernel" / kernel.name
    with machinery.Stamp(directory) as stamp:
        values = {"arch": kernel.arch, "suite": kernel.suite, "package": kernel.package,
                  "modules": " ".join(MODULES)}
        if stamp.current(values) and (directory / "Image").is_file():
            return directory, stamp.recorded_facts()
        debian.require()
        apt = debian.Apt(kernel.arch, kernel.suite)
        meta = apt.show(kernel.package)
        depends = re.match(r"\s*([^\s,(|]+)(?:\s*\(=\s*([^)\s]+)\))?", meta.get("Depends", ""))
        if not depends:
            raise wing.WingError(f"{kernel.package} names no image package")
        image = depends.group(1) + (f"={depends.group(2)}" if depends.group(2) else "")
        machinery.log("vm", f"{kernel.name}: {kernel.package} {meta['Version']} ({kernel.suite}, "
                       f"{kernel.arch}) names {image}; fetching it")
        [(package, version, deb)] = apt.download([image])
        if directory.exists():
            shutil.rmtree(directory)
        (directory / "modules").mkdir(parents=True)

        def members(want):
            """One pass over the package's files: {member name: bytes} of
            those WANT(name) takes, and the names of every module."""
            taken, modules = {}, {}
            process = debian.data_members(deb)
            with tarfile.open(fileobj=process.stdout, mode="r|") as archive:
                for member in archive:
                    if not member.isfile():
                        continue
                    if re.search(r"/modules/[^/]+/kernel/.*\.ko(\.xz|\.gz|\.zst)?$", member.name):
                        modules[module_name(member.name)] = member.name
                    if want(member.name):
                        taken[member.name] = archive.extractfile(member).read()
            if process.wait() != 0:
                raise wing.WingError(f"{deb}: dpkg-deb --fsys-tarfile failed")
            return taken, modules

        found, listing = members(
            lambda name: re.search(r"/boot/vmlinuz-|/modules/[^/]+/modules\.builtin$", name))
        images = [n for n in found if "/boot/vmlinuz-" in n]
        builtins = [n for n in found if n.endswith("modules.builtin")]
        if len(images) != 1 or len(builtins) != 1:
            raise wing.WingError(f"{deb}: no one kernel image and modules.builtin")
        (directory / "Image").write_bytes(found[images[0]])
        release = images[0].split("/boot/vmlinuz-", 1)[1]
        built_in = {module_name(line) for line in found[builtins[0]].decode().split()}
        # The wanted modules and what they depend on, read pass by pass.
        loaded, order, pending = {}, [], [m for m in MODULES if m not in built_in]
        while pending:
            missing = [m for m in pending if m not in listing]
            if missing:
                raise wing.WingError(f"{deb} holds no module {', '.join(missing)}")
            paths = {listing[m]: m for m in pending}
            data, _ = members(lambda name: name in paths)
            pending = []
            for path, blob in data.items():
                loaded[paths[path]] = module_bytes(path, blob)
                for dependency in module_depends(loaded[paths[path]]):
                    if dependency not in built_in and dependency not in loaded and \
                            dependency not in pending:
                        pending.append(dependency)

        def place(name, seen=()):
            for dependency in module_depends(loaded[name]):
                if dependency in loaded and dependency not in order and dependency not in seen:
                    place(dependency, seen + (name,))
            if name not in order:
                order.append(name)

        # In MODULES's order (a soft dependency before what needs it).
        for name in [m for m in MODULES if m in loaded] + sorted(loaded):
            place(name)
        for name in order:
            (directory / "modules" / f"{name}.ko").write_bytes(loaded[name])
        (directory / "modules" / "order").write_text("".join(f"{n}\n" for n in order))
        deb.unlink()
        stamp.fact("image", f"{package}={version}")
        stamp.fact("release", release)
        stamp.fact("built_in", " ".join(m for m in MODULES if m in built_in))
        stamp.done()
        machinery.log("vm", f"{kernel.name}: {package} {version}, Linux {release}; modules "
                       f"{' '.join(order) or 'none'}")
        return directory, stamp.recorded_facts()


# ----------------------------------------------------------------------------
# The userland


def merged(path):
    """A package's path as a merged /usr lays it out (bookworm's packages
    still ship /bin, /sbin and /lib)."""
    for top in ("bin/", "sbin/", "lib/"):
        if path.startswith(top):
            return "usr/" + path
    return path


def userland(arch):
    """build/vm/userland/ARCH: the programs of USERLAND_PROGRAMS and of the
    packages of USERLAND_WHOLE, every library of libc6, and the libraries
    they need (a merged /usr, /bin, /sbin and /lib links to it)."""
    directory = VM / "userland" / arch
    with machinery.Stamp(directory) as stamp:
        values = {"packages": " ".join(USERLAND_PACKAGES),
                  "programs": " ".join(USERLAND_PROGRAMS), "whole": " ".join(USERLAND_WHOLE)}
        if stamp.current(values) and (directory / "usr").is_dir():
            return directory
        debian.require()
        apt = debian.Apt(arch)
        downloaded = apt.download(list(USERLAND_PACKAGES), with_dependencies=True)
        staging = Path(tempfile.mkdtemp(prefix=f"userland-{arch}.", dir=VM))
        try:
            keep = set()
            for package, version, deb in downloaded:
                target = staging / package
                debian.unpack(deb, target)
                stamp.fact(package, version)
                for path in sorted(target.rglob("*")):
                    rel = merged(str(path.relative_to(target)))
                    destination = staging / "tree" / rel
                    if path.is_dir() and not path.is_symlink():
                        continue
                    destination.parent.mkdir(parents=True, exist_ok=True)
                    if destination.exists() or destination.is_symlink():
                        destination.unlink()
                    if path.is_symlink():
                        link = os.readlink(path)
                        destination.symlink_to(link)
                    else:
                        shutil.copy2(path, destination)
                    if package in USERLAND_WHOLE and re.match(r"usr/s?bin/", rel):
                        keep.add(rel)
                    if package == "libc6" and re.match(r"usr/lib/[^/]+-linux-gnu[^/]*/[^/]+\.so",
                                                       rel):
                        keep.add(rel)
                    if package == "libc6" and re.match(r"usr/lib/ld-linux", rel):
                        keep.add(rel)
                deb.unlink()
            tree = staging / "tree"
            keep |= set(USERLAND_PROGRAMS)
            keep |= library_closure(tree, sorted(keep))
            if directory.exists():
                shutil.rmtree(directory)
            directory.mkdir(parents=True)
            for rel in sorted(keep):
                source = tree / rel
                destination = directory / rel
                destination.parent.mkdir(parents=True, exist_ok=True)
                if source.is_symlink():
                    destination.symlink_to(os.readlink(source))
                else:
                    shutil.copy2(source, destination)
            for top in ("bin", "sbin", "lib"):
                (directory / top).symlink_to(f"usr/{top}")
            (directory / "usr/bin/sh").unlink(missing_ok=True)
            (directory / "usr/bin/sh").symlink_to("bash")
        finally:
            shutil.rmtree(staging)
        stamp.done()
        return directory


def resolve(tree, rel):
    """REL inside TREE with its links followed inside TREE (absolute links
    lead to TREE's root); the resolved relative paths of the links met and
    of the end."""
    met = []
    for _ in range(40):
        met.append(rel)
        path = tree / rel
        if not path.is_symlink():
            return rel, met
        link = os.readlink(path)
        parent = os.path.dirname(rel)
        rel = os.path.normpath(link.lstrip("/") if link.startswith("/")
                               else os.path.join(parent, link))
        rel = merged(rel)
    raise wing.WingError(f"{tree}/{rel}: a loop of links")


def library_closure(tree, programs):
    """Every path (links and the files they lead to) that PROGRAMS and the
    libraries they need, as ELF's DT_NEEDED and interpreter name them,
    take from TREE; a library nowhere in TREE fails, naming it."""
    keep = set()
    queue = list(programs)
    done = set()
    while queue:
        rel = queue.pop()
        if rel in done:
            continue
        done.add(rel)
        if not (tree / rel).exists() and not (tree / rel).is_symlink():
            raise wing.WingError(f"the VM's userland has no {rel}")
        end, met = resolve(tree, rel)
        keep.update(met)
        data = (tree / end).read_bytes()
        if data[:4] != b"\x7fELF":
            continue
        try:
            image = elf.Elf(data)
            needed = image.needed()
            interpreter = image.interpreter()
        except elf.ElfError:
            continue
        directories = sorted({str(p.parent.relative_to(tree))
                              for p in tree.glob("usr/lib/*-linux-gnu*/libc.so.6")})
        directories += ["usr/lib"]
        if interpreter:
            queue.append(merged(interpreter.lstrip("/")))
        for library in needed:
            for directory in directories:
                candidate = f"{directory}/{library}"
                if (tree / candidate).exists():
                    queue.append(candidate)
                    break
            else:
                raise wing.WingError(f"{end} needs {library}, which no package of the VM's "
                                     f"userland holds (USERLAND_PACKAGES in android/vm.py)")
    return keep


# ----------------------------------------------------------------------------
# Archives


class Cpio:
    """A newc cpio archive, as the kernel unpacks an initramfs: every entry
    owned by root, dated 0, a directory before what it holds."""

    def __init__(self):
        self.out = io.BytesIO()
        self.inode = 1000
        self.dirs = set()

    def _entry(self, name, mode, data=b"", rdev=(0, 0)):
        self.inode += 1
        fields = (self.inode, mode, 0, 0, 2 if stat.S_ISDIR(mode) else 1, 0, len(data), 0, 0,
                  rdev[0], rdev[1], len(name.encode()) + 1, 0)
        header = b"070701" + b"".join(b"%08X" % f for f in fields) + name.encode() + b"\0"
        self.out.write(header + b"\0" * (-len(header) % 4))
        self.out.write(data + b"\0" * (-len(data) % 4))

    def directory(self, name, mode=0o755):
        name = name.strip("/")
        if not name or name in self.dirs:
            return
        self.directory(os.path.dirname(name))
        self.dirs.add(name)
        self._entry(name, stat.S_IFDIR | mode)

    def file(self, name, data, mode=0o644):
        name = name.strip("/")
        self.directory(os.path.dirname(name))
        self._entry(name, stat.S_IFREG | mode, data)

    def link(self, name, target):
        name = name.strip("/")
        self.directory(os.path.dirname(name))
        self._entry(name, stat.S_IFLNK | 0o777, target.encode())

    def node(self, name, major, minor, mode):
        """A device node; MODE holds its type (S_IFCHR, S_IFBLK)."""
        name = name.strip("/")
        self.directory(os.path.dirname(name))
        self._entry(name, mode, rdev=(major, minor))

    def tree(self, source, at=""):
        """A directory's contents under AT (links kept as links)."""
        source = Path(source)
        for path in sorted(source.rglob("*")):
            name = f"{at}/{path.relative_to(source)}"
            info = path.lstat()
            if stat.S_ISLNK(info.st_mode):
                self.link(name, os.readlink(path))
            elif stat.S_ISDIR(info.st_mode):
                self.directory(name, stat.S_IMODE(info.st_mode))
            elif stat.S_ISREG(info.st_mode):
                self.file(name, path.read_bytes(), stat.S_IMODE(info.st_mode))

    def write(self, path):
        self._entry("TRAILER!!!", 0)
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        temporary = path.with_name(path.name + ".tmp")
        temporary.write_bytes(gzip.compress(self.out.getvalue(), 6, mtime=0))
        temporary.rename(path)
        return path


def stripped(path):
    """An ELF file's bytes without its debugging sections (GNU objcopy of
    its architecture's binutils, android/abis.tsv)."""
    machine = elf.Elf(Path(path).read_bytes()).e_machine
    prefix = [a.binutils for a in wing.ABIS.values() if elf.MACHINES[a.arch] == machine][0]
    with tempfile.TemporaryDirectory() as scratch:
        out = Path(scratch) / "out"
        machinery.run([tool(f"{prefix}-objcopy"), "--strip-debug", str(path), str(out)])
        return out.read_bytes()


def harness_files(kernel):
    """{name in the VM: path} of the harness's programs (the kernel's ARM
    cross build)."""
    build = kernel.harness_dir
    return {"init": build / "tests/vm/pl904_vm_init",
            "vm/bin/e2e_tests": build / "tests/e2e/e2e_tests",
            "vm/bin/pl904_spawn_helper": build / "tests/e2e/pl904_spawn_helper",
            "vm/bin/pl904-app-filter": build / "tests/vm/pl904_vm_app_filter"}


def base_archive(kernel, kernel_dir):
    """The part every boot of a kernel shares: the userland, the harness,
    the modules, /dev and the mount points."""
    path = VM / "initramfs" / f"base-{kernel.name}.cpio.gz"
    with machinery.Stamp(path.parent / f"base-{kernel.name}") as stamp:
        inputs = harness_files(kernel)
        for name, source in inputs.items():
            if not source.is_file():
                raise wing.WingError(f"{source} is missing: build the {kernel.harness} preset "
                                     f"(scripts/test does)")
        tree = userland(kernel.arch)
        values = {"userland": machinery.file_digest(tree / ".stamp"),
                  "modules": machinery.file_digest(kernel_dir / ".stamp")}
        if stamp.current(values) and path.is_file():
            return path
        archive = Cpio()
        archive.tree(tree)
        for name, source in inputs.items():
            stamp.file(source)
            archive.file(name, stripped(source), 0o755)
        # A program the harness links must find every library it needs.
        library_closure_of_files(tree, [inputs["vm/bin/e2e_tests"]])
        archive.file("vm/share/profile.schema.json",
                     stamp.file(REPO / "docs/profile.schema.json").read_bytes())
        for module in (kernel_dir / "modules").glob("*.ko"):
            archive.file(f"vm/modules/{module.name}", module.read_bytes())
        for name in ("proc", "sys", "tmp", "data", "vm/results", "mnt"):
            archive.directory(name)
        for name, major, minor, mode in DEVICES:
            archive.node(f"dev/{name}", major, minor, mode)
        for number, name in enumerate(("stdin", "stdout", "stderr")):
            archive.link(f"dev/{name}", f"/proc/self/fd/{number}")
        archive.link("dev/fd", "/proc/self/fd")
        archive.file("etc/passwd", b"root:x:0:0:root:/:/bin/bash\n"
                                   b"shell:x:2000:2000:shell:/:/bin/bash\n")
        archive.file("etc/group", b"root:x:0:\nshell:x:2000:\n")
        archive.file("etc/hostname", b"pl904-vm\n")
        archive.write(path)
        stamp.done()
        return path


def library_closure_of_files(tree, files):
    """Fails, naming it, when a library one of FILES needs is not in TREE."""
    for source in files:
        image = elf.Elf(Path(source).read_bytes())
        for library in image.needed():
            if not list(tree.glob(f"usr/lib/*/{library}")):
                raise wing.WingError(f"{source} needs {library}, which the VM's userland "
                                     f"({tree}) does not hold")


# ----------------------------------------------------------------------------
# App filter policies


@functools.lru_cache(maxsize=None)
def syscall_numbers(arch):
    """{name: number} of every call bionic's kernel headers (the wing's
    headers set) number for ARCH, __ARM_NR_* among them on arm."""
    import fetch
    headers = fetch.fetch("headers")
    uapi = Path(headers) / "bionic" / "libc" / "kernel" / "uapi"
    with tempfile.TemporaryDirectory() as scratch:
        source = Path(scratch) / "numbers.c"
        source.write_text("#include <asm/unistd.h>\n")
        done = subprocess.run(
            [tool(wing.LLVM.clang), "-E", "-dM", "-nostdinc", "-I", str(uapi),
             "-I", str(uapi / f"asm-{arch}"), "-D__ARM_EABI__" if arch == "arm" else "-D__aarch64__",
             str(source)], capture_output=True, text=True)
        if done.returncode != 0:
            raise wing.WingError(f"the system call numbers of {arch}: {done.stderr[-2000:]}")
    macros = {}
    for line in done.stdout.splitlines():
        match = re.match(r"#define (__(?:ARM_)?NR_?\w*) (.*)$", line)
        if match:
            macros[match.group(1)] = match.group(2).strip()

    def value(text, depth=0):
        if depth > 20:
            raise ValueError(text)
        text = re.sub(r"\b(__\w+)\b", lambda m: "(%d)" % value(macros[m.group(1)], depth + 1),
                      text)
        if not re.fullmatch(r"[\s0-9a-fA-FxX()+\-]*", text):
            raise ValueError(text)
        return int(eval(text, {"__builtins__": {}}))  # digits, parentheses, + and - only

    numbers = {}
    for macro, text in macros.items():
        if macro.startswith("__NR_") or macro.startswith("__ARM_NR_"):
            name = macro[len("__NR_"):] if macro.startswith("__NR_") else macro
            try:
                numbers[name] = value(text)
            except (KeyError, ValueError):
                continue
    numbers.pop("syscalls", None)
    numbers.pop("__ARM_NR_BASE", None)
    return numbers


AUDIT_ARCHES = {"arm64": 0xC00000B7, "arm": 0x40000028}  # AUDIT_ARCH_AARCH64, AUDIT_ARCH_ARM


# The control of every boot with app filters: its first filter less the
# call the program makes for every lstat (bionic's fstatat of each
# architecture), under which this case must fail, naming that call; a
# filter not in force, or a trap the harness could not name, fails the boot.
CONTROL_CASE = "ProfileText.WholeProfileOfAnEmptyWorkDirectory"
CONTROL_CALLS = {"arm64": "newfstatat", "arm": "fstatat64"}


def policy_text(release, kernel, lists, dropped=None):
    """The app filter of RELEASE as the VM's launcher reads it
    (tests/vm/app_filter.c): a section for each architecture whose programs
    the kernel runs (an arm64 kernel's processes meet the arm64 list and,
    for 32-bit ones, the arm list, as zygote installs both). DROPPED: an
    (architecture, call) the filter leaves out, for the control."""
    arches = sorted({wing.ABIS[a].arch for a in kernel.abis} |
                    ({"arm64", "arm"} if kernel.arch == "arm64" else {"arm"}), reverse=True)
    lines = [f"# Android {release}'s app filter (android/seccomp.py), for {kernel.name}"]
    for arch in arches:
        allowed = seccomp.app_allowlist(lists[release], release, arch)
        if dropped and dropped[0] == arch:
            if dropped[1] not in allowed:
                raise wing.WingError(f"Android {release} {arch}: {dropped[1]} is not in the filter")
            allowed = allowed - {dropped[1]}
        numbers = syscall_numbers(arch)
        unknown = sorted(allowed - set(numbers))
        if unknown:
            raise wing.WingError(f"Android {release} {arch}: no number in bionic's headers for "
                                 f"{' '.join(unknown)}")
        lines.append(f"arch {arch} {AUDIT_ARCHES[arch]:x}")
        for name, number in sorted(numbers.items(), key=lambda item: (item[1], item[0])):
            lines.append(f"{'allow' if name in allowed else 'deny'} {number} {name}")
    return "\n".join(lines) + "\n"


# ----------------------------------------------------------------------------
# A boot's root and plan


def copy_inputs(boot):
    """The copy's root and program, and the other ABI's of the same release
    on a kernel that runs both."""
    release, abi = boot.release, boot.abi
    root = release.root(abi.name)
    program = abi.program
    others = [wing.ABIS[a] for a in release.abis
              if a != abi.name and a in boot.kernel.abis]
    return root, program, [(release.root(o.name), o) for o in others]


def root_archive(boot, lists):
    """The copy's root, programs and app filter policies."""
    path = VM / "initramfs" / f"root-{boot.kernel.name}-{boot.copy}.cpio.gz"
    root, program, others = copy_inputs(boot)
    for needed in [root, program] + [r for r, _ in others] + [o.program for _, o in others]:
        if not Path(needed).exists():
            raise wing.WingError(f"{needed} is missing: scripts/build-android and "
                                 f"scripts/android-runtime make it (scripts/test does)")
    with machinery.Stamp(path.parent / f"root-{boot.kernel.name}-{boot.copy}") as stamp:
        values = {"root": machinery.file_digest(Path(root) / ".stamp") if (Path(root) / ".stamp").exists()
                  else machinery.file_digest(root),
                  "others": " ".join(machinery.file_digest(r) for r, _ in others),
                  "filters": " ".join(boot.filters)}
        for source in [program, Path(str(program) + ".unmended")] + [o.program for _, o in others]:
            stamp.file(source)
        if stamp.current(values) and path.is_file():
            return path
        archive = Cpio()
        # The other ABI's libraries and linker first; the copy's own root
        # over them (its property area and property tool win).
        for other_root, _ in others:
            archive.tree(other_root)
        archive.tree(root)
        archive.file("vm/program/pl904-profile", Path(program).read_bytes(), 0o755)
        archive.file("vm/program/pl904-profile.unmended",
                     Path(str(program) + ".unmended").read_bytes(), 0o755)
        for _, other in others:
            archive.file(f"vm/compare/{other.name}/pl904-profile", other.program.read_bytes(),
                         0o755)
        for release in boot.filters:
            archive.file(f"vm/filter/{release}", policy_text(release, boot.kernel, lists).encode())
        if boot.filters:
            dropped = (boot.abi.arch, CONTROL_CALLS[boot.abi.arch])
            archive.file("vm/filter/control",
                         policy_text(boot.filters[0], boot.kernel, lists, dropped).encode())
        archive.write(path)
        stamp.done()
        return path


def harness_args(boot):
    _, _, others = copy_inputs(boot)
    args = ["--program=/vm/program/pl904-profile", "--spawn=/vm/bin/pl904_spawn_helper",
            "--schema=/vm/share/profile.schema.json", "--android-root=/",
            f"--android-release={boot.release.name}",
            "--unmended=/vm/program/pl904-profile.unmended"]
    # A 64-bit copy compares its outcome with the 32-bit program's.
    if boot.abi.bits != 32:
        for _, other in others:
            if other.bits == 32:
                args.append(f"--compare-program=/vm/compare/{other.name}/pl904-profile")
    return args


def filter_args(release):
    return [f"--app-filter=/vm/filter/{release}", "--app-filter-exec=/vm/bin/pl904-app-filter"]


def plan_word(word):
    """A word of the plan, its backslashes, tabs and line feeds escaped
    (tests/vm/init.c undoes them)."""
    return word.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


def plan_archive(lines, directory):
    archive = Cpio()
    archive.file("vm/plan", ("\n".join("\t".join(plan_word(w) for w in words)
                                       for words in lines) + "\n").encode())
    return archive.write(Path(directory) / "plan.cpio.gz")


# ----------------------------------------------------------------------------
# Booting


class Console:
    """What a boot's console carried: the init's records, decoded."""

    def __init__(self, log):
        self.log = log
        self.cases = {}      # (suite, index) -> {"name", "result", "seconds", "log", "lines"}
        self.counts = {}     # suite -> number of cases listed
        self.data = {}
        self.errors = []
        self.boot = None
        self.done = None
        self.status = None

    def line(self, text):
        if not text.startswith("@@PL904 "):
            return False
        words = text.split(" ")
        kind = words[1] if len(words) > 1 else ""
        try:
            if kind == "data":
                self.data.setdefault((words[2], int(words[3]), words[4]), []).append(words[5])
            elif kind == "size":
                key = (words[2], int(words[3]), words[4])
                blob = base64.b64decode("".join(self.data.pop(key, [])))
                if len(blob) != int(words[5]) or (zlib.crc32(blob) & 0xFFFFFFFF) != int(words[6], 16):
                    self.errors.append(f"the console damaged {words[4]} of case {words[3]} of "
                                       f"{words[2]}")
                self.cases.setdefault(key[:2], {})[key[2]] = blob
            elif kind == "case":
                entry = self.cases.setdefault((words[2], int(words[3])), {})
                if words[4] in ("exit", "signal"):
                    entry["result"] = f"{words[4]} {words[5]}"
                    rest = words[6:]
                else:
                    entry["result"] = words[4]
                    rest = words[5:]
                entry["seconds"] = float(rest[0])
                entry["name"] = " ".join(rest[1:])
            elif kind == "cases":
                self.counts[words[2]] = int(words[3])
            elif kind == "boot":
                self.boot = float(words[2])
            elif kind == "done":
                self.done = float(words[2])
            elif kind == "status":
                self.status = int(words[2])
            elif kind == "error":
                self.errors.append(" ".join(words[2:]))
        except (IndexError, ValueError) as problem:
            self.errors.append(f"a console record not understood ({problem}): {text[:200]}")
        return True


def qemu_command(kernel, kernel_dir, initrd, smp, memory, interactive):
    command = [tool(kernel.qemu), "-M", kernel.machine, "-cpu", kernel.cpu, "-smp", str(smp),
               "-m", str(memory), "-nic", "none", "-no-reboot",
               "-kernel", str(kernel_dir / "Image"), "-initrd", str(initrd),
               # quiet on the console, all of it in the kernel's log (the
               # harness reads the audit records of trapped calls there)
               "-append", "console=ttyAMA0 rdinit=/init panic=-1 loglevel=1 audit=1"]
    if interactive:
        return command + ["-nographic"]
    return command + ["-display", "none", "-monitor", "none", "-serial", "stdio"]


POWER_OFF = re.compile(r"^\[\s*[0-9.]+\] reboot: Power down$")


def boot_vm(kernel, plan, extra_archives, smp, memory, timeout, log_path, interactive=False,
            echo=False):
    """Boots KERNEL with the plan; the console's records (Console)."""
    kernel_dir, facts = fetch_kernel(kernel)
    modules = [f"/vm/modules/{m}.ko" for m in
               (kernel_dir / "modules" / "order").read_text().split()]
    if modules:
        plan = [["modules", *modules]] + plan
    log_path = Path(log_path)
    log_path.parent.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="boot.", dir=VM) as scratch:
        parts = [base_archive(kernel, kernel_dir)] + list(extra_archives) + \
                [plan_archive(plan, scratch)]
        initrd = Path(scratch) / "initrd"
        with open(initrd, "wb") as out:
            for part in parts:
                out.write(Path(part).read_bytes())
        command = qemu_command(kernel, kernel_dir, initrd, smp, memory, interactive)
        console = Console(log_path)
        started = time.monotonic()
        with open(log_path, "w", encoding="utf-8", errors="replace") as log:
            log.write(f"# {kernel.name}: {facts.get('image', '?')}, Linux "
                      f"{facts.get('release', '?')}\n# {' '.join(command)}\n")
            log.flush()
            if interactive:
                status = subprocess.run(command).returncode
                return console, status, time.monotonic() - started
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT)
            timer = None
            try:
                timer = threading.Timer(timeout, process.kill)
                timer.start()
                for raw in process.stdout:
                    text = raw.decode("utf-8", "replace").rstrip("\r\n")
                    log.write(text + "\n")
                    if not console.line(text) and echo and not POWER_OFF.match(text):
                        print(text, flush=True)
                    elif echo and text.startswith("@@PL904 case "):
                        print(text[len("@@PL904 "):], flush=True)
            finally:
                if timer:
                    timer.cancel()
                status = process.wait()
            if time.monotonic() - started >= timeout:
                console.errors.append(f"the VM did not power off within {timeout} s")
        return console, status, time.monotonic() - started


# ----------------------------------------------------------------------------
# Results


def check_profile_module():
    path = REPO / "tools" / "check-profile"
    loader = importlib.machinery.SourceFileLoader("check_profile", str(path))
    spec = importlib.util.spec_from_loader("check_profile", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def check_lines(records, checker):
    """tools/check-profile over each recorded outcome line: {case: [problem]}."""
    problems = {}
    schema = str(REPO / "docs" / "profile.schema.json")
    with tempfile.TemporaryDirectory() as scratch:
        for number, record in enumerate(records.decode("utf-8", "replace").splitlines()):
            name, _, text = record.partition("\t")
            try:
                line = bytes.fromhex(text)
            except ValueError:
                problems.setdefault(name, []).append("a recorded outcome line is damaged")
                continue
            source = Path(scratch) / f"line{number}"
            source.write_bytes(line)
            report = io.StringIO()
            with contextlib.redirect_stdout(report), warnings.catch_warnings():
                warnings.simplefilter("ignore", ResourceWarning)  # the tool's open().read()
                verdict = checker.main(["check-profile", "--schema", schema, str(source)])
            if verdict != 0:
                problems.setdefault(name, []).append(
                    f"check-profile: {report.getvalue().strip()} (the line: {line[:300]!r})")
    return problems


def skip_reason(log):
    text = log.decode("utf-8", "replace")
    if "[  SKIPPED ]" not in text:
        return None
    match = re.search(r"Skipped\n(.*?)\n\[  SKIPPED \]", text, re.S)
    return (match.group(1).strip() if match else "").replace("\n", " ") or "skipped"


def judge(console, label, expected_suites, control_arch=None):
    """The verdict of every case: (passed, skipped [(case, reason)], failed
    [(case, why, log)]). The control suite's case must fail instead, naming
    the call of CONTROL_ARCH its filter lacks."""
    control_call = CONTROL_CALLS.get(control_arch)
    checker = check_profile_module()
    passed, skipped, failed = [], [], []
    for suite in expected_suites:
        if suite not in console.counts:
            failed.append((f"{suite}: *", "the VM listed no cases of this suite", b""))
            continue
        for index in range(console.counts[suite]):
            entry = console.cases.get((suite, index))
            if not entry or "result" not in entry:
                failed.append((f"{suite}: case {index} "
                               f"{(entry or {}).get('name', '')}".rstrip(),
                               "no result came back from the VM", b""))
                continue
            name = f"{suite}: {entry['name']}"
            log = entry.get("log", b"")
            problems = check_lines(entry.get("lines", b""), checker)
            why = []
            if entry["result"] != "exit 0":
                why.append(f"the harness ended with {entry['result']}")
            for case, found in problems.items():
                why += [f"{case}: {p}" for p in found]
            if suite == "control":
                # It must fail, and name the call its filter lacks.
                named = f"the program called {control_call} ({control_arch} "
                if entry["result"] != "exit 0" and named.encode() in log:
                    passed.append((f"{name} (fails as it must: {control_call} trapped)",
                                   entry["seconds"]))
                else:
                    failed.append((name, f"under a filter without {control_call} the run did "
                                         f"not end naming it: the filter is not in force, or "
                                         f"its trap went unnamed", log))
            elif why:
                failed.append((name, "; ".join(why), log))
            elif skip_reason(log) is not None:
                skipped.append((name, skip_reason(log)))
            else:
                passed.append((name, entry["seconds"]))
    return passed, skipped, failed


def report(label, console, status, seconds, suites, times_file=None, control_arch=None):
    passed, skipped, failed = judge(console, label, suites, control_arch)
    for name, spent in passed:
        print(f"PASS  {label} {name} ({spent:.1f} s)")
    for name, reason in skipped:
        print(f"SKIP  {label} {name}: {reason}")
    for name, why, log in failed:
        print(f"FAIL  {label} {name}: {why}")
        if log:
            print("      " + log.decode("utf-8", "replace").rstrip().replace("\n", "\n      "))
    for error in console.errors:
        print(f"ERROR {label}: {error}")
    boot = console.boot if console.boot is not None else float("nan")
    suite = (console.done - console.boot) if console.done and console.boot else float("nan")
    timing = (f"{label}: boot {boot:.1f} s, cases {suite:.1f} s, wall {seconds:.1f} s; "
              f"{len(passed)} passed, {len(skipped)} skipped, {len(failed)} failed")
    print(timing)
    if times_file:
        Path(times_file).parent.mkdir(parents=True, exist_ok=True)
        Path(times_file).write_text(timing + "\n")
    if console.done is None:
        print(f"FAIL  {label}: the VM did not finish its plan (qemu's status {status}; "
              f"the console's log: {console.log})")
        return 1
    return 1 if failed or console.errors else 0


# ----------------------------------------------------------------------------
# The commands


def default_smp():
    return int(os.environ.get("PL904_VM_SMP", "2"))


def boot_plan(boot, filter_text, app_filters, jobs, whole):
    """The suite lines of a boot: the copy's cases (the filter), and the
    key cases under each app filter."""
    plan = [["jobs", str(jobs)]]
    suites = []
    if filter_text:
        plan.append(["suite", "suite", filter_text, *harness_args(boot)])
        suites.append("suite")
    for release in app_filters:
        name = "filter-" + release
        plan.append(["suite", name, whole, *harness_args(boot), *filter_args(release)])
        suites.append(name)
    if app_filters:
        plan.append(["suite", "control", CONTROL_CASE, *harness_args(boot),
                     *filter_args("control")])
        suites.append("control")
    return plan, suites


def command_test(args, extra_filter=None, app_filters=None, filter_cases=None):
    boot = find_boot(args.kernel, args.copy)
    lists = seccomp.read_lists()
    if extra_filter is None:
        extra_filter = "*" if boot.kind == "full" else ":".join(SHORT_CASES)
    if app_filters is None:
        app_filters = boot.filters
    filter_cases = filter_cases or args.filter_cases or app_filter_cases()
    plan, suites = boot_plan(boot, extra_filter, app_filters, args.jobs, filter_cases)
    label = boot.name
    archives = [root_archive_for(boot, app_filters, lists)] + [Path(a) for a in args.archive]
    log = VM / "logs" / f"{label}.console.log"
    console, status, seconds = boot_vm(boot.kernel, plan, archives, args.smp, args.memory,
                                       args.timeout, log, echo=args.verbose)
    return report(label, console, status, seconds, suites, VM / "times" / f"{label}.txt",
                  boot.abi.arch)


def root_archive_for(boot, app_filters, lists):
    if list(app_filters) == list(boot.filters):
        return root_archive(boot, lists)
    chosen = Boot(boot.kernel, boot.release, boot.abi, boot.kind, list(app_filters))
    return root_archive(chosen, lists)


def command_console(args, plan, interactive):
    boot = find_boot(args.kernel, args.copy)
    lists = seccomp.read_lists()
    archives = [root_archive(boot, lists)] + [Path(a) for a in args.archive]
    log = VM / "logs" / f"{boot.name}.{'shell' if interactive else 'exec'}.log"
    console, status, _ = boot_vm(boot.kernel, plan, archives, args.smp, args.memory,
                                 args.timeout, log, interactive=interactive, echo=True)
    if interactive:
        return status
    for error in console.errors:
        print(f"ERROR {error}", file=sys.stderr)
    return console.status if console.status is not None else 1


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    listing = commands.add_parser("boots")
    listing.add_argument("--cmake", action="store_true")
    commands.add_parser("prepare")
    one = commands.add_parser("kernel")
    one.add_argument("kernel")
    for name in ("test", "run", "exec", "shell", "pending", "inputs"):
        sub = commands.add_parser(name)
        sub.add_argument("kernel")
        sub.add_argument("copy")
        sub.add_argument("--smp", type=int, default=default_smp())
        sub.add_argument("--jobs", type=int, default=None,
                         help="cases at once in the VM (default: --smp)")
        sub.add_argument("--memory", type=int, default=2048, help="MiB")
        sub.add_argument("--timeout", type=int, default=3000, help="seconds for the whole boot")
        sub.add_argument("--archive", action="append", default=[],
                         help="another gzip cpio archive laid over the VM's root")
        sub.add_argument("--filter-cases", default=None,
                         help="the cases run under each app filter (GoogleTest filter)")
        sub.add_argument("-v", "--verbose", action="store_true",
                         help="echo the console and each case as it ends")
        if name == "run":
            sub.add_argument("--filter", default="*", help="GoogleTest filter of the cases")
            sub.add_argument("--app-filter", action="append", default=[],
                             help="also run the cases under this release's app filter "
                                  "(8.1 to 15), with the control")
    # exec's command: everything after "--", its own options among it.
    words = []
    if "--" in argv:
        at = argv.index("--")
        argv, words = argv[:at], argv[at + 1:]
    args = parser.parse_args(argv[1:])
    args.words = words
    if getattr(args, "jobs", 1) is None:
        args.jobs = args.smp
    try:
        if args.command == "boots":
            found, pending = boots()
            if args.cmake:
                # For tests/vm/CMakeLists.txt: KERNEL|COPY|HARNESS|COPIES|ABIS
                # entries (the runtime copies whose roots the boot takes, the
                # ABIs whose programs), and the pending ones as KERNEL|COPY.
                entries = []
                for b in found:
                    abis = [b.abi] + [other for _, other in copy_inputs(b)[2]]
                    entries.append(f"{b.kernel.name}|{b.copy}|{b.kernel.harness}|"
                                   + ",".join(b.release.copy_name(a.name) for a in abis) + "|"
                                   + ",".join(a.name for a in abis))
                print("set(PL904_VM_BOOTS " + " ".join(entries) + ")")
                print("set(PL904_VM_PENDING " + " ".join(
                    f"{k.name}|{c}" for k, c, _ in pending) + ")")
                return 0
            for boot in found:
                print(boot.kernel.name, boot.copy, boot.kind, *boot.filters)
            for kernel, copy, reason in pending:
                print(kernel.name, copy, "pending")
            return 0
        if args.command == "inputs":
            # What scripts/vm builds first: the harness's preset, and
            # RELEASE ABI of each root the boot takes.
            boot = find_boot(args.kernel, args.copy)
            print("harness", boot.kernel.harness)
            for abi in [boot.abi] + [other for _, other in copy_inputs(boot)[2]]:
                print("root", boot.release.name, abi.name)
            return 0
        if args.command == "prepare":
            # Every kernel and userland the matrix boots, fetched now (the
            # versions printed) rather than by the first boot that needs one.
            for kernel in wing.KERNELS.values():
                directory, facts = fetch_kernel(kernel)
                modules = " ".join((directory / "modules" / "order").read_text().split())
                print(f"{kernel.name}: {facts.get('image')}, Linux {facts.get('release')}, "
                      f"modules {modules or 'none'} ({directory})")
            for arch in sorted({k.arch for k in wing.KERNELS.values()}):
                print(f"userland {arch}: {userland(arch)}")
            return 0
        if args.command == "kernel":
            directory, facts = fetch_kernel(wing.kernel(args.kernel))
            for key, value in sorted(facts.items()):
                machinery.log("vm", f"{args.kernel}: {key} {value}")
            print(directory)
            return 0
        if args.command == "pending":
            for kernel, copy, reason in boots()[1]:
                if kernel.name == args.kernel and copy == args.copy:
                    print(f"vm-{kernel.name}.{copy}: pending: {reason}")
                    return SKIP
            raise wing.WingError(f"{args.copy} on {args.kernel} is not pending")
        if args.command == "test":
            return command_test(args)
        if args.command == "run":
            # The chosen cases, and the same under each chosen app filter.
            return command_test(args, args.filter, args.app_filter,
                                args.filter_cases or args.filter)
        if args.command == "exec":
            words = args.words
            if not words:
                raise wing.WingError("exec: no command")
            return command_console(args, [["command", *words]], False)
        if args.command == "shell":
            return command_console(args, [["shell"]], True)
    except (wing.WingError, seccomp.ListError, elf.ElfError) as error:
        machinery.log("vm", str(error))
        return 1
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
