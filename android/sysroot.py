#!/usr/bin/python3
"""The headers of Android's C library for one architecture, laid out as an
NDK's sysroot is, from the headers set of the manifest (bionic's public
headers and the kernel headers of every architecture, at one commit).

    sysroot.py ARCH OUT        makes OUT/usr/include; prints OUT last

usr/include holds libc/include, the kernel's uapi headers linux/ and
asm-generic/ with the architecture's own asm-ARCH/asm as asm/, bionic's
additions to them (libc/kernel/android/uapi/linux), and
android/ndk-version.h, the one header an NDK adds, which libc++ reads. (An
NDK also ships the kernel's drm/, sound/, scsi/ and the like, which no
source of the wing includes.)
"""

import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import fetch  # noqa: E402
import machinery  # noqa: E402
import wing  # noqa: E402

# The NDK release whose bionic commit the headers set is (r25c).
NDK_VERSION = """#pragma once
/* Stands in for the header that the NDK adds to its sysroot; libc++ reads the NDK release from it. */
#define __NDK_MAJOR__ 25
#define __NDK_MINOR__ 2
#define __NDK_BETA__ 0
#define __NDK_BUILD__ 9519653
#define __NDK_CANARY__ 0
"""


KERNEL_DIRECTORIES = ("linux", "asm-generic")


def merge(source, target):
    """Copies the tree SOURCE into TARGET, refusing to replace a file."""
    for path in sorted(source.rglob("*")):
        out = target / path.relative_to(source)
        if path.is_dir():
            out.mkdir(parents=True, exist_ok=True)
        else:
            if out.exists():
                raise wing.WingError(f"{path} would replace {out}")
            out.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(path, out)


def compose(arch, out, headers=None):
    """OUT/usr/include for ARCH (bionic's name: arm, arm64) from the
    headers set (fetched and checked when HEADERS is not given)."""
    headers = Path(headers) if headers else fetch.fetch("headers")
    libc = headers / "bionic" / "libc"
    uapi = libc / "kernel" / "uapi"
    if not (uapi / f"asm-{arch}").is_dir():
        raise wing.WingError(f"the headers set has no kernel headers for {arch}")
    out = Path(out)
    include = out / "usr" / "include"
    shutil.rmtree(out, ignore_errors=True)
    include.mkdir(parents=True)
    merge(libc / "include", include)
    for name in KERNEL_DIRECTORIES:
        merge(uapi / name, include / name)
    merge(uapi / f"asm-{arch}" / "asm", include / "asm")
    merge(libc / "kernel" / "android" / "uapi", include)
    (include / "android" / "ndk-version.h").write_text(NDK_VERSION)
    return out


def main(argv):
    if len(argv) != 3:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    try:
        print(compose(argv[1], argv[2]))
    except wing.WingError as error:
        machinery.log("android-sysroot", str(error))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
