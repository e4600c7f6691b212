#!/usr/bin/python3
"""Runs programs on a built runtime root (scripts/android-runtime --self-test).

    selftest.py RELEASE ABI

A small program, compiled against Android's C library headers for the ABI's
first API level and linked against the root's own libc.so with the start
files (android/parts.py) and the root's libgcc.a, is run under user-mode
emulation with -L ROOT: on the root's default property area, on areas the
root's property tool made, as root and as another user. The program as
lld wrote it warns or not as android/elf_rules.py's table says for the
release. Each case prints "ok" or "FAIL" and why; the exit status is the
number of failures (at most 100). The root is taken as it stands.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
import elf  # noqa: E402
import elf_rules  # noqa: E402
import parts  # noqa: E402
import wing  # noqa: E402

OTHER_UID = 12345


def build_program(root, work, abi, out_dir):
    obj = out_dir / "properties.o"
    raw = out_dir / "properties.unmended"
    prog = out_dir / "properties"
    begin, end = parts.start_files(abi)
    subprocess.run([wing.LLVM.clang, *parts.compile_base(abi, parts.headers(abi)), "-O2",
                    "-fPIE", "-Wall", "-Wextra", "-Werror", "-c",
                    str(HERE / "selftest" / "properties.c"), "-o", str(obj)], check=True)
    subprocess.run([wing.LLVM.clang, f"--target={abi.target_api}", "-fuse-ld=lld", "-nostdlib",
                    "-pie", "-Wl,--hash-style=sysv", f"-Wl,-dynamic-linker,{abi.linker}",
                    "-Wl,-z,now", "-Wl,-z,relro", *abi.page_flags, "-o", str(raw),
                    str(begin), str(obj), str(root / "system" / abi.libdir / "libc.so"),
                    str(work / "libgcc" / "libgcc.a"), str(end)], check=True)
    # lld marks a PIE with DF_1_PIE, which 5.x's linker warns about: the
    # project's post-link mend clears it, as for the device program.
    subprocess.run([sys.executable, str(HERE.parent / "elf_rules.py"), "mend",
                    str(raw), str(prog)], check=True, stdout=subprocess.DEVNULL)
    return prog, raw


def run(qemu, root, argv, uid=None):
    cmd = [qemu, "-L", str(root)] + [str(a) for a in argv]
    if uid is not None:
        cmd = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"] + cmd
    r = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def area_root(base, root, area_file, name):
    """A root that is ROOT with another property area: ROOT's other
    entries (system/, and linkerconfig/ from 14 on) linked, the area copied
    as a file (the readers open it with O_NOFOLLOW)."""
    d = base / name
    (d / "dev").mkdir(parents=True)
    for entry in sorted(root.iterdir()):
        if entry.name != "dev":
            (d / entry.name).symlink_to(entry)
    shutil.copy(area_file, d / "dev" / "__properties__")
    os.chmod(d / "dev" / "__properties__", 0o444)
    os.chmod(d, 0o755)
    os.chmod(d / "dev", 0o755)
    return d


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("release")
    p.add_argument("abi")
    args = p.parse_args()
    release, abi = wing.release(args.release), wing.abi(args.abi)
    root, work = release.root(abi.name), release.work(abi.name)
    qemu = abi.qemu
    tool = root / "system" / "bin" / "pl904-make-property-area"
    failures = []

    def case(name, ok, detail=""):
        print(f"{'ok  ' if ok else 'FAIL'} {name}{'' if ok else ': ' + detail}")
        if not ok:
            failures.append(name)

    with tempfile.TemporaryDirectory(prefix="pl904-runtime-") as tmp:
        tmp = Path(tmp)
        os.chmod(tmp, 0o755)
        prog, raw = build_program(root, work, abi, tmp)
        os.chmod(prog, 0o755)

        def make_area(name, *props):
            out = tmp / f"{name}.area"
            r = run(qemu, root, [tool, out, *props])
            return out, r

        model = "Pixel 9 Pro"
        long_value = "v" * 91
        long_name = "ro." + "n" * 28
        area, made = make_area("model", f"ro.product.model={model}",
                               f"{long_name}={long_value}", "ro.empty=")
        case("the tool makes an area", made[0] == 0 and area.is_file() and
             (area.stat().st_mode & 0o777) == 0o444, f"{made}, mode {oct(area.stat().st_mode) if area.exists() else '-'}")
        with_model = area_root(tmp, root, area, "with-model")

        # (root, property, status, user, expected stdout, stderr expected empty)
        runs = [
            ("default area, no model", root, "ro.product.model", 0, None, "ro.product.model=[] 0\n", True),
            ("exit status", root, "ro.product.model", 3, None, "ro.product.model=[] 0\n", True),
            ("another area's model", with_model, "ro.product.model", 0, None,
             f"ro.product.model=[{model}] {len(model)}\n", True),
            ("another area's model, another user", with_model, "ro.product.model", 7, OTHER_UID,
             f"ro.product.model=[{model}] {len(model)}\n", True),
            ("longest name and value", with_model, long_name, 0, None,
             f"{long_name}=[{long_value}] 91\n", True),
            ("an empty value", with_model, "ro.empty", 0, None, "ro.empty=[] 0\n", True),
        ]
        for name, r, prop, status, uid, out, quiet in runs:
            code, stdout, stderr = run(qemu, r, [prog, prop, status], uid)
            case(name, code == status and stdout == out and (stderr == "") == quiet,
                 f"status {code}, stdout {stdout!r}, stderr {stderr!r}")

        # The linker's own output as lld wrote it: DF_1_PIE, which 5.0-7.1
        # warn about, by the table.
        code, stdout, stderr = run(qemu, root, [raw, "ro.product.model", 0])
        warns = "WARNING: linker: Unsupported flags DT_FLAGS_1" in stderr
        column = elf_rules.column(release.name)
        expect_warning = any(column in problem.warned and "DT_FLAGS_1" in problem.what
                             for problem in elf_rules.analyze(elf.load(raw)))
        case("the unmended program " + ("warns" if expect_warning else "is silent"),
             code == 0 and warns == expect_warning and (stderr == "") != expect_warning,
             f"status {code}, stderr {stderr!r}")

        # The tool's refusals: nothing is made.
        refusals = [
            ("a path under /dev", ["/dev/pl904-area"], 1),
            ("a path through ..", [str(tmp / ".." / "dev" / "x")], 1),
            ("no output", [], 2),
            ("a property without =", [str(tmp / "bad.area"), "ro.product.model"], 2),
            ("a name of 32 bytes", [str(tmp / "bad.area"), "ro." + "n" * 29 + "=x"], 1),
            ("a value of 92 bytes", [str(tmp / "bad.area"), "ro.x=" + "v" * 92], 1),
        ]
        for name, argv, status in refusals:
            code, stdout, stderr = run(qemu, root, [tool, *argv])
            made = Path("/dev/pl904-area").exists() or (tmp / "bad.area").exists()
            case(f"the tool refuses {name}", code == status and not made and stderr != "",
                 f"status {code}, stderr {stderr!r}, made {made}")
    return min(len(failures), 100)


if __name__ == "__main__":
    sys.exit(main())
