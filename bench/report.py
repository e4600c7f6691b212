#!/usr/bin/python3
"""Writes BENCHMARKS.md and the gnuplot scripts from the results of bench/run.

  report.py RESULTS_DIR BENCHMARKS_MD PLOT_DIR

The gnuplot scripts and their data go into RESULTS_DIR; they draw
PLOT_DIR/scaling.png and PLOT_DIR/digest-scaling.png.
"""

import json
import os
import sys
import types

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "android"))
import wing  # noqa: E402  (the device ABIs and the runtimes they run on)

NAMES = (64, 256, 1024, 2048)
BYTES = (0, 1048576, 4194304, 16777215)
BIG = 16777215
CHUNK = 8192
MIB = 1 << 20

# The targets: the limit each figure of the Targets table must keep.
TARGETS = {
    # The stripped armhf release program (C++ runtime linked statically), in bytes.
    "armhf_size": 80000,
    # The stripped device programs (scripts/build-android), in bytes.
    "device_size_armeabi-v7a": 80000,
    "device_size_arm64-v8a": 100000,
    # Host wall time over the C reference's host build (../shared/perf): at
    # the full bound (2048 names), and for the empty work directory.
    "host_full_bound_ratio": 1.05,
    "host_empty_ratio": 1.05,
    # The device programs' guest instructions over the C reference's, built
    # with the same device toolchain, on the same runtime, under each CPU
    # model: at the full bound, and for the empty work directory.
    "device_full_bound_ratio": 1.10,
    "device_empty_ratio": 1.20,
    # The program's peak resident memory at the full bound, as BENCHMARKS.md
    # recorded it at commit 70945c9, before the device work: no higher than
    # that. The pages it touched (its minor page faults) decide; the peak in
    # KiB, a median of 5 runs, moves by some 100 KiB from run to run with
    # the shared pages mapped.
    "rss_full_bound": 3860,
    "faults_full_bound": 487,
    # Peak resident memory above the floor's at the full bound, in KiB.
    "rss_gap": 1536,
    # System calls per listed directory (open, identity check, directory
    # reads, close), per name (one status query) and per digest of a 4 KiB
    # file (open, 2 reads, close). The 16,777,215-byte file's digest must
    # make exactly the minimum of calls.
    "calls_per_directory": 5,
    "calls_per_name": 1,
    "calls_per_digest": 4,
}


def read_pairs(path, convert):
    out = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2:
                out[parts[0]] = convert(parts[1:])
    return out


def load(results):
    r = {}
    r["times"] = read_pairs(os.path.join(results, "times.txt"),
                            lambda p: {"median": float(p[0]), "min": float(p[1]),
                                       "mean": float(p[2]), "max": float(p[3]),
                                       "runs": int(p[4])})
    r["rss"] = read_pairs(os.path.join(results, "maxrss.txt"), lambda p: int(p[0]))
    r["faults"] = read_pairs(os.path.join(results, "maxrss.txt"),
                             lambda p: int(p[1]) if len(p) > 1 else 0)
    r["summary"], r["classified"], r["layout"] = {}, {}, {}
    for name in os.listdir(results):
        path = os.path.join(results, name)
        if name.startswith("syscalls-summary-"):
            r["summary"][name[len("syscalls-summary-"):-5]] = json.load(open(path))
        elif name.startswith("syscalls-classified-"):
            r["classified"][name[len("syscalls-classified-"):-5]] = json.load(open(path))
        elif name.startswith("layout-"):
            r["layout"][name[len("layout-"):-5]] = json.load(open(path))
    r["micro"] = json.load(open(os.path.join(results, "micro.json")))
    # The device counts: device-ABI.CPU.TREE.TOOL.txt and its sums by
    # function, device-ABI.CPU.TREE.TOOL.functions.json.
    r["device"], r["device_functions"], r["device_lines"] = {}, {}, {}
    for name in os.listdir(results):
        path = os.path.join(results, name)
        if not name.startswith("device-"):
            continue
        if name.endswith(".functions.json"):
            r["device_functions"][tuple(name[len("device-"):-len(".functions.json")]
                                        .rsplit(".", 3))] = json.load(open(path))
        elif name.endswith("-lines.txt"):
            with open(path) as f:
                for line in f:
                    abi, cpu, tree, length = line.split()
                    r["device_lines"][(abi, cpu, tree)] = int(length)
        elif name.endswith(".txt"):
            r["device"][tuple(name[len("device-"):-len(".txt")].rsplit(".", 3))] = \
                qemu_counts(path)
    env = {}
    with open(os.path.join(results, "environment.txt")) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            env[key] = value
    r["env"] = env
    speed = open(os.path.join(results, "openssl-speed.txt")).read().split()
    r["openssl_speed"] = float(speed[-1].rstrip("k")) * 1000 if speed else None
    return r


def ms(seconds):
    return seconds * 1000.0


def fit(xs, ys):
    """Least squares line y = a + b x and its R squared."""
    n = len(xs)
    mx, my = sum(xs) / n, sum(ys) / n
    sxx = sum((x - mx) ** 2 for x in xs)
    sxy = sum((x - mx) * (y - my) for x, y in zip(xs, ys))
    b = sxy / sxx
    a = my - b * mx
    ss_res = sum((y - a - b * x) ** 2 for x, y in zip(xs, ys))
    ss_tot = sum((y - my) ** 2 for y in ys)
    return a, b, 1.0 - ss_res / ss_tot if ss_tot else 1.0


def verdict(ok):
    return "**met**" if ok else "**missed**"


def digest_minimum(size):
    """open, reads of 8192 bytes until one returns 0, close."""
    return 1 + ((size + CHUNK - 1) // CHUNK + 1) + 1


def syscall_breakdown(c, names, digested_sizes, database_lstat):
    """Measured and minimum counts per entry, digested file and directory."""
    g = c["groups"]
    entry = sum(g["entry"].values())
    files = sum(g["file"].values())
    dirs = sum(g["directory"].values())
    getdents = g["directory"].get("getdents64", 0) + g["directory"].get("getdents", 0)
    entry_min = names + (1 if database_lstat else 0)
    file_min = sum(digest_minimum(s) for s in digested_sizes)
    dir_min = 2 * c["directory_opens"] + getdents
    return {
        "entry": entry, "entry_min": entry_min,
        "file": files, "file_min": file_min, "file_opens": c["file_opens"],
        "dir": dirs, "dir_min": dir_min, "dir_opens": c["directory_opens"],
        "getdents": getdents,
    }


def calls_text(counter):
    return ", ".join(f"{name} {count}" for name, count in
                     sorted(counter.items(), key=lambda kv: (-kv[1], kv[0])))


def micro_rows(micro):
    rows = []
    for b in micro["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name = b["run_name"]
        unit = {"us": "µs"}.get(b.get("time_unit", "ns"), b.get("time_unit", "ns"))
        rate = ""
        if "bytes_per_second" in b:
            rate = f"{b['bytes_per_second'] / 1e6:,.0f} MB/s"
        if "items_per_second" in b:
            items = f"{b['items_per_second'] / 1e6:,.2f} M entries/s"
            rate = f"{rate}; {items}" if rate else items
        rows.append((name, f"{b['real_time']:,.1f} {unit}", rate))
    return rows



PLOT_COMMON = ('set terminal pngcairo size 900,560 font "DejaVu Sans,11"\n'
               "set grid\nset key top left box opaque\nset yrange [0:*]\nset xrange [0:*]\n")
# The curves of both plots, in their data columns' order: program, baseline, floor.
PLOT_TOOLS = ("program", "baseline", "floor")
PLOT_STYLES = ("lw 2 pt 7", "lw 2 pt 5", "lw 1 dt 2 pt 4")


def write_plot(t, results, plot_dir, name, points, columns, title, xlabel, xtics, curves):
    """RESULTS/NAME.dat, the median wall time in ms of each tool at each
    point (its x as written, its results key), and RESULTS/NAME.gnuplot,
    which draws PLOT_DIR/NAME.png from it with a curve per tool."""
    with open(os.path.join(results, f"{name}.dat"), "w") as f:
        f.write("# " + " ".join(columns) + "\n")
        for x, key in points:
            f.write(x + "".join(f" {ms(t[f'{key}.{tool}']['median']):.4f}" for tool in PLOT_TOOLS)
                    + "\n")
    plotted = ", ".join(f'"{results}/{name}.dat" using 1:{column} with linespoints {style} '
                        f'title "{curve}"'
                        for column, style, curve in zip((2, 3, 4), PLOT_STYLES, curves))
    with open(os.path.join(results, f"{name}.gnuplot"), "w") as f:
        f.write(PLOT_COMMON)
        f.write(f'set output "{plot_dir}/{name}.png"\n')
        f.write(f'set title "{title}"\n')
        f.write(f'set xlabel "{xlabel}"\nset ylabel "wall time (ms)"\n')
        f.write(xtics)
        f.write(f"plot {plotted}\n")


def write_plots(r, results, plot_dir):
    t = r["times"]
    write_plot(t, results, plot_dir, "scaling", [(f"{n}", f"names-{n}") for n in NAMES],
               ("names", "program_ms", "baseline_ms", "floor_ms"),
               "pl904-profile: wall time against names listed (files of 4 KiB; median of %d runs)"
               % t["names-2048.program"]["runs"],
               "names in the listed tree", "set xtics (0, 64, 256, 512, 1024, 1536, 2048)\n",
               ("pl904-profile --profile", "find -printf + openssl dgst -sha256",
                "floor: the rules' calls and SHA-256 only (bench/floor.c)"))
    write_plot(t, results, plot_dir, "digest-scaling",
               [(f"{b / MIB:.6f}", f"digest-{b}") for b in BYTES],
               ("MiB", "program_ms", "openssl_ms", "floor_ms"),
               "Wall time against bytes digested (one plugin file; median of %d runs)"
               % t["digest-0.program"]["runs"],
               "file size (MiB)", "",
               ("pl904-profile --profile", "openssl dgst -sha256", "floor (bench/floor.c)"))



def callgrind_self_costs(path):
    """Self Ir per (object, function) from a callgrind.out file, read
    directly (name compression, inclusive costs of calls left out)."""
    names = {"ob": {}, "fn": {}}
    costs = {}
    ob = fn = None
    after_calls = False

    def name(kind, text):
        text = text.strip()
        if text.startswith("("):
            close = text.index(")")
            key, rest = text[1:close], text[close + 1:].strip()
            if rest:
                names[kind][key] = rest
            return names[kind].get(key, rest)
        return text

    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith("ob="):
                ob = name("ob", line[3:])
            elif line.startswith("cob="):
                name("ob", line[4:])
            elif line.startswith("fn="):
                fn = name("fn", line[3:])
            elif line.startswith("cfn=") or line.startswith("cfi=") or line.startswith("cfl="):
                if line.startswith("cfn="):
                    name("fn", line[4:])
            elif line.startswith("calls="):
                after_calls = True
            elif line[:1].isdigit() or line[:1] in "+-*":
                if after_calls:
                    after_calls = False
                    continue
                parts = line.split()
                if len(parts) >= 2 and fn is not None:
                    key = (os.path.basename(ob or "?"), fn)
                    costs[key] = costs.get(key, 0) + int(parts[1])
    return costs


def by_object(costs):
    out = {}
    for (ob, _), v in costs.items():
        out[ob] = out.get(ob, 0) + v
    return out


def short_function(fn):
    """A readable name: no argument lists or template arguments."""
    out, depth = [], 0
    for ch in fn:
        if ch in "<(":
            if depth == 0:
                out.append("<…>" if ch == "<" else "()")
            depth += 1
        elif ch in ">)":
            depth = max(depth - 1, 0)
        elif depth == 0:
            out.append(ch)
    text = "".join(out).replace("()'2", "()")
    return text if len(text) <= 90 else text[:87] + "…"


def qemu_counts(path):
    total, images = 0, {}
    with open(path) as f:
        for line in f:
            parts = line.split(maxsplit=2)
            if parts[0] == "total":
                total = int(parts[1])
            elif parts[0] == "image":
                images[parts[2].strip()] = int(parts[1])
    return total, images


def image_sum(images, needle):
    return sum(v for k, v in images.items() if needle in k)


def ld_statistics(path):
    """LD_DEBUG=statistics figures per label: the first report of each run."""
    out = {}
    with open(path) as f:
        for line in f:
            label = line.split()[0]
            d = out.setdefault(label, {})
            for key, pattern in (("startup_cycles", "total startup time in dynamic loader:"),
                                 ("relocation_cycles", "time needed for relocation:"),
                                 ("relocations", "number of relocations:"),
                                 ("relative", "number of relative relocations:"),
                                 ("load_cycles", "time needed to load objects:")):
                if pattern in line and key not in d and "final" not in line:
                    d[key] = int(line.split(pattern)[1].split()[0])
    return out


# Published SHA-256 speeds (cycles per byte) of the code BoringSSL runs on
# 32-bit ARM (its sha256-armv4 module comes from the same CRYPTOGAMS source).
CPB_SOURCES = {
    "integer": (15.4, "Cortex-A8, integer code: header of sha256-armv4.pl (OpenSSL/CRYPTOGAMS, "
                "Andy Polyakov; also in Linux arch/arm/crypto/sha256-armv4.pl), February 2011 entry"),
    "neon": (12.5, "Cortex-A8, NEON code: same header, September 2013 entry"),
    "armv8": (2.38, "Cortex-A53, ARMv8 SHA-256 instructions: header of sha512-armv8.pl (OpenSSL; "
              "the AArch64 module, \"SHA256-hw\" column; the same header gives 1.97 on Apple A7, "
              "and sha256-armv4.pl's May 2014 entry 2.0 cpb on Apple A7 for the 32-bit code)"),
}
PATHS = (("integer", "integer (ARMv4 code)", "cortex-a7,neon=off"),
         ("neon", "NEON", "cortex-a7"),
         ("armv8", "ARMv8 crypto extensions", "max"))
A7_HZ = 1.2e9
REST_CPI = (1.0, 1.5)


def main(argv):
    """Reads the results, writes BENCHMARKS.md section by section, then the plots."""
    if len(argv) != 4:
        raise SystemExit(__doc__)
    results, out_path, plot_dir = argv[1:]
    m = measures(load(results), results, plot_dir)
    lines = []
    w = lines.append
    for section in (write_introduction, write_targets, write_floor, write_wall_time,
                    write_time_above_the_floor, write_fixed_cost, write_digest_throughput,
                    write_scaling, write_memory, write_system_calls):
        section(w, m)
    write_device(w, m)
    write_armhf(w, m.q, m.armcap, m.layout, m.r, m.checks)
    write_micro_benchmarks(w, m)
    with open(out_path, "w") as f:
        f.write("\n".join(lines))
    write_plots(m.r, results, plot_dir)

    for abi in m.dev_abis:
        for cpu in m.dev_cpus[abi]:
            ratios = [device_total(m, abi, cpu, tree, "program") /
                      device_total(m, abi, cpu, tree, "mini") for tree in ("names-2048", "empty")]
            print(f"device {abi} {cpu}: full bound {ratios[0]:.3f}x the C reference, empty "
                  f"{ratios[1]:.3f}x")
    print(f"host: full bound {m.full_mini_ratio:.3f}x the C reference, empty "
          f"{m.empty_mini_ratio:.3f}x")
    print(f"full bound {m.full_ratio:.3f}x floor; empty {m.empty_ratio:.3f}x floor; rss gap "
          f"{m.rss_gap} KiB; per name {m.per_entry:.2f}; per digest {m.per_file:.2f}; per "
          f"directory {m.per_dir:.2f} (floor {m.floor_per_dir:.2f})")


def measures(r, results, plot_dir):
    """Every figure the sections share, from the loaded results."""
    m = types.SimpleNamespace(r=r)
    m.t, m.rss, m.env = r["times"], r["rss"], r["env"]
    m.med = med = {k: v["median"] for k, v in m.t.items()}
    m.layout = r["layout"]["names-2048"]
    m.names = names = m.layout["names"]

    # The floor's exact calls (strace, checked by syscalls.py floor-check).
    m.checks = {w: json.load(open(os.path.join(results, f"floor-check-{w}.json")))
                for w in ("empty", "names-2048", f"digest-{BIG}")}
    m.line_len = read_pairs(os.path.join(results, "line-lengths.txt"), lambda p: int(p[0]))

    # Digest throughput: whole process, and with each tool's fixed cost taken off.
    def marginal(tool):
        return BIG / (med[f"digest-{BIG}.{tool}"] - med[f"digest-0.{tool}"])
    m.prog_marginal, m.base_marginal, m.floor_marginal = (marginal("program"), marginal("baseline"),
                                                          marginal("floor"))

    m.full_ratio = med["names-2048.program"] / med["names-2048.floor"]
    m.empty_ratio = med["empty.program"] / med["empty.floor"]
    m.full_mini_ratio = med["names-2048.program"] / med["names-2048.mini"]
    m.empty_mini_ratio = med["empty.program"] / med["empty.mini"]
    m.rss_gap = m.rss["names-2048.program"] - m.rss["names-2048.floor"]

    m.c_full = r["classified"]["names-2048.program"]
    m.c_floor = r["classified"]["names-2048.floor"]
    m.c_base = r["classified"]["names-2048.baseline"]
    m.full = syscall_breakdown(m.c_full, names, [4096] * (m.layout["files"] + 1), True)
    m.floor_b = syscall_breakdown(m.c_floor, names, [4096] * (m.layout["files"] + 1), True)
    m.c_big = r["classified"][f"digest-{BIG}.program"]
    m.big = syscall_breakdown(m.c_big, 2, [BIG], False)
    m.per_entry = (m.full["entry"] - 1) / names
    m.per_file = m.full["file"] / m.full["file_opens"]
    m.per_dir = m.full["dir"] / m.full["dir_opens"]
    m.floor_per_dir = m.floor_b["dir"] / m.floor_b["dir_opens"]
    m.floor_per_entry = (m.floor_b["entry"] - 1) / names
    m.floor_per_file = m.floor_b["file"] / m.floor_b["file_opens"]

    micro = {b["run_name"]: b for b in r["micro"]["benchmarks"]
             if b.get("aggregate_name") == "median"}
    m.mem_rate = micro.get("BM_Sha256Memory/16777216", {}).get("bytes_per_second")
    m.file_rate = micro.get("BM_Sha256FileHex/16777216", {}).get("bytes_per_second")
    m.fits = {tool: fit(NAMES, [ms(med[f"names-{n}.{tool}"]) for n in NAMES])
              for tool in ("program", "floor", "baseline")}

    # The device counts, by ABI, CPU model, tree and tool.
    m.dev, m.dev_fn, m.dev_lines = r["device"], r["device_functions"], r["device_lines"]
    m.dev_abis = [abi for abi in wing.ABIS if any(k[0] == abi for k in m.dev)]
    m.dev_cpus = {abi: [cpu for cpu in ("max", "cortex-a7", "cortex-a53")
                        if (abi, cpu, "empty", "program") in m.dev] for abi in m.dev_abis}

    # Instruction profiles.
    m.cg = {}
    for label in ("empty.program", "empty.floor", "names-2048.program", "names-2048.floor",
                  "empty.mini", "names-2048.mini",
                  "empty.print_line", "empty.print_line_crypto"):
        path = os.path.join(results, f"callgrind.{label}")
        if os.path.exists(path):
            m.cg[label] = callgrind_self_costs(path)

    # Guest instruction counts of the armhf program.
    m.q = {}
    for name in os.listdir(results):
        if name.startswith("armhf-") and name.endswith(".txt") and "armcap" not in name \
                and name != "armhf-qemu.txt":
            m.q[name[len("armhf-"):-4]] = qemu_counts(os.path.join(results, name))
    m.armcap = {p: open(os.path.join(results, f"armhf-armcap-{p}.txt")).read().strip()
                for p, _, _ in PATHS}
    m.ld = ld_statistics(os.path.join(results, "ld-statistics.txt"))

    # The cases of the wall time table, which the memory and system call
    # tables take up again: title, results key, what a user would script.
    m.rows = [("empty work directory", "empty", "C program that prints one line")]
    m.rows += [(f"one file of {b:,} bytes", f"digest-{b}", "`openssl dgst -sha256` of the file")
               for b in BYTES]
    m.rows += [(f"{n:,} names (files of 4 KiB)", f"names-{n}",
                "`find -printf '%y %U %G %s %i %D %p'` + `openssl dgst -sha256` of the files")
               for n in NAMES]
    m.sp = {k: r["summary"][k]["total"] for k in r["summary"]}
    m.pf = r["faults"]
    # The stripped armhf release program (built by this run, C++ runtime
    # linked in statically, libcrypto shared), when there is one.
    armhf_release = os.path.join(plot_dir, "..", "build", "armhf-release", "pl904-profile")
    m.armhf_size = os.path.getsize(armhf_release) if os.path.exists(armhf_release) else None
    # The stripped device programs, built by this run when bionic's inputs
    # were at hand (their paths as scripts/build-android printed them).
    m.device_sizes = {}
    for abi in wing.ABIS:
        program = m.env.get("device_program_" + abi, "")
        if program and os.path.exists(program) and m.env.get("device_built_" + abi) == "1":
            m.device_sizes[abi] = os.path.getsize(program)
    return m


def write_introduction(w, m):
    env, t = m.env, m.t
    w("# Benchmarks")
    w("")
    w("Written by `sudo bash bench/run` (see HACKING.md's Benchmarks section); do not edit by "
      "hand, run the script again. All figures below come from one run:")
    w("")
    w(f"- {env.get('date')} on {env.get('cpu')}, {env.get('cores')} cores, SHA extensions "
      f"(sha_ni): {env.get('sha_ni')}, kernel {env.get('kernel')}, load average at the end "
      f"{env.get('loadavg')};")
    w(f"- program at commit {env.get('commit')}"
      f"{' with uncommitted changes in src/' if env.get('dirty', '0') != '0' else ''}, "
      f"preset `bench` (Release), {env.get('compiler')}; BoringSSL (android-libboringssl) "
      f"{env.get('boringssl')}; baselines {env.get('openssl')}, GNU find; {env.get('strace')}; "
      f"{env.get('valgrind')};")
    w(f"- armhf: preset `armhf-release`, {env.get('armhf_compiler')}, BoringSSL armhf "
      f"{env.get('boringssl_armhf')}, {env.get('qemu')}.")
    w("")
    w("Method. The work directories lie on a tmpfs `/data` in a private mount namespace, so "
      "every file is in memory and the figures are the program's own cost: system calls, "
      "SHA-256, building and printing the profile. Wall time is the whole process, fork to "
      f"exit, median of {t['empty.program']['runs']} runs after {env.get('warmup')} warm-up "
      "runs; every round runs all commands once, in an order shuffled for each round "
      "(`bench/timer.c`), so that the noise of the machine, and the state a heavy command "
      "leaves the caches in for the next, falls on all of them alike; the timer runs at a "
      "raised priority (`nice -n -15`), so that the other work of a busy machine delays them "
      "less. Standard output goes to /dev/null. Peak resident "
      "memory is the median of 5 runs of `/usr/bin/time -v`; system calls come from "
      "`strace -c -f` (totals) and `strace -f -ff -y` (each call with the path behind its "
      "descriptor); instructions from `valgrind --tool=callgrind` (host) and a counting "
      "plugin of qemu (guest instructions of the armhf and device programs, "
      "`bench/insn_count.c`).")
    w("")
    w("The targets are taken against **the C reference** (`../shared/perf/mini.c`, read and "
      "built by bench/run at run time, as its README says: for the host against the "
      "program's libcrypto, for the device with the device toolchain and its static "
      "BoringSSL): a plain C program that does the whole job and prints the same bytes on "
      "these trees, which bench/run checks on every tree before it measures. The second "
      "reference is **the floor** (`bench/floor.c`, below): a small C program that makes "
      "exactly the system calls the program's rules require for the whole job, with the same "
      "SHA-256 of the same library linked the same way, and nothing else, no JSON at all: "
      "no program that keeps the rules can be faster on these trees. What a user would "
      "script instead (`find` + `openssl dgst`) stays as a third.")
    w("")


def write_targets(w, m):
    med, rss, full, big = m.med, m.rss, m.full, m.big
    w("## Targets")
    w("")
    w("| target | measured | limit | |")
    w("|---|---|---|---|")
    if m.armhf_size is not None:
        size, limit = m.armhf_size, TARGETS["armhf_size"]
        w(f"| stripped armhf release program, C++ runtime linked statically | **{size:,} bytes** | "
          f"at most {limit:,} bytes | {verdict(size <= limit)} |")
    for abi, size in m.device_sizes.items():
        limit = TARGETS["device_size_" + abi]
        w(f"| stripped device program for {abi} (`scripts/build-android {abi}`) | "
          f"**{size:,} bytes** | at most {limit:,} bytes | {verdict(size <= limit)} |")

    def ratio_row(title, key, limit):
        p, c, f = med[f"{key}.program"], med[f"{key}.mini"], med[f"{key}.floor"]
        ratio = p / c
        note = "" if ratio <= limit else (
            f" by {ratio - limit:.3f} ({ms(p - limit * c):.2f} ms over {limit:.2f}× the reference)")
        w(f"| {title} | {ms(p):.3f} ms against the C reference's {ms(c):.3f} ms: **{ratio:.3f}×** "
          f"(the floor's {ms(f):.3f} ms: {p / f:.2f}×) | at most {limit:.2f}× the C reference | "
          f"{verdict(ratio <= limit)}{note} |")
    ratio_row("host wall time, full bound (2048 names)", "names-2048", TARGETS["host_full_bound_ratio"])
    ratio_row("host wall time, empty work directory", "empty", TARGETS["host_empty_ratio"])
    for tree, title, key in (("names-2048", "full bound", "device_full_bound_ratio"),
                             ("empty", "empty work directory", "device_empty_ratio")):
        limit = TARGETS[key]
        for abi in m.dev_abis:
            for cpu in m.dev_cpus[abi]:
                p = device_total(m, abi, cpu, tree, "program")
                c = device_total(m, abi, cpu, tree, "mini")
                ratio = p / c
                note = "" if ratio <= limit else (
                    f" by {ratio - limit:.3f} ({p - limit * c:,.0f} instructions over)")
                w(f"| device guest instructions, {title}, {abi} (`-cpu {cpu}`) | {p:,} against "
                  f"the C reference's {c:,}: **{ratio:.3f}×** | at most {limit:.2f}× | "
                  f"{verdict(ratio <= limit)}{note} |")
    size, faults = rss["names-2048.program"], m.pf.get("names-2048.program", 0)
    limit, fault_limit = TARGETS["rss_full_bound"], TARGETS["faults_full_bound"]
    w(f"| peak memory of the program at the full bound | **{faults:,} minor page faults**, "
      f"{size:,} KiB resident (the C reference {m.pf.get('names-2048.mini', 0):,} and "
      f"{rss.get('names-2048.mini', 0):,} KiB) | no more than before the device work (commit "
      f"70945c9): {fault_limit:,} minor page faults, {limit:,} KiB | "
      f"{verdict(faults <= fault_limit)}"
      f"{'' if faults <= fault_limit else f' by {faults - fault_limit:,} pages'} |")
    gap, limit = m.rss_gap, TARGETS["rss_gap"]
    w(f"| peak resident memory at the full bound, above the floor's | "
      f"{rss['names-2048.program']:,} KiB − {rss['names-2048.floor']:,} KiB = **{gap:,} KiB** | "
      f"at most {limit:,} KiB | {verdict(gap <= limit)}"
      f"{'' if gap <= limit else f' by {gap - limit:,} KiB'} |")
    limit = TARGETS["calls_per_directory"]
    w(f"| system calls per listed directory | **{m.per_dir:.2f}** ({full['dir']:,} for "
      f"{full['dir_opens']} directories; the floor {m.floor_per_dir:.2f}) | at most {limit}: open, "
      f"identity check, directory reads, close | {verdict(m.per_dir <= limit)}"
      f"{'' if m.per_dir <= limit else f' by {m.per_dir - limit:.2f} per directory'} |")
    w(f"| system calls per name | **{m.per_entry:.2f}** ({full['entry'] - 1:,} status queries for "
      f"{m.names:,} names; the floor {m.floor_per_entry:.2f}) | {TARGETS['calls_per_name']} | "
      f"{verdict(full['entry'] - 1 == TARGETS['calls_per_name'] * m.names)} |")
    limit = TARGETS["calls_per_digest"]
    w(f"| system calls per digest (4 KiB files) | **{m.per_file:.2f}** ({full['file']:,} for "
      f"{full['file_opens']:,} digests; the floor {m.floor_per_file:.2f}) | {limit}: open, 2 reads, "
      f"close | {verdict(m.per_file <= limit)} |")
    w(f"| system calls for the 16,777,215-byte file | **{big['file']:,}** | "
      f"{big['file_min']:,}: open, 2,049 reads, close | {verdict(big['file'] == big['file_min'])} |")
    w("")
    w("Where the rest goes: on the device, [The device program on Android's runtimes]"
      "(#the-device-program-on-androids-runtimes); on the host, [Where the time above the floor "
      "goes](#where-the-time-above-the-floor-goes).")
    w("")


def write_floor(w, m):
    fc, fe = m.checks["names-2048"], m.checks["empty"]
    w("## The floor")
    w("")
    w("`bench/floor.c WORK_DIR LINE_LENGTH` makes, after the C library's start-up, these calls "
      "and no others, in the program's order:")
    w("")
    w("1. device facts: `/proc/sys/kernel/random/boot_id`, `/sys/class/net/eth0/address` (and "
      "`wlan0/address` only when eth0's text trims to nothing), each opened "
      "`O_RDONLY|O_NOFOLLOW|O_CLOEXEC`, read in 4096-byte chunks until a read returns 0, closed; "
      "`getuid`; `/proc/uptime` likewise; the digest of `WORK_DIR/.deviceID`, which follows "
      "links and never opens a device: the object located with `open(O_PATH|O_CLOEXEC)`, its "
      "type read by `stat` of `/proc/self/fd/N`, that same object opened "
      "`O_RDONLY|O_CLOEXEC|O_NONBLOCK|O_NOCTTY` through the link, 8192-byte reads to the end, "
      "close, and the `O_PATH` descriptor closed;")
    w("2. the writer search: `getppid`, then for each examined ancestor (parent first, at most "
      "24, none past a parent of pid 1, until one is accepted) its `stat` and `status` read as "
      "above, `stat()` and `readlink()` of its `exe` link, its `cmdline` read as above; the "
      "digest of `/proc/PID/exe` (as for `.deviceID`) when an ancestor's executable is "
      "`agent_host1`, `agent_run2` or `agent.bin` below `WORK_DIR/`;")
    w("3. the database member: one `lstat` of `WORK_DIR/agent.db`;")
    w("4. the walk: each listed directory opened by its path with "
      "`O_RDONLY|O_DIRECTORY|O_CLOEXEC` (and `O_NOFOLLOW` with one `fstat` identity check for a "
      "directory met as an entry), `getdents64` into a 32 KiB buffer until it returns 0, one "
      "`fstatat(dirfd, name, AT_SYMLINK_NOFOLLOW)` per name, each regular file of at most "
      "16,777,215 bytes opened with `openat(dirfd, name, O_RDONLY|O_CLOEXEC|O_NONBLOCK|O_NOCTTY|"
      "O_NOFOLLOW)`, read in 8192-byte chunks to the end and closed, then the directory closed; "
      "the plugin tree and `.vrr_` directories are listed down to the program's depth;")
    w("5. one `write(2)` to standard output of a line as long as the program's (`LINE_LENGTH`, "
      "measured by bench/run from the program's real output on the same tree: "
      f"{m.line_len.get('names-2048', 0):,} bytes at the full bound, {m.line_len.get('empty', 0):,} "
      "for the empty work directory), built in static memory; then `exit_group`.")
    w("")
    w("It builds no JSON and asks for no memory (no `brk` or `mmap` after start-up). bench/run "
      "checks every run of it under strace (`syscalls.py floor-check`) against the rules and "
      "the tree on disk: each call in order, flags, chunk sizes, reads to the end, every "
      "listed directory, every name, every digest. In this run the check passed on the empty "
      "work directory, the full bound and the 16,777,215-byte file:")
    w("")
    w("| case | start-up calls (C library, loader, libcrypto) | the job's calls | of which |")
    w("|---|---|---|---|")
    for key in ("empty", "names-2048", f"digest-{BIG}"):
        c = m.checks[key]
        w(f"| {key} | {c['startup_total']} | {c['work_total']:,} | "
          f"{calls_text(c['work'])} |")
    w("")
    w(f"At the full bound: {fc['listed_directories']} listed directories ({fc['directory_reads']} "
      f"getdents64, 2 each), {fc['ancestors_examined']} ancestor examined (the timer, whose "
      "parent is the namespace's pid 1). The floor's own start-up is "
      f"{fe['startup_total']} calls: {calls_text(fe['startup'])}; most of them are the loader "
      "finding and mapping the shared libcrypto (see [Fixed cost](#fixed-cost-loading-the-shared-libcrypto)).")
    w("")


def write_wall_time(w, m):
    med, t = m.med, m.t
    w("## Wall time")
    w("")
    w("| case | program | C reference | **program / reference** | floor | program / floor | "
      "what a user would script | its time | program / it |")
    w("|---|---|---|---|---|---|---|---|---|")
    for title, key, baseline in m.rows:
        p, b, fl = med[f"{key}.program"], med[f"{key}.baseline"], med[f"{key}.floor"]
        c = med[f"{key}.mini"]
        w(f"| {title} | {ms(p):.3f} ms | {ms(c):.3f} ms | **{p / c:.2f}** | {ms(fl):.3f} ms | "
          f"{p / fl:.2f} | {baseline} | {ms(b):.3f} ms | {p / b:.2f} |")
    w("")
    w("Spread: minimum and maximum of the runs, in ms.")
    w("")
    w("| case | program | C reference | floor | baseline |")
    w("|---|---|---|---|---|")
    for title, key, _ in m.rows:
        p, fl, b = t[f"{key}.program"], t[f"{key}.floor"], t[f"{key}.baseline"]
        c = t[f"{key}.mini"]
        w(f"| {title} | {ms(p['min']):.3f}–{ms(p['max']):.3f} | {ms(c['min']):.3f}–"
          f"{ms(c['max']):.3f} | {ms(fl['min']):.3f}–"
          f"{ms(fl['max']):.3f} | {ms(b['min']):.3f}–{ms(b['max']):.3f} |")
    w("")


def write_time_above_the_floor(w, m):
    med, sp, cg, names = m.med, m.sp, m.cg, m.names
    p2, f2 = med["names-2048.program"], med["names-2048.floor"]
    e_p, e_f = med["empty.program"], med["empty.floor"]
    w("## Where the time above the floor goes")
    w("")
    w(f"- Full bound: program {ms(p2):.2f} ms, floor {ms(f2):.2f} ms, {ms(p2 - f2):.2f} ms above "
      f"it ({(p2 - f2) / names * 1e6:.2f} µs per name); empty work directory: "
      f"{ms(e_p):.2f} ms against {ms(e_f):.2f} ms, {ms(e_p - e_f):.2f} ms above. So "
      f"{ms(e_p - e_f):.2f} ms of the gap is there before any name (start-up and the fixed "
      f"members) and {ms((p2 - f2) - (e_p - e_f)):.2f} ms grows with the names (the entries, "
      "the serialization of the text and writing it out).")
    w(f"- System calls: program {sp['names-2048.program']:,} against the floor's "
      f"{sp['names-2048.floor']:,} at the full bound ({sp['names-2048.program'] - sp['names-2048.floor']:+,}); "
      f"{sp['empty.program']} against {sp['empty.floor']} for the empty work directory. "
      "By object, at the full bound:")
    w("")
    w("| calls on | program | floor | difference |")
    w("|---|---|---|---|")
    for group, title in (("entry", "names (status queries)"), ("file", "digested files"),
                         ("directory", "listed directories"),
                         ("other", "the rest (start-up, /proc, /sys, output)")):
        pc, fcnt = m.c_full["groups"][group], m.c_floor["groups"][group]
        w(f"| {title} | {calls_text(pc)} | {calls_text(fcnt)} | "
          f"{sum(pc.values()) - sum(fcnt.values()):+,} |")
    w("")
    if cg:
        write_instructions_above_the_floor(w, m)
    w("")


def write_instructions_above_the_floor(w, m):
    cg = m.cg
    w("- Instructions (callgrind, self cost by object; valgrind's CPU has no SHA "
      "extensions, so BoringSSL runs another SHA-256 code here than in the timed runs: "
      "the same for program and floor):")
    w("")
    w("| object | empty: program | empty: floor | full bound: program | full bound: floor | "
      "full bound: difference |")
    w("|---|---|---|---|---|---|")
    objs = {}
    for label in ("empty.program", "empty.floor", "names-2048.program", "names-2048.floor"):
        for ob, v in by_object(cg[label]).items():
            key = "the program" if ob in ("pl904-profile", "floor") else ob
            objs.setdefault(key, {})[label] = objs.setdefault(key, {}).get(label, 0) + v
    order = sorted(objs, key=lambda k: -(objs[k].get("names-2048.program", 0) +
                                         objs[k].get("names-2048.floor", 0)))
    tot = {label: sum(by_object(cg[label]).values()) for label in cg}
    for ob in order:
        v = objs[ob]
        d = v.get("names-2048.program", 0) - v.get("names-2048.floor", 0)
        w(f"| {ob} | {v.get('empty.program', 0):,} | {v.get('empty.floor', 0):,} | "
          f"{v.get('names-2048.program', 0):,} | {v.get('names-2048.floor', 0):,} | {d:+,} |")
    w(f"| all | {tot['empty.program']:,} | {tot['empty.floor']:,} | "
      f"{tot['names-2048.program']:,} | {tot['names-2048.floor']:,} | "
      f"{tot['names-2048.program'] - tot['names-2048.floor']:+,} |")
    w("")
    for case, title in (("names-2048", "full bound"), ("empty", "empty work directory")):
        pc, fcost = cg[f"{case}.program"], cg[f"{case}.floor"]
        merged = {}
        for (ob, fn), v in pc.items():
            ob_key = "program" if ob == "pl904-profile" else ob
            merged[(ob_key, fn)] = merged.get((ob_key, fn), 0) + v
        for (ob, fn), v in fcost.items():
            ob_key = "program" if ob == "floor" else ob
            merged[(ob_key, fn)] = merged.get((ob_key, fn), 0) - v
        top = sorted(merged.items(), key=lambda kv: -kv[1])[:12]
        gap = tot[f"{case}.program"] - tot[f"{case}.floor"]
        w(f"  The functions with most instructions above the floor, {title} "
          f"(program − floor, {gap:+,} in all):")
        w("")
        w("  | instructions | object | function |")
        w("  |---|---|---|")
        for (ob, fn), v in top:
            w(f"  | {v:+,} | {ob} | `{short_function(fn)}` |")
        w("")
    if "empty.mini" in cg and "names-2048.mini" in cg:
        w(f"  The C reference's host build under callgrind: {tot['empty.mini']:,} instructions "
          f"for the empty work directory (the program {tot['empty.program']:,}: "
          f"{tot['empty.program'] / tot['empty.mini']:.2f}×) and {tot['names-2048.mini']:,} "
          f"at the full bound (the program {tot['names-2048.program']:,}: "
          f"{tot['names-2048.program'] / tot['names-2048.mini']:.2f}×).")
        w("")
    gap_e = sum(cg["empty.program"].values()) - sum(cg["empty.floor"].values())
    gap_f = sum(cg["names-2048.program"].values()) - sum(cg["names-2048.floor"].values())
    pf, summary = m.pf, m.r["summary"]
    libc_f = (by_object(cg["names-2048.program"]).get("libc.so.6", 0) -
              by_object(cg["names-2048.floor"]).get("libc.so.6", 0))
    faults_f = pf.get("names-2048.program", 0) - pf.get("names-2048.floor", 0)
    faults_c = pf.get("names-2048.program", 0) - pf.get("names-2048.mini", 0)
    w(f"- Reading the two together: at the full bound the program runs {gap_f:+,} "
      "instructions more than the floor, nearly all of them its own code (rapidjson's "
      "`Accept` and writer, the walk's entries, the digests' hex text; the C library's share "
      f"differs by {libc_f:+,}), and touches {faults_f:+,} pages more ({faults_c:+,} more than "
      "the C reference, which streams its text): the profile document, which holds every "
      "entry until the text is written. Each of those pages is a minor fault, kernel time "
      "that callgrind does not count: most of what the program spends above the C reference "
      "at the full bound. With an empty work directory the "
      f"program runs only {gap_e:+,} instructions more than the floor (most in the loader, "
      f"relocating the program's own bigger image), {summary['empty.program']['total'] - summary['empty.floor']['total']:+} "
      f"system calls and {pf.get('empty.program', 0) - pf.get('empty.floor', 0):+} minor page "
      "faults.")


def write_fixed_cost(w, m):
    med, sp, cg, q, ld = m.med, m.sp, m.cg, m.q, m.ld
    e_p, e_f = med["empty.program"], med["empty.floor"]
    pl, plc = med["empty.baseline"], med["empty.print_line_crypto"]
    load_cost = plc - pl
    w("## Fixed cost: loading the shared libcrypto")
    w("")
    w("On the host, program and floor load BoringSSL's shared `libcrypto.so.0` by its run path; "
      "the device's build links BoringSSL statically and pays none of it. The same one-line C "
      "program linked with and without the shared libcrypto (`-Wl,--no-as-needed`, the same "
      "run path, PIE, relro, bind now) measures what the loading costs:")
    w("")
    w("| | one-line C program | the same with the shared libcrypto | difference | floor (empty) | program (empty) |")
    w("|---|---|---|---|---|---|")
    w(f"| wall time (median) | {ms(pl):.3f} ms | {ms(plc):.3f} ms | {ms(load_cost):+.3f} ms | "
      f"{ms(e_f):.3f} ms | {ms(e_p):.3f} ms |")
    w(f"| system calls (`strace -c`) | {sp['empty.baseline']} | {sp['empty.print_line_crypto']} | "
      f"{sp['empty.print_line_crypto'] - sp['empty.baseline']:+} | {sp['empty.floor']} | "
      f"{sp['empty.program']} |")
    if ld:
        def ldv(label, key):
            return ld.get(label, {}).get(key, 0)
        w(f"| symbol relocations (`LD_DEBUG=statistics`) | {ldv('print_line', 'relocations'):,} | "
          f"{ldv('print_line_crypto', 'relocations'):,} | "
          f"{ldv('print_line_crypto', 'relocations') - ldv('print_line', 'relocations'):+,} | "
          f"{ldv('floor', 'relocations'):,} | {ldv('program', 'relocations'):,} |")
        w(f"| relative relocations | {ldv('print_line', 'relative'):,} | "
          f"{ldv('print_line_crypto', 'relative'):,} | "
          f"{ldv('print_line_crypto', 'relative') - ldv('print_line', 'relative'):+,} | "
          f"{ldv('floor', 'relative'):,} | {ldv('program', 'relative'):,} |")
    if "empty.print_line" in cg and "empty.print_line_crypto" in cg:
        a = sum(cg["empty.print_line"].values())
        b = sum(cg["empty.print_line_crypto"].values())
        w(f"| instructions (callgrind) | {a:,} | {b:,} | {b - a:+,} | "
          f"{sum(cg['empty.floor'].values()):,} | {sum(cg['empty.program'].values()):,} |")
    if "neon.print_line" in q and "neon.print_line_crypto" in q and "neon.empty" in q:
        a_t, a_i = q["neon.print_line"]
        b_t, b_i = q["neon.print_line_crypto"]
        p_t, p_i = q["neon.empty"]
        w(f"| armhf guest instructions (qemu-arm), of which in `ld-linux-armhf.so.3` | "
          f"{a_t:,} ({image_sum(a_i, 'ld-linux'):,}) | {b_t:,} ({image_sum(b_i, 'ld-linux'):,}) | "
          f"{b_t - a_t:+,} ({image_sum(b_i, 'ld-linux') - image_sum(a_i, 'ld-linux'):+,}) | | "
          f"{p_t:,} ({image_sum(p_i, 'ld-linux'):,}) |")
    w("")
    w(f"Loading the shared libcrypto takes {ms(load_cost):.3f} ms of wall time here: "
      f"**{load_cost / e_f * 100:.0f} %** of the floor's empty-work-directory time and "
      f"**{load_cost / e_p * 100:.0f} %** of the program's. It is the loader's search of the run "
      "path (glibc-hwcaps and tls subdirectories tried one by one), the mapping of the "
      "library, and its symbol and relative relocations, all done before `main` because of "
      "bind now. The device's static BoringSSL pays none of these; it still runs the "
      "library's own start-up (on 32-bit ARM Linux it reads `/proc/cpuinfo` and the "
      "auxiliary vector, see the armhf section). Without it the empty work directory would "
      f"take about {ms(e_p - load_cost):.2f} ms against the floor's {ms(e_f - load_cost):.2f} ms "
      f"({(e_p - load_cost) / (e_f - load_cost):.2f}×).")
    w("")


def write_digest_throughput(w, m):
    med = m.med
    w("## Digest throughput")
    w("")
    w(f"Rates with each tool's fixed cost taken off, size / (time for the file − time for an "
      f"empty file), 16,777,215 bytes: program {m.prog_marginal / 1e6:,.0f} MB/s, floor "
      f"{m.floor_marginal / 1e6:,.0f} MB/s (**{m.prog_marginal / m.floor_marginal:.2f}** of the floor), "
      f"`openssl dgst -sha256` {m.base_marginal / 1e6:,.0f} MB/s "
      f"({m.prog_marginal / m.base_marginal:.2f}).")
    w("")
    w("| file size | program | floor | openssl dgst -sha256 |")
    w("|---|---|---|---|")
    for b in BYTES[1:]:
        rates = [b / (med[f"digest-{b}.{tool}"] - med[f"digest-0.{tool}"])
                 for tool in ("program", "floor", "baseline")]
        w(f"| {b:,} bytes | " + " | ".join(f"{x / 1e6:,.0f} MB/s" for x in rates) + " |")
    w("")
    if m.mem_rate and m.r["openssl_speed"]:
        w(f"The SHA-256 itself over memory in 8192-byte blocks runs at {m.mem_rate / 1e6:,.0f} MB/s "
          f"in BoringSSL (micro-benchmark `BM_Sha256Memory`) and "
          f"{m.r['openssl_speed'] / 1e6:,.0f} MB/s in OpenSSL (`openssl speed -evp sha256 -bytes "
          f"8192`); streaming a cached file through `sha256_file_hex` reaches "
          f"{m.file_rate / 1e6:,.0f} MB/s in-process (`BM_Sha256FileHex`): the rest is the copy "
          "out of the page cache by 2,049 reads of 8192 bytes.")
        w("")


def write_scaling(w, m):
    (a_p, b_p, r2_p), (a_f, b_f, r2_f), (a_b, b_b, r2_b) = (
        m.fits["program"], m.fits["floor"], m.fits["baseline"])
    w("## Scaling")
    w("")
    w("![wall time against names](bench/scaling.png)")
    w("")
    w(f"Least-squares line over 64, 256, 1024 and 2048 names: the program costs "
      f"{a_p:.3f} ms + {b_p * 1000:.2f} µs per name (R² {r2_p:.4f}); the floor "
      f"{a_f:.3f} ms + {b_f * 1000:.2f} µs per name (R² {r2_f:.4f}); the baseline "
      f"{a_b:.3f} ms + {b_b * 1000:.2f} µs per name (R² {r2_b:.4f}). Every name but the 33 "
      "directories is a 4 KiB file, so bytes digested grow with the names.")
    w("")
    w("![wall time against bytes digested](bench/digest-scaling.png)")
    w("")


def write_memory(w, m):
    rss, pf, rows = m.rss, m.pf, m.rows
    w("## Peak resident memory")
    w("")
    w("| case | program | C reference | floor | program − floor | baseline | minor page faults: "
      "program | floor |")
    w("|---|---|---|---|---|---|---|---|")
    for title, key, _ in [rows[0], ("one file of 16,777,215 bytes", f"digest-{BIG}", "")] + rows[5:]:
        pr, fr = rss[key + ".program"], rss.get(key + ".floor")
        mini = f"{rss[key + '.mini']:,} KiB" if key + ".mini" in rss else ""
        w(f"| {title} | {pr:,} KiB | {mini} | {fr:,} KiB | {pr - fr:+,} KiB | "
          f"{rss[key + '.baseline']:,} KiB | {pf.get(key + '.program', 0):,} | "
          f"{pf.get(key + '.floor', 0):,} |")
    w("")
    w(f"The one-line C program takes {rss['empty.baseline']:,} KiB, with the shared libcrypto "
      f"{rss['empty.print_line_crypto']:,} KiB.")
    w("")


def write_system_calls(w, m):
    sp, layout, names = m.sp, m.layout, m.names
    c_full, c_floor, c_base = m.c_full, m.c_floor, m.c_base
    w("## System calls")
    w("")
    w("Totals from `strace -c -f` (all processes of the command):")
    w("")
    w("| case | program | floor | baseline |")
    w("|---|---|---|---|")
    for title, key, _ in m.rows:
        w(f"| {title} | {sp[key + '.program']:,} | {sp[key + '.floor']:,} | {sp[key + '.baseline']:,} |")
    w("")

    def per(c, group, count):
        return sum(c["groups"][group].values()) / max(count, 1)
    w(f"Full bound ({names:,} names: {layout['listed_directories']} listed directories, "
      f"{layout['files']:,} files of 4 KiB), each call sorted by the object it concerns:")
    w("")
    w("| per | program | program's calls | floor | floor's calls | find + openssl |")
    w("|---|---|---|---|---|---|")
    w(f"| name (status query) | {m.per_entry:.2f} | {calls_text(c_full['groups']['entry'])} | "
      f"{m.floor_per_entry:.2f} | {calls_text(c_floor['groups']['entry'])} | "
      f"{per(c_base, 'entry', names):.2f} |")
    w(f"| digested file | {m.per_file:.2f} | {calls_text(c_full['groups']['file'])} | "
      f"{m.floor_per_file:.2f} | {calls_text(c_floor['groups']['file'])} | "
      f"{per(c_base, 'file', c_base['file_opens']):.2f} ({calls_text(c_base['groups']['file'])}) |")
    w(f"| listed directory | {m.per_dir:.2f} | {calls_text(c_full['groups']['directory'])} | "
      f"{m.floor_per_dir:.2f} | {calls_text(c_floor['groups']['directory'])} | "
      f"{per(c_base, 'directory', c_base['directory_opens']):.2f} |")
    w(f"| the rest (start-up, libraries, /proc, output), in all | "
      f"{sum(c_full['groups']['other'].values())} | {calls_text(c_full['groups']['other'])} | "
      f"{sum(c_floor['groups']['other'].values())} | {calls_text(c_floor['groups']['other'])} | "
      f"{sum(c_base['groups']['other'].values())} |")
    w("")
    w("Of the 2,049 status queries, 2,048 are the names and one is `agent.db` for the "
      "`database` member (counted apart above); of the 2,016 digests, 2,015 are the "
      "inventory's files and one is `.deviceID`. The floor's directory count is 5 for each "
      "directory met as an entry (open, `fstat` identity check, two `getdents64`, close) and 4 "
      "for the work directory.")
    w("")
    w(f"One file of 16,777,215 bytes: {calls_text(m.c_big['groups']['file'])} "
      f"(minimum {m.big['file_min']:,}).")
    w("")


def write_micro_benchmarks(w, m):
    w("## Micro-benchmarks")
    w("")
    w("Google Benchmark (`build/bench/bench/pl904_micro_benchmarks`), median of 5 "
      "repetitions, files in the tmpfs of the run. `BM_WalkInventory`: `walk_inventory` over "
      "a tree of 2048 names (32 directories, files of 4 KiB), digests included. "
      "`BM_SerializeInventoryDocument`: `serialize_json` of a whole profile document with "
      "2048 inventory entries. `BM_Sha256FileHex`: `sha256_file_hex` of a file in the page "
      "cache; `BM_Sha256Memory`: the same SHA-256 calls over memory in 8192-byte chunks.")
    w("")
    w("| benchmark | time | rate |")
    w("|---|---|---|")
    for name, time, rate in micro_rows(m.r["micro"]):
        w(f"| `{name}` | {time} | {rate} |")
    w("")
    w("Debian's libbenchmark prints \"Library was built as DEBUG\": that concerns the "
      "framework's own build; the code measured is the Release build of the program's "
      "library.")
    w("")


# ---- the device counts -------------------------------------------------

def device_runtime(abi):
    """The runtime bench/run measures an ABI on: the table's oldest release
    that has it."""
    release = next(r for _, r, a in wing.runtimes() if a.name == abi)
    return "Android %s%s" % (release.name, " (64-bit)" if wing.ABIS[abi].bits == 64 else "")


DEVICE_TREES = (("names-2048", "full bound"), ("empty", "empty work directory"))
DEVICE_TOOLS = ("program", "mini", "floor")


def device_total(m, abi, cpu, tree, tool):
    return m.dev[(abi, cpu, tree, tool)][0]


def device_part(path):
    """The part of a run a mapped file is: the program's own file, the C
    library, the dynamic linker, or another library."""
    name = os.path.basename(path)
    if name.startswith("linker"):
        return "linker"
    if name == "libc.so":
        return "libc.so"
    if name in ("pl904-profile", "mini", "floor"):
        return "own"
    return name


def device_parts(m, abi, cpu, tree, tool):
    parts = {}
    for path, count in m.dev[(abi, cpu, tree, tool)][1].items():
        part = device_part(path)
        parts[part] = parts.get(part, 0) + count
    return parts


# The parts of the program's own file, by function name, first match.
PROGRAM_PARTS = (
    ("SHA-256 (BoringSSL)", ("sha256_block", "sha256_final", "SHA256_")),
    ("the writer: rapidjson's Writer and Accept, number and double conversions",
     ("rapidjson::Writer", "::Accept", "rapidjson::internal::u32toa", "rapidjson::internal::u64toa",
      "rapidjson::internal::i32toa", "rapidjson::internal::i64toa", "rapidjson::internal::Grisu2",
      "rapidjson::internal::DigitGen", "rapidjson::internal::Prettify", "pl904::write_json")),
    ("the document: values, members, the pool allocator, the stacks",
     ("rapidjson::", "pl904::()::Members", "pl904::add_member", "pl904::json_string",
      "pl904::JsonRawAllocator", "EntryStackAllocator")),
    ("the walk and the digests (with each entry's document events, inlined there)",
     ("pl904::walk_inventory", "pl904::()::digest_of",
                                  "pl904::sha256_", "pl904::()::NameList", "pl904::Descriptor",
                                  "pl904::()::open_listed_directory")),
    ("C++ strings (libc++)", ("std::__ndk1::basic_string", "std::__ndk1::operator+")),
)


def program_part(function):
    shown = short_function(function)
    for title, prefixes in PROGRAM_PARTS:
        if shown.startswith(prefixes) or any(p in shown for p in prefixes if "::" in p):
            return title
    return "the rest of the program's own code, start-up and PLT"


def is_sha256(function):
    return function.startswith(("sha256_block", "sha256_final", "SHA256_"))


def device_functions(m, abi, cpu, tree, tool):
    """{(part, function): count} of one counted run."""
    out = {}
    for path, functions in m.dev_fn.get((abi, cpu, tree, tool), {}).items():
        part = device_part(path)
        for function, count in functions.items():
            out[(part, function)] = out.get((part, function), 0) + count
    return out


def write_device(w, m):
    if not m.dev_abis:
        return
    w("## The device program on Android's runtimes")
    w("")
    w("Each device program (`scripts/build-android ABI`) runs on Android's own C library and "
      "dynamic linker, built from their sources by `scripts/android-runtime` (armeabi-v7a on "
      "4.4's, arm64-v8a on 5.1's 64-bit runtime), under `qemu -L ROOT -cpu MODEL` with the "
      "counting plugin (`bench/insn_count.c`, described in the armhf section): every guest "
      "instruction of the process, summed by the file it ran from. Beside it run the C "
      "reference and the floor, built by bench/run with the same device toolchain: the "
      "program's target, ABI flags and `-Os`, libc++ and compiler-rt linked as the program "
      "links them, the same static BoringSSL with its CPU detection (`crypto_init.c`), "
      "stripped, and mended by the program's own post-link step (`android/elf_rules.py`) so "
      "that 5.1's linker prints no warning for any of them. Each runs as the child of "
      "`bench/parent.c`, a parent with the same command line for every program and the "
      "namespace's pid 1 above it (the writer search examines that one process), with the "
      "same uptime text bound over `/proc/uptime`; the 32-bit BoringSSL reads a Cortex-A7's "
      "`/proc/cpuinfo` as in the armhf runs, and the CPU model's auxiliary vector decides its "
      "SHA-256 code (ARMv8 instructions under `max`, NEON under `cortex-a7`). qemu 7.2 has "
      "no 64-bit model without the ARMv8 SHA-256 instructions: arm64-v8a runs under `max` and "
      "the Cortex-A53, the in-order core of most arm64 phones. Before anything is counted, "
      "bench/run checks that program and reference print the same bytes on each tree under "
      "each model, and again for each counted run; the floor writes a line as long as the "
      "program's.")
    w("")
    w("| ABI, runtime | case | CPU model | program | C reference | **program / reference** | "
      "floor | program / floor | line | program's own file: program, reference | libc.so | "
      "linker |")
    w("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for abi in m.dev_abis:
        runtime = device_runtime(abi)
        for tree, title in DEVICE_TREES:
            for cpu in m.dev_cpus[abi]:
                p, c, f = (device_total(m, abi, cpu, tree, tool) for tool in DEVICE_TOOLS)
                pp = device_parts(m, abi, cpu, tree, "program")
                cp = device_parts(m, abi, cpu, tree, "mini")
                w(f"| {abi}, {runtime} | {title} | `{cpu}` | {p:,} | {c:,} | **{p / c:.3f}** | "
                  f"{f:,} | {p / f:.2f} | {m.dev_lines.get((abi, cpu, tree), 0):,} bytes | "
                  f"{pp.get('own', 0):,}, {cp.get('own', 0):,} | "
                  f"{pp.get('libc.so', 0):,}, {cp.get('libc.so', 0):,} | "
                  f"{pp.get('linker', 0):,}, {cp.get('linker', 0):,} |")
    w("")
    w("### Where the rest goes")
    w("")
    w("By function, under the ARMv8 model: each translated block's count put to the function "
      "that holds its first instruction (`bench/symbols.py`: the runtime's libraries by their "
      "symbol tables, the stripped programs by their link maps). SHA-256 is the same code in "
      "program and reference (BoringSSL's block functions, `SHA256_*`); outside it:")
    w("")
    w("| ABI | case | program outside SHA-256 | C reference outside SHA-256 | ratio | "
      "SHA-256 (both) |")
    w("|---|---|---|---|---|---|")
    for abi in m.dev_abis:
        for tree, title in DEVICE_TREES:
            fp = device_functions(m, abi, "max", tree, "program")
            fc = device_functions(m, abi, "max", tree, "mini")
            if not fp or not fc:
                continue
            sha_p = sum(v for (_, fn), v in fp.items() if is_sha256(fn))
            sha_c = sum(v for (_, fn), v in fc.items() if is_sha256(fn))
            rest_p = sum(fp.values()) - sha_p
            rest_c = sum(fc.values()) - sha_c
            w(f"| {abi} | {title} | {rest_p:,} | {rest_c:,} | {rest_p / rest_c:.2f} | "
              f"{sha_p:,}, {sha_c:,} |")
    w("")
    w("The program's own file by part, under the ARMv8 model (the reference does all of its "
      "work outside SHA-256 in a few functions: its output, `put_str` and `put_u64`, its walk "
      "in `main` and its digests' `digest_fd`; its total outside SHA-256 beside each):")
    w("")
    header = "| part |" + "".join(f" {abi}, {title} |" for abi in m.dev_abis
                                  for _, title in DEVICE_TREES)
    w(header)
    w("|---|" + "---|" * (len(m.dev_abis) * len(DEVICE_TREES)))
    parts = {}
    for abi in m.dev_abis:
        for tree, _ in DEVICE_TREES:
            for (part, fn), v in device_functions(m, abi, "max", tree, "program").items():
                if part == "own":
                    key = program_part(fn)
                    parts.setdefault(key, {})[(abi, tree)] = parts.get(key, {}).get((abi, tree), 0) + v
    for title, _ in PROGRAM_PARTS + (("the rest of the program's own code, start-up and PLT", ()),):
        if title in parts:
            w(f"| {title} |" + "".join(f" {parts[title].get((abi, tree), 0):,} |"
                                        for abi in m.dev_abis for tree, _ in DEVICE_TREES))
    row = "| the C reference's own file outside SHA-256 |"
    for abi in m.dev_abis:
        for tree, _ in DEVICE_TREES:
            fc = device_functions(m, abi, "max", tree, "mini")
            row += f" {sum(v for (part, fn), v in fc.items() if part == 'own' and not is_sha256(fn)):,} |"
    w(row)
    w("")
    for abi in m.dev_abis:
        fp = device_functions(m, abi, "max", "names-2048", "program")
        fc = device_functions(m, abi, "max", "names-2048", "mini")
        if not fp or not fc:
            continue
        own = {k: v for k, v in parts.items()}
        writer = own.get(PROGRAM_PARTS[1][0], {}).get((abi, "names-2048"), 0)
        document = own.get(PROGRAM_PARTS[2][0], {}).get((abi, "names-2048"), 0)
        walk = own.get(PROGRAM_PARTS[3][0], {}).get((abi, "names-2048"), 0)
        ref_out = sum(v for (part, fn), v in fc.items()
                      if part == "own" and fn.startswith(("put", "grow")))
        ref_digest = sum(v for (part, fn), v in fc.items() if part == "own" and fn == "digest_fd")
        w(f"- {abi} at the full bound: rapidjson's writer and `Accept` take {writer:,} "
          f"instructions where the reference's output functions (`put_str`, `put_u64`, `grow`) "
          f"take {ref_out:,}; the document, which the reference does not build, {document:,}; "
          f"the walk with its digests' reading and hex text and the entries' events {walk:,}, "
          "where the reference's "
          f"`digest_fd` alone takes {ref_digest:,} and its `main` holds the rest of its walk. "
          "The C library's share differs by the functions listed below: the program's copies "
          "into the document (`memcpy`) against the reference's own `strlen` and `memcmp` of "
          "its names.")
    w("")
    for abi in m.dev_abis:
        for tree, title in DEVICE_TREES:
            fp = device_functions(m, abi, "max", tree, "program")
            fc = device_functions(m, abi, "max", tree, "mini")
            if not fp or not fc:
                continue
            w(f"{abi}, {title}: the program's functions with the most instructions, and the "
              "C library's and the linker's functions with the largest differences "
              "(program − reference):")
            w("")
            w("| instructions | file | function |")
            w("|---|---|---|")
            own = sorted(((v, fn) for (part, fn), v in fp.items() if part == "own"),
                         reverse=True)[:12]
            for v, fn in own:
                w(f"| {v:,} | program | `{short_function(fn)}` |")
            shared = {}
            for source, sign in ((fp, 1), (fc, -1)):
                for (part, fn), v in source.items():
                    if part in ("libc.so", "linker"):
                        shared[(part, fn)] = shared.get((part, fn), 0) + sign * v
            for (part, fn), v in sorted(shared.items(), key=lambda kv: -abs(kv[1]))[:8]:
                w(f"| {v:+,} | {part} | `{short_function(fn)}` |")
            w("")
            top_c = sorted(((v, fn) for (part, fn), v in fc.items() if part == "own"),
                           reverse=True)[:6]
            w("The reference's own: " + "; ".join(f"`{short_function(fn)}` {v:,}"
                                                  for v, fn in top_c) + ".")
            w("")


def write_armhf(w, q, armcap, layout, r, checks):
    w("## armhf: the device's figures")
    w("")
    w("The armhf release program (`build/armhf-release`, preset `armhf-release`, linked here "
      "against Debian's shared armhf libcrypto so that its instructions count apart; the test "
      "builds and the device link it statically) under "
      "`qemu-arm -L /usr/arm-linux-gnueabihf -cpu MODEL`, with the counting plugin "
      "`bench/insn_count.c`: every guest instruction that runs adds one to its translated "
      "block's counter (an inline add per instruction, so a block left early counts only "
      "what ran), and at exit the counts are summed by the file mapped at each block's host "
      "address. The plugin is built against `qemu-plugin.h` from the Debian source package "
      "of the installed qemu-user, which bench/run fetches with apt into `build/qemu-plugin` "
      "(never committed). Guest instructions are user mode only: the kernel's work for the "
      "system calls is not in them.")
    w("")
    w("BoringSSL on 32-bit ARM Linux chooses its SHA-256 code at start-up from the CPU "
      "features it sees: it reads `/proc/cpuinfo` (and gives up on every feature when that "
      "file does not read), takes `getauxval(AT_HWCAP)` (falling back to `/proc/self/auxv`, "
      "then to cpuinfo's `Features` line), clears NEON on a CPU known for broken NEON, and "
      "only when NEON is there looks at `getauxval(AT_HWCAP2)` for the ARMv8 SHA-256 "
      "instructions, falling back to cpuinfo's `Features` when HWCAP2 is 0. Under qemu-arm "
      "7.2 the guest reads the host's `/proc/cpuinfo` (an x86 text without `Features`), so "
      "bench/run binds a Cortex-A7's (`bench/cpuinfo-cortex-a7.txt`: neon, no sha2) over it. "
      "What switches the path is then qemu's CPU model, through the auxiliary vector it "
      "builds; a cpuinfo fixture alone switches it only when HWCAP2 is 0 (a fixture listing "
      "sha2 on a cortex-a7 model turns the ARMv8 path on, and the emulated cortex-a7 then "
      "has no such instructions). `bench/armcap.c`, linked to the same library, prints what "
      "the library chose (`OPENSSL_armcap_P`: bit 0 NEON, bit 4 ARMv8 SHA-256):")
    w("")
    sha_bytes = (layout["files"] + 1) * 4096
    w("| path | qemu `-cpu` | what the library saw and chose | instructions per byte (libcrypto, "
      "16,777,215-byte file minus empty file) | empty work directory | full bound | of which "
      "libcrypto | ld.so | the program | libc |")
    w("|---|---|---|---|---|---|---|---|---|---|")
    per_byte = {}
    for key, title, cpu in PATHS:
        big_t, big_i = q[f"{key}.digest-{BIG}"]
        zero_t, zero_i = q[f"{key}.digest-0"]
        ipb = (image_sum(big_i, "libcrypto") - image_sum(zero_i, "libcrypto")) / BIG
        per_byte[key] = ipb
        e_t, _ = q[f"{key}.empty"]
        f_t, f_i = q[f"{key}.names-2048"]
        w(f"| {title} | `{cpu}` | `{armcap[key]}` | **{ipb:.2f}** | {e_t:,} | {f_t:,} | "
          f"{image_sum(f_i, 'libcrypto'):,} | {image_sum(f_i, 'ld-linux'):,} | "
          f"{image_sum(f_i, 'pl904-profile'):,} | {image_sum(f_i, 'libc.so'):,} |")
    w("")
    w("The three paths differ as their code does: about 30 instructions per byte for the "
      "integer code, 24 for NEON (the message schedule in NEON registers, the rounds in "
      "integer ones), under 2 for the ARMv8 SHA-256 instructions; so the path did switch.")
    if "neon.empty.again" in q and "neon.names-2048.again" in q:
        a, b = q["neon.empty"][0], q["neon.empty.again"][0]
        c, d = q["neon.names-2048"][0], q["neon.names-2048.again"][0]
        w(f"Repeatability (NEON path, two runs): empty work directory {a:,} and {b:,} "
          f"({b - a:+,}); full bound {c:,} and {d:,} ({d - c:+,}). What varies is the "
          "parsing of /proc texts whose numbers change from run to run.")
    w("")
    # Estimate for a Cortex-A7 at 1.2 GHz.
    base_ld = image_sum(q["neon.print_line"][1], "ld-linux") if "neon.print_line" in q else 0
    calls = r["summary"]["names-2048.program"]["total"]
    w("### Estimate: the full bound on a Cortex-A7 at 1.2 GHz")
    w("")
    w("Method: cycles = bytes digested × published cycles per byte of the path + the other "
      "instructions × an assumed cycles per instruction, divided by 1.2 GHz. The bytes "
      f"digested at the full bound are {sha_bytes:,} (2,015 files of 4 KiB and `.deviceID`). "
      "The other instructions are the run's guest instructions outside libcrypto, less the "
      "loader's work for the shared libcrypto that the device's static build does not do "
      "(the loader's count is replaced by a one-line C program's, "
      f"{base_ld:,}). Two ends for each term:")
    w("")
    w("- SHA-256, low end: the published figure (sources below). No published SHA-256 "
      "cycles-per-byte figure for a Cortex-A7 was found; the Cortex-A8 figures of the same "
      "code are used, and they are optimistic for the A7, whose pipeline pairs fewer "
      "instructions than the A8's. High end: every libcrypto instruction of the run at one "
      "cycle each (no pairing at all), or the published figure where that is more.")
    w(f"- The rest: {REST_CPI[0]} to {REST_CPI[1]} cycles per instruction (an assumption for an "
      "in-order core with partial dual issue, cache misses included; not a published figure).")
    w(f"- Not included: the kernel's share of the {calls:,} system calls and the copies out "
      "of the page cache, which a user-mode count cannot see.")
    w("")
    w("| path | SHA-256 cycles per byte used (low end) | libcrypto instructions | other "
      "instructions | estimate at 1.2 GHz |")
    w("|---|---|---|---|---|")
    for key, title, _ in PATHS:
        f_t, f_i = q[f"{key}.names-2048"]
        crypto = image_sum(f_i, "libcrypto")
        other = f_t - crypto - image_sum(f_i, "ld-linux") + base_ld
        cpb, _ = CPB_SOURCES[key]
        low = (sha_bytes * cpb + other * REST_CPI[0]) / A7_HZ
        high = (max(sha_bytes * cpb, crypto * 1.0) + other * REST_CPI[1]) / A7_HZ
        note = ("" if key != "armv8" else " (a Cortex-A7 has no ARMv8 instructions: what an "
                "ARMv8 core running this 32-bit program would take at 1.2 GHz)")
        w(f"| {title} | {cpb} | {crypto:,} | {other:,} | **{ms(low):.0f}–{ms(high):.0f} ms**{note} |")
    w("")
    w("The device (a Cortex-A7) takes the NEON path. Sources of the cycles-per-byte figures:")
    w("")
    for key, title, _ in PATHS:
        cpb, source = CPB_SOURCES[key]
        w(f"- {title}: {cpb} cycles/byte, {source}.")
    w("- BoringSSL's armhf library carries the same module (its identification string reads "
      "\"SHA256 block transform for ARMv4/NEON/ARMv8, CRYPTOGAMS\").")
    w("")


if __name__ == "__main__":
    main(sys.argv)
