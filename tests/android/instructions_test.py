#!/usr/bin/python3
"""The device program's guest instructions against the C reference's, on an
ABI's oldest runtime: a guard of its performance that no machine's load can
move (the counts are deterministic; no time is taken).

    instructions_test.py --abi ABI --root ROOT --program PROGRAM --work DIR

Run as root; it puts itself in a sandbox (scripts/sandbox: private mount and
PID namespaces, a tmpfs on /data). It builds the C reference of
../shared/perf with the ABI's device toolchain and the counting plugin
(bench/guest.py), lays out the benchmark's full bound and empty work
directory (bench/layout.py), and runs program and reference on each under
`qemu -L ROOT -cpu MODEL` (the first model of the ABI's row in
android/abis.tsv, the one with the ARMv8 instructions) with the plugin, each
the child of the same fixed parent (bench/parent.c) with the same uptime
text, as bench/run counts them. It fails when the two print different bytes,
when either fails, or when the program's count is over its limit of
bench/targets.tsv (device_full_bound_ratio, device_empty_ratio) times the
reference's; it prints the counts and ratios either way.
"""

import argparse
import csv
import os
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent.parent
BENCH = REPO / "bench"
sys.path.insert(0, str(BENCH))
sys.path.insert(0, str(REPO / "android"))
import guest  # noqa: E402
import layout  # noqa: E402
import wing  # noqa: E402

# The cases held, each with its limit in bench/targets.tsv.
CASES = ((layout.FULL_BOUND, "full bound", "device_full_bound_ratio"),
         (layout.EMPTY, "empty work directory", "device_empty_ratio"))
UPTIME = "2864.31 11212.17\n"  # bench/run's fixture


def limits():
    with open(BENCH / "targets.tsv", encoding="utf-8", newline="") as stream:
        return {row["target"]: float(row["limit"])
                for row in csv.DictReader(stream, delimiter="\t", quoting=csv.QUOTE_NONE)}


def bind(source, target):
    subprocess.run(["mount", "--bind", str(source), str(target)], check=True)


def count(parent, scratch, emulator, plugin, command):
    """Runs COMMAND under EMULATOR with the counting PLUGIN, as the fixed
    parent's child; (exit status, standard output, standard error, the
    plugin's total)."""
    counts = scratch / "counts.txt"
    if counts.exists():
        counts.unlink()
    words = [*emulator, "-plugin", f"{plugin},out={counts}", *command]
    # The same command file for every run: the parent's command line, which
    # the writer search reads, is the same for every child.
    (scratch / "command").write_bytes(b"".join(os.fsencode(str(w)) + b"\0" for w in words))
    done = subprocess.run([parent, scratch / "command"], capture_output=True)
    total = None
    if counts.exists():
        for line in counts.read_text().splitlines():
            if line.startswith("total "):
                total = int(line.split()[1])
    return done.returncode, done.stdout, done.stderr, total


def inside(args):
    abi = wing.abi(args.abi)
    cpu = abi.qemu_cpus[0]
    work = Path(args.work)
    plugin = guest.plugin()
    reference = guest.reference(abi.name, work / "reference")
    scratch = Path(tempfile.mkdtemp(prefix="pl904-instructions-", dir="/data"))
    parent = scratch / "parent"
    subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-o", parent, BENCH / "parent.c"],
                   check=True)
    (scratch / "uptime").write_text(UPTIME)
    bind(scratch / "uptime", "/proc/uptime")
    # The 32-bit BoringSSL reads /proc/cpuinfo at start-up: a Cortex-A7's,
    # as in bench/run, not the host's.
    bind(BENCH / "cpuinfo-cortex-a7.txt", "/proc/cpuinfo")
    emulator = [abi.qemu, "-L", args.root, "-cpu", cpu]
    limit = limits()
    failures = []
    print(f"{abi.name} on {args.root} under -cpu {cpu}: guest instructions, program against "
          f"the C reference ({guest.PERF_REFERENCE / 'mini.c'})")
    for case, title, target in CASES:
        work_dir = f"/data/local/tmp/pl904-bench/{case}"  # bench/run's
        layout.lay_out(case, work_dir)
        runs = {}
        ran = True
        for tool, path in (("program", args.program), ("reference", reference / "mini")):
            runs[tool] = count(parent, scratch, emulator, plugin,
                               [path, "--profile", work_dir, "SN-BENCH"])
            status, out, err, total = runs[tool]
            if status != 0 or total is None or not out.startswith(b"PL904_PROFILE_JSON="):
                failures.append(f"{title}: the {tool} did not succeed (exit {status}): "
                                f"{err.decode(errors='replace')[-500:]}")
                ran = False
        if not ran:
            continue
        (_, out_p, _, p), (_, out_c, _, c) = runs["program"], runs["reference"]
        if out_p != out_c:
            failures.append(f"{title}: program and reference print different bytes "
                            f"({len(out_p):,} and {len(out_c):,})")
        ratio = p / c
        verdict = "within" if ratio <= limit[target] else "OVER"
        same = f", the same {len(out_p):,} bytes printed" if out_p == out_c else ""
        print(f"  {title}: {p:,} against {c:,}: {ratio:.3f}x ({verdict} {limit[target]:.2f}x)"
              f"{same}")
        if ratio > limit[target]:
            failures.append(f"{title}: {ratio:.3f}x the C reference's instructions, over "
                            f"{limit[target]:.2f}x by {p - limit[target] * c:,.0f}")
    for failure in failures:
        print(f"FAILED: {abi.name}, {failure}", file=sys.stderr)
    return 1 if failures else 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--abi", required=True, choices=sorted(wing.ABIS))
    parser.add_argument("--root", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args(argv[1:])
    if args.inside:
        try:
            return inside(args)
        except wing.WingError as error:
            print(f"FAILED: {error}", file=sys.stderr)
            return 1
    if os.geteuid() != 0:
        print("instructions_test.py: run as root (it needs mount and PID namespaces)",
              file=sys.stderr)
        return 1
    return subprocess.run(["bash", REPO / "scripts" / "sandbox", "--data-size", "64m",
                           sys.executable, __file__, *argv[1:], "--inside"]).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))
