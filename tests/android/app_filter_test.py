#!/usr/bin/env python3
"""Every system call a device program makes across the end-to-end suite is
one that the app seccomp filter of every Android release from 8.1 to 15
allows on its architecture; a call outside it would kill the program with
SIGSYS when an app (or anything an app started) runs it, with no line
printed.

    app_filter_test.py --abi ABI --release RELEASE --root ROOT --program PROGRAM
                       --e2e E2E_TESTS --spawn HELPER --check-profile TOOL --schema FILE
                       [--jobs N] [--filter PATTERN] [--keep DIR]

Each case of the suite runs in a harness process of its own (its own
sandbox), with the device program on ROOT (an Android runtime of
scripts/android-runtime, release RELEASE, for ABI, a row of
android/abis.tsv) started by a wrapper that execs qemu as the suite's copies do, with
its system call log on: `qemu-arm -L ROOT -d strace -D LOG` (the log in a
file of its own, so the program's standard error stays the outcome's).
The harness checks every case as in the android* copies of the suite, so a
case that fails here fails the test. The calls of the program's runs
(android/seccomp.py's logged_calls says how qemu's names become the
lists') are then looked up in the app allowlists that android/seccomp.py
derives from bionic's lists of each release (the manifest's seccomp set). The test fails naming each call
outside a list, the releases whose filter kills it, and cases that made
it; on success it prints every call and how many runs made it.

Runs of other programs through the wrapper are left out of the record:
the release's property tool that some cases run first, and the program as
linked before the mend (pl904-profile.unmended), which no device runs.
CodePath.* cases are left out: they run the program under qemu with a log
of their own (QEMU_LOG), which the recording's options would replace.

Every run's log must reach the program's exit_group, but for one kind of
run: qemu opens its log on the lowest free descriptor, so a run started
with standard input closed has its log on descriptor 0, and the close(0)
at the program's exit (its C library closes the standard streams) ends
the log there (the calls after it, the same
in every run, are in the other runs' logs). A log cut short otherwise
(the program killed, the log lost) fails the test, and so does a record
without the calls every run makes (write, exit_group): a wrapper that
recorded nothing cannot pass.

Exit status 0 when every call is allowed everywhere, 1 otherwise.
"""

import argparse
import collections
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "android"))
import seccomp  # noqa: E402
import wing  # noqa: E402

LEFT_OUT = "CodePath.*"
# The harness copies the program to bin/pl904-profile in its sandbox; the
# wrapper names each log after the program it started.
PROGRAM_NAME = "pl904-profile"
CASE_TIMEOUT = 300
ENDINGS = {"exit": "logged to their exit",
           "log closed": "logged until the close of a standard descriptor that qemu's log took",
           "cut": "with a log cut short"}


def list_cases(e2e, pattern):
    listing = subprocess.run([e2e, "--gtest_list_tests", "--gtest_filter=" + pattern],
                             stdout=subprocess.PIPE, check=True, universal_newlines=True).stdout
    cases = []
    suite = None
    for line in listing.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            suite = line.split()[0]
        else:
            cases.append(suite + line.split()[0])
    return cases


def write_wrapper(path, emulator, root, log_dir):
    # exec keeps the pid and the parent, which the program's writer search
    # relies on; mktemp gives each run a log of its own (cases run some
    # programs more than once), named after the program run.
    with open(path, "w", encoding="utf-8") as stream:
        stream.write("#!/bin/sh -p\n"
                     "# Runs a device program on an Android runtime under user-mode emulation,\n"
                     "# with qemu's system call log in a file of its own.\n"
                     "log=$(mktemp '%s'/\"${1##*/}.XXXXXX\") || exit 125\n"
                     "exec %s -L '%s' -d strace -D \"$log\" \"$@\"\n" % (log_dir, emulator, root))
    os.chmod(path, 0o755)


def run_case(index, case, args, work):
    """Runs one case in a harness process of its own; returns its record."""
    case_dir = os.path.join(work, "case-%d" % index)
    log_dir = os.path.join(case_dir, "log")
    os.makedirs(log_dir)
    # Cases run the program as other users too: each may write its log.
    os.chmod(case_dir, 0o755)
    os.chmod(log_dir, 0o1777)
    wrapper = os.path.join(case_dir, "emulator")
    write_wrapper(wrapper, wing.abi(args.abi).qemu, args.root, log_dir)
    command = [args.e2e, "--gtest_filter=" + case, "--program=" + args.program,
               "--emulator=" + wrapper, "--android-root=" + args.root,
               "--android-release=" + args.release, "--spawn=" + args.spawn,
               "--check-profile=" + args.check_profile, "--schema=" + args.schema]
    if os.path.exists(args.program + ".unmended"):
        command.append("--unmended=" + args.program + ".unmended")
    try:
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             timeout=CASE_TIMEOUT)
        status, output = run.returncode, run.stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired as expired:
        status = None
        output = (expired.output or b"").decode("utf-8", "replace") + "\n(timed out)"
    runs = []
    others = collections.Counter()
    for name in sorted(os.listdir(log_dir)):
        program = name.rsplit(".", 1)[0]
        if program != PROGRAM_NAME:
            others[program] += 1
            continue
        with open(os.path.join(log_dir, name), encoding="utf-8", errors="replace") as stream:
            text = stream.read()
        runs.append((seccomp.logged_calls(text), seccomp.log_ending(text)))
    return {"case": case, "status": status, "output": output, "runs": runs, "others": others}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--abi", required=True, choices=sorted(wing.ABIS))
    parser.add_argument("--release", required=True, help="the runtime's release (5.1, 10, ...)")
    parser.add_argument("--root", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--e2e", required=True, help="the end-to-end suite's program")
    parser.add_argument("--spawn", required=True)
    parser.add_argument("--check-profile", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--filter", default="*", help="the cases (a GoogleTest filter)")
    parser.add_argument("--keep", help="keep the logs under this directory")
    args = parser.parse_args(argv)
    abi, arch = args.abi, wing.abi(args.abi).arch
    where = "%s on Android %s's runtime" % (abi, args.release)

    try:
        lists = seccomp.read_lists()
        allowed = {release: seccomp.app_allowlist(lists[release], release, arch)
                   for release in seccomp.RELEASES}
    except seccomp.ListError as error:
        print("app filter: %s" % error)
        return 1

    pattern = args.filter + ("-" if "-" not in args.filter else ":") + LEFT_OUT
    cases = list_cases(args.e2e, pattern)
    if not cases:
        print("app filter: no case matches %r" % pattern)
        return 1
    work = tempfile.mkdtemp(prefix="pl904-seccomp.", dir=args.keep)
    os.chmod(work, 0o755)
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            records = list(pool.map(lambda item: run_case(item[0], item[1], args, work),
                                    enumerate(cases)))
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)

    failed = False
    by_call = collections.defaultdict(set)   # call: cases
    run_counts = collections.Counter()       # call: runs making it
    endings = collections.Counter()
    others = collections.Counter()
    runs = 0
    for record in records:
        if record["status"] != 0:
            failed = True
            print("app filter: case %s failed under the recording:\n%s"
                  % (record["case"], record["output"]))
        others.update(record["others"])
        for calls, ending in record["runs"]:
            runs += 1
            endings[ending] += 1
            if ending == "cut":
                failed = True
                print("app filter: a run of the program in %s has a log that ends before its "
                      "exit: the record misses its last calls" % record["case"])
            for call in calls:
                by_call[call].add(record["case"])
                run_counts[call] += 1

    # The record must hold what a run always does: without these the
    # wrapper or the log reader recorded nothing real.
    for must in ("exit_group", "write"):
        if must not in run_counts:
            failed = True
            print("app filter: no run of the program logged %s: the recording is broken" % must)

    outside = seccomp.outside(by_call, allowed)
    for call, releases in outside:
        failed = True
        examples = sorted(by_call[call])
        print("app filter: %s called %s (%d runs, in %s%s), which the app filter of Android %s "
              "kills (SIGSYS)" % (where, call, run_counts[call], ", ".join(examples[:3]),
                                  " and %d more cases" % (len(examples) - 3)
                                  if len(examples) > 3 else "", ", ".join(releases)))

    print("%s: %d cases, %d runs of the program (%s); %d runs of other programs left out (%s)"
          % (where, len(records), runs,
             ", ".join("%d %s" % (n, ENDINGS[what]) for what, n in sorted(endings.items())),
             sum(others.values()), ", ".join(sorted(others)) or "none"))
    print("%d distinct calls, runs making each:" % len(run_counts))
    for call in sorted(run_counts):
        print("  %-22s %4d" % (call, run_counts[call]))
    print("app allowlist sizes (%s): %s" % (arch, ", ".join(
        "%s %d" % (release, len(allowed[release])) for release in seccomp.RELEASES)))
    if failed:
        print("result: FAILED")
        return 1
    print("result: every call is in the app allowlist of Android %s to %s (%s)"
          % (seccomp.RELEASES[0], seccomp.RELEASES[-1], arch))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
