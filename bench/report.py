#!/usr/bin/python3
"""Renders BENCHMARKS.md and the gnuplot scripts from the results of bench/run.

  report.py RESULTS_DIR BENCHMARKS_MD PLOT_DIR

The text is the template bench/BENCHMARKS.md.in, whose named fields
({name}, {name:format}) are filled with figures computed here from the
results, the cases of bench/layout.py, the limits of bench/targets.tsv and
the wing's tables (the device ABIs, their runtimes and CPU models); no
figure is written in the template. The gnuplot scripts and their data go
into RESULTS_DIR; they draw PLOT_DIR/scaling.png and
PLOT_DIR/digest-scaling.png.
"""

import csv
import json
import os
import sys
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "android"))
import layout  # noqa: E402  (the cases)
import wing  # noqa: E402  (the device ABIs, their runtimes and CPU models)

TEMPLATE = os.path.join(HERE, "BENCHMARKS.md.in")
NAMES = layout.NAME_COUNTS
BYTES = layout.DIGEST_SIZES
FULL = layout.FULL_BOUND
BIG = BYTES[-1]
CHUNK = 8192  # the program's digest reads (src/io/digest.cpp), as the floor's
MIB = 1 << 20


def read_targets():
    """{target: limit} of bench/targets.tsv."""
    with open(os.path.join(HERE, "targets.tsv"), encoding="utf-8", newline="") as stream:
        return {row["target"]: float(row["limit"])
                for row in csv.DictReader(stream, delimiter="\t", quoting=csv.QUOTE_NONE)}


TARGETS = read_targets()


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
    # The runtime roots' builds: NAME RELEASE ABI FROM_SOURCES CACHED OBJECTS
    # LIBC_EXPORTS LIBM_EXPORTS LONGEST_SECONDS LONGEST_OUTPUT.
    r["runtimes"] = []
    with open(os.path.join(results, "runtimes.txt")) as f:
        for line in f:
            name, release, abi, sources, cached, objects, libc, libm, longest, *what = line.split()
            r["runtimes"].append(types.SimpleNamespace(
                name=name, release=release, abi=abi, sources=float(sources),
                cached=float(cached), objects=int(objects), libc=int(libc), libm=int(libm),
                longest=float(longest), longest_output=" ".join(what)))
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
               % t[f"{FULL}.program"]["runs"],
               "names in the listed tree", f"set xtics ({', '.join(map(str, (0,) + NAMES))})\n",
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



def measures(r, results, plot_dir):
    """Every figure the sections share, from the loaded results."""
    m = types.SimpleNamespace(r=r)
    m.t, m.rss, m.env = r["times"], r["rss"], r["env"]
    m.med = med = {k: v["median"] for k, v in m.t.items()}
    m.layout = r["layout"][FULL]
    m.names = names = m.layout["names"]

    # The floor's exact calls (strace, checked by syscalls.py floor-check).
    m.checks = {w: json.load(open(os.path.join(results, f"floor-check-{w}.json")))
                for w in ("empty", FULL, f"digest-{BIG}")}
    m.line_len = read_pairs(os.path.join(results, "line-lengths.txt"), lambda p: int(p[0]))

    # Digest throughput: whole process, and with each tool's fixed cost taken off.
    def marginal(tool):
        return BIG / (med[f"digest-{BIG}.{tool}"] - med[f"digest-0.{tool}"])
    m.prog_marginal, m.base_marginal, m.floor_marginal = (marginal("program"), marginal("baseline"),
                                                          marginal("floor"))

    m.full_ratio = med[f"{FULL}.program"] / med[f"{FULL}.floor"]
    m.empty_ratio = med["empty.program"] / med["empty.floor"]
    m.full_mini_ratio = med[f"{FULL}.program"] / med[f"{FULL}.mini"]
    m.empty_mini_ratio = med["empty.program"] / med["empty.mini"]
    m.rss_gap = m.rss[f"{FULL}.program"] - m.rss[f"{FULL}.floor"]

    m.c_full = r["classified"][f"{FULL}.program"]
    m.c_floor = r["classified"][f"{FULL}.floor"]
    m.c_base = r["classified"][f"{FULL}.baseline"]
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
    m.dev_cpus = {abi: [cpu for cpu in wing.ABIS[abi].qemu_cpus
                        if (abi, cpu, "empty", "program") in m.dev] for abi in m.dev_abis}

    # Instruction profiles.
    m.cg = {}
    for label in ("empty.program", "empty.floor", f"{FULL}.program", f"{FULL}.floor",
                  "empty.mini", f"{FULL}.mini",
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


def device_runtime(abi):
    """The runtime bench/run measures an ABI on: its oldest release's."""
    return "Android %s%s" % (wing.ABIS[abi].oldest_release,
                             " (64-bit)" if wing.ABIS[abi].bits == 64 else "")


DEVICE_TREES = ((FULL, "full bound"), ("empty", "empty work directory"))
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




# ---- the tables and the fields of the template --------------------------

def rows(lines):
    return "\n".join(lines)


def targets_table(m):
    med, rss, full, big = m.med, m.rss, m.full, m.big
    out = []
    if m.armhf_size is not None:
        size, limit = m.armhf_size, TARGETS["armhf_size"]
        out.append(f"| stripped armhf release program, C++ runtime linked statically | "
                   f"**{size:,} bytes** | at most {limit:,.0f} bytes | {verdict(size <= limit)} |")
    for abi, size in m.device_sizes.items():
        limit = TARGETS["device_size_" + abi]
        out.append(f"| stripped device program for {abi} (`scripts/build-android {abi}`) | "
                   f"**{size:,} bytes** | at most {limit:,.0f} bytes | {verdict(size <= limit)} |")

    def ratio_row(title, key, limit):
        p, c, f = med[f"{key}.program"], med[f"{key}.mini"], med[f"{key}.floor"]
        ratio = p / c
        note = "" if ratio <= limit else (
            f" by {ratio - limit:.3f} ({ms(p - limit * c):.2f} ms over {limit:.2f}× the reference)")
        out.append(f"| {title} | {ms(p):.3f} ms against the C reference's {ms(c):.3f} ms: "
                   f"**{ratio:.3f}×** (the floor's {ms(f):.3f} ms: {p / f:.2f}×) | at most "
                   f"{limit:.2f}× the C reference | {verdict(ratio <= limit)}{note} |")
    ratio_row(f"host wall time, full bound ({m.names:,} names)", FULL,
              TARGETS["host_full_bound_ratio"])
    ratio_row("host wall time, empty work directory", "empty", TARGETS["host_empty_ratio"])
    for tree, title, key in ((FULL, "full bound", "device_full_bound_ratio"),
                             ("empty", "empty work directory", "device_empty_ratio")):
        limit = TARGETS[key]
        for abi in m.dev_abis:
            for cpu in m.dev_cpus[abi]:
                p = device_total(m, abi, cpu, tree, "program")
                c = device_total(m, abi, cpu, tree, "mini")
                ratio = p / c
                note = "" if ratio <= limit else (
                    f" by {ratio - limit:.3f} ({p - limit * c:,.0f} instructions over)")
                out.append(f"| device guest instructions, {title}, {abi} (`-cpu {cpu}`) | {p:,} "
                           f"against the C reference's {c:,}: **{ratio:.3f}×** | at most "
                           f"{limit:.2f}× | {verdict(ratio <= limit)}{note} |")
    size, faults = rss[f"{FULL}.program"], m.pf.get(f"{FULL}.program", 0)
    limit, fault_limit = TARGETS["rss_full_bound"], TARGETS["faults_full_bound"]
    over = "" if faults <= fault_limit else f" by {faults - fault_limit:,.0f} pages"
    out.append(f"| peak memory of the program at the full bound | **{faults:,} minor page faults**, "
               f"{size:,} KiB resident (the C reference {m.pf.get(f'{FULL}.mini', 0):,} and "
               f"{rss.get(f'{FULL}.mini', 0):,} KiB) | at most {fault_limit:,.0f} minor page faults "
               f"(and about {limit:,.0f} KiB resident) | {verdict(faults <= fault_limit)}{over} |")
    gap, limit = m.rss_gap, TARGETS["rss_gap"]
    over = "" if gap <= limit else f" by {gap - limit:,.0f} KiB"
    out.append(f"| peak resident memory at the full bound, above the floor's | "
               f"{rss[f'{FULL}.program']:,} KiB − {rss[f'{FULL}.floor']:,} KiB = **{gap:,} KiB** | "
               f"at most {limit:,.0f} KiB | {verdict(gap <= limit)}{over} |")
    limit = TARGETS["calls_per_directory"]
    over = "" if m.per_dir <= limit else f" by {m.per_dir - limit:.2f} per directory"
    out.append(f"| system calls per listed directory | **{m.per_dir:.2f}** ({full['dir']:,} for "
               f"{full['dir_opens']} directories; the floor {m.floor_per_dir:.2f}) | at most "
               f"{limit:.0f}: open, identity check, directory reads, close | "
               f"{verdict(m.per_dir <= limit)}{over} |")
    limit = TARGETS["calls_per_name"]
    out.append(f"| system calls per name | **{m.per_entry:.2f}** ({full['entry'] - 1:,} status "
               f"queries for {m.names:,} names; the floor {m.floor_per_entry:.2f}) | {limit:.0f} | "
               f"{verdict(full['entry'] - 1 == limit * m.names)} |")
    limit = TARGETS["calls_per_digest"]
    out.append(f"| system calls per digest (4 KiB files) | **{m.per_file:.2f}** ({full['file']:,} "
               f"for {full['file_opens']:,} digests; the floor {m.floor_per_file:.2f}) | "
               f"{limit:.0f}: open, 2 reads, close | {verdict(m.per_file <= limit)} |")
    out.append(f"| system calls for the {BIG:,}-byte file | **{big['file']:,}** | "
               f"{big['file_min']:,}: open, {big['file_min'] - 2:,} reads, close | "
               f"{verdict(big['file'] == big['file_min'])} |")
    return rows(out)


def floor_check_table(m):
    return rows(f"| {key} | {c['startup_total']} | {c['work_total']:,} | {calls_text(c['work'])} |"
                for key, c in ((key, m.checks[key]) for key in ("empty", FULL, f"digest-{BIG}")))


def wall_time_table(m):
    med = m.med
    out = []
    for title, key, baseline in m.rows:
        p, b, fl, c = (med[f"{key}.{tool}"] for tool in ("program", "baseline", "floor", "mini"))
        out.append(f"| {title} | {ms(p):.3f} ms | {ms(c):.3f} ms | **{p / c:.2f}** | "
                   f"{ms(fl):.3f} ms | {p / fl:.2f} | {baseline} | {ms(b):.3f} ms | {p / b:.2f} |")
    return rows(out)


def spread_table(m):
    t = m.t
    out = []
    for title, key, _ in m.rows:
        cells = [t[f"{key}.{tool}"] for tool in ("program", "mini", "floor", "baseline")]
        out.append(f"| {title} | " + " | ".join(f"{ms(c['min']):.3f}–{ms(c['max']):.3f}"
                                                for c in cells) + " |")
    return rows(out)


def calls_by_object_table(m):
    out = []
    for group, title in (("entry", "names (status queries)"), ("file", "digested files"),
                         ("directory", "listed directories"),
                         ("other", "the rest (start-up, /proc, /sys, output)")):
        pc, fc = m.c_full["groups"][group], m.c_floor["groups"][group]
        out.append(f"| {title} | {calls_text(pc)} | {calls_text(fc)} | "
                   f"{sum(pc.values()) - sum(fc.values()):+,} |")
    return rows(out)


def callgrind_tables(m, f):
    cg = m.cg
    labels = ("empty.program", "empty.floor", f"{FULL}.program", f"{FULL}.floor")
    objs = {}
    for label in labels:
        for ob, v in by_object(cg[label]).items():
            key = "the program" if ob in ("pl904-profile", "floor") else ob
            objs.setdefault(key, {})[label] = objs.setdefault(key, {}).get(label, 0) + v
    order = sorted(objs, key=lambda k: -(objs[k].get(labels[2], 0) + objs[k].get(labels[3], 0)))
    tot = {label: sum(by_object(cg[label]).values()) for label in cg}
    out = []
    for ob in order:
        v = objs[ob]
        out.append(f"| {ob} | " + " | ".join(f"{v.get(label, 0):,}" for label in labels) +
                   f" | {v.get(labels[2], 0) - v.get(labels[3], 0):+,} |")
    out.append("| all | " + " | ".join(f"{tot[label]:,}" for label in labels) +
               f" | {tot[labels[2]] - tot[labels[3]]:+,} |")
    f["callgrind_objects_table"] = rows(out)
    for case, name in ((FULL, "full"), ("empty", "empty")):
        merged = {}
        for source, sign, own in ((cg[f"{case}.program"], 1, "pl904-profile"),
                                  (cg[f"{case}.floor"], -1, "floor")):
            for (ob, fn), v in source.items():
                key = ("program" if ob == own else ob, fn)
                merged[key] = merged.get(key, 0) + sign * v
        top = sorted(merged.items(), key=lambda kv: -kv[1])[:12]
        f[f"callgrind_{name}_functions"] = rows(f"  | {v:+,} | {ob} | `{short_function(fn)}` |"
                                                for (ob, fn), v in top)
        f[f"callgrind_{name}_gap"] = tot[f"{case}.program"] - tot[f"{case}.floor"]
        f[f"callgrind_{name}_program"] = tot[f"{case}.program"]
        f[f"callgrind_{name}_mini"] = tot[f"{case}.mini"]
        f[f"callgrind_{name}_mini_ratio"] = tot[f"{case}.program"] / tot[f"{case}.mini"]
    f["callgrind_full_libc_gap"] = (by_object(cg[f"{FULL}.program"]).get("libc.so.6", 0) -
                                    by_object(cg[f"{FULL}.floor"]).get("libc.so.6", 0))


def fixed_cost_table(m):
    med, sp, cg, q, ld = m.med, m.sp, m.cg, m.q, m.ld
    pl, plc = med["empty.baseline"], med["empty.print_line_crypto"]
    out = [f"| wall time (median) | {ms(pl):.3f} ms | {ms(plc):.3f} ms | {ms(plc - pl):+.3f} ms | "
           f"{ms(med['empty.floor']):.3f} ms | {ms(med['empty.program']):.3f} ms |",
           f"| system calls (`strace -c`) | {sp['empty.baseline']} | "
           f"{sp['empty.print_line_crypto']} | "
           f"{sp['empty.print_line_crypto'] - sp['empty.baseline']:+} | {sp['empty.floor']} | "
           f"{sp['empty.program']} |"]

    def ldv(label, key):
        return ld.get(label, {}).get(key, 0)
    for key, title in (("relocations", "symbol relocations (`LD_DEBUG=statistics`)"),
                       ("relative", "relative relocations")):
        out.append(f"| {title} | {ldv('print_line', key):,} | {ldv('print_line_crypto', key):,} | "
                   f"{ldv('print_line_crypto', key) - ldv('print_line', key):+,} | "
                   f"{ldv('floor', key):,} | {ldv('program', key):,} |")
    a = sum(cg["empty.print_line"].values())
    b = sum(cg["empty.print_line_crypto"].values())
    out.append(f"| instructions (callgrind) | {a:,} | {b:,} | {b - a:+,} | "
               f"{sum(cg['empty.floor'].values()):,} | {sum(cg['empty.program'].values()):,} |")
    (a_t, a_i), (b_t, b_i), (p_t, p_i) = (q["neon.print_line"], q["neon.print_line_crypto"],
                                          q["neon.empty"])
    a_l, b_l, p_l = (image_sum(i, "ld-linux") for i in (a_i, b_i, p_i))
    out.append(f"| armhf guest instructions (qemu-arm), of which in `ld-linux-armhf.so.3` | "
               f"{a_t:,} ({a_l:,}) | {b_t:,} ({b_l:,}) | {b_t - a_t:+,} ({b_l - a_l:+,}) | | "
               f"{p_t:,} ({p_l:,}) |")
    return rows(out)


def digest_rate_table(m):
    med = m.med
    out = []
    for b in BYTES[1:]:
        rates = [b / (med[f"digest-{b}.{tool}"] - med[f"digest-0.{tool}"])
                 for tool in ("program", "floor", "baseline")]
        out.append(f"| {b:,} bytes | " + " | ".join(f"{x / 1e6:,.0f} MB/s" for x in rates) + " |")
    return rows(out)


def memory_table(m):
    rss, pf, r = m.rss, m.pf, m.rows
    out = []
    for title, key, _ in [r[0], (f"one file of {BIG:,} bytes", f"digest-{BIG}", "")] + \
            [row for row in r if row[1].startswith("names-")]:
        pr, fr = rss[key + ".program"], rss[key + ".floor"]
        mini = f"{rss[key + '.mini']:,} KiB" if key + ".mini" in rss else ""
        out.append(f"| {title} | {pr:,} KiB | {mini} | {fr:,} KiB | {pr - fr:+,} KiB | "
                   f"{rss[key + '.baseline']:,} KiB | {pf.get(key + '.program', 0):,} | "
                   f"{pf.get(key + '.floor', 0):,} |")
    return rows(out)


def calls_per_table(m):
    c_full, c_floor, c_base = m.c_full, m.c_floor, m.c_base

    def per(c, group, count):
        return sum(c["groups"][group].values()) / max(count, 1)
    return rows([
        f"| name (status query) | {m.per_entry:.2f} | {calls_text(c_full['groups']['entry'])} | "
        f"{m.floor_per_entry:.2f} | {calls_text(c_floor['groups']['entry'])} | "
        f"{per(c_base, 'entry', m.names):.2f} |",
        f"| digested file | {m.per_file:.2f} | {calls_text(c_full['groups']['file'])} | "
        f"{m.floor_per_file:.2f} | {calls_text(c_floor['groups']['file'])} | "
        f"{per(c_base, 'file', c_base['file_opens']):.2f} ({calls_text(c_base['groups']['file'])}) |",
        f"| listed directory | {m.per_dir:.2f} | {calls_text(c_full['groups']['directory'])} | "
        f"{m.floor_per_dir:.2f} | {calls_text(c_floor['groups']['directory'])} | "
        f"{per(c_base, 'directory', c_base['directory_opens']):.2f} |",
        f"| the rest (start-up, libraries, /proc, output), in all | "
        f"{sum(c_full['groups']['other'].values())} | {calls_text(c_full['groups']['other'])} | "
        f"{sum(c_floor['groups']['other'].values())} | {calls_text(c_floor['groups']['other'])} | "
        f"{sum(c_base['groups']['other'].values())} |"])


def device_tables(m, f):
    out = []
    for abi in m.dev_abis:
        runtime = device_runtime(abi)
        for tree, title in DEVICE_TREES:
            for cpu in m.dev_cpus[abi]:
                p, c, fl = (device_total(m, abi, cpu, tree, tool) for tool in DEVICE_TOOLS)
                pp = device_parts(m, abi, cpu, tree, "program")
                cp = device_parts(m, abi, cpu, tree, "mini")
                out.append(f"| {abi}, {runtime} | {title} | `{cpu}` | {p:,} | {c:,} | "
                           f"**{p / c:.3f}** | {fl:,} | {p / fl:.2f} | "
                           f"{m.dev_lines.get((abi, cpu, tree), 0):,} bytes | "
                           f"{pp.get('own', 0):,}, {cp.get('own', 0):,} | "
                           f"{pp.get('libc.so', 0):,}, {cp.get('libc.so', 0):,} | "
                           f"{pp.get('linker', 0):,}, {cp.get('linker', 0):,} |")
    f["device_table"] = rows(out)
    armv8 = {abi: m.dev_cpus[abi][0] for abi in m.dev_abis}  # the ARMv8 model, first
    out = []
    for abi in m.dev_abis:
        for tree, title in DEVICE_TREES:
            fp = device_functions(m, abi, armv8[abi], tree, "program")
            fc = device_functions(m, abi, armv8[abi], tree, "mini")
            sha_p = sum(v for (_, fn), v in fp.items() if is_sha256(fn))
            sha_c = sum(v for (_, fn), v in fc.items() if is_sha256(fn))
            rest_p, rest_c = sum(fp.values()) - sha_p, sum(fc.values()) - sha_c
            out.append(f"| {abi} | {title} | {rest_p:,} | {rest_c:,} | {rest_p / rest_c:.2f} | "
                       f"{sha_p:,}, {sha_c:,} |")
    f["device_outside_sha_table"] = rows(out)
    columns = [(abi, tree, title) for abi in m.dev_abis for tree, title in DEVICE_TREES]
    parts = {}
    for abi, tree, _ in columns:
        for (part, fn), v in device_functions(m, abi, armv8[abi], tree, "program").items():
            if part == "own":
                key = program_part(fn)
                parts.setdefault(key, {})[(abi, tree)] = parts.get(key, {}).get((abi, tree), 0) + v
    out = ["| part |" + "".join(f" {abi}, {title} |" for abi, _, title in columns),
           "|---|" + "---|" * len(columns)]
    for title, _ in PROGRAM_PARTS + (("the rest of the program's own code, start-up and PLT", ()),):
        if title in parts:
            out.append(f"| {title} |" + "".join(f" {parts[title].get((abi, tree), 0):,} |"
                                                for abi, tree, _ in columns))
    row = "| the C reference's own file outside SHA-256 |"
    for abi, tree, _ in columns:
        fc = device_functions(m, abi, armv8[abi], tree, "mini")
        row += f" {sum(v for (part, fn), v in fc.items() if part == 'own' and not is_sha256(fn)):,} |"
    out.append(row)
    f["device_parts_table"] = rows(out)
    out = []
    for abi in m.dev_abis:
        fc = device_functions(m, abi, armv8[abi], FULL, "mini")
        writer, document, walk = (parts.get(PROGRAM_PARTS[i][0], {}).get((abi, FULL), 0)
                                  for i in (1, 2, 3))
        ref_out = sum(v for (part, fn), v in fc.items()
                      if part == "own" and fn.startswith(("put", "grow")))
        ref_digest = sum(v for (part, fn), v in fc.items() if part == "own" and fn == "digest_fd")
        out.append(f"- {abi} at the full bound: rapidjson's writer and `Accept` take {writer:,} "
                   f"instructions where the reference's output functions (`put_str`, `put_u64`, "
                   f"`grow`) take {ref_out:,}; the document, which the reference does not build, "
                   f"{document:,}; the walk with its digests' reading and hex text and the "
                   f"entries' events {walk:,}, where the reference's `digest_fd` alone takes "
                   f"{ref_digest:,} and its `main` holds the rest of its walk. The C library's "
                   "share differs by the functions listed below: the program's copies into the "
                   "document (`memcpy`) against the reference's own `strlen` and `memcmp` of its "
                   "names.")
    f["device_full_bound_notes"] = rows(out)
    out = []
    for abi in m.dev_abis:
        for tree, title in DEVICE_TREES:
            fp = device_functions(m, abi, armv8[abi], tree, "program")
            fc = device_functions(m, abi, armv8[abi], tree, "mini")
            out += [f"{abi}, {title}: the program's functions with the most instructions, and the "
                    "C library's and the linker's functions with the largest differences "
                    "(program − reference):", "", "| instructions | file | function |",
                    "|---|---|---|"]
            own = sorted(((v, fn) for (part, fn), v in fp.items() if part == "own"),
                         reverse=True)[:12]
            out += [f"| {v:,} | program | `{short_function(fn)}` |" for v, fn in own]
            shared = {}
            for source, sign in ((fp, 1), (fc, -1)):
                for (part, fn), v in source.items():
                    if part in ("libc.so", "linker"):
                        shared[(part, fn)] = shared.get((part, fn), 0) + sign * v
            out += [f"| {v:+,} | {part} | `{short_function(fn)}` |"
                    for (part, fn), v in sorted(shared.items(), key=lambda kv: -abs(kv[1]))[:8]]
            top_c = sorted(((v, fn) for (part, fn), v in fc.items() if part == "own"),
                           reverse=True)[:6]
            out += ["", "The reference's own: " + "; ".join(f"`{short_function(fn)}` {v:,}"
                                                           for v, fn in top_c) + ".", ""]
    f["device_function_tables"] = rows(out).rstrip("\n")
    f["device_runtimes"] = ", ".join(f"{abi} on {device_runtime(abi)}" for abi in m.dev_abis)
    f["device_models"] = "; ".join(f"{abi} " + " and ".join(f"`{cpu}`" for cpu in m.dev_cpus[abi])
                                   for abi in m.dev_abis)


def armhf_tables(m, f):
    q = m.q
    out = []
    for key, title, cpu in PATHS:
        big_t, big_i = q[f"{key}.digest-{BIG}"]
        zero_t, zero_i = q[f"{key}.digest-0"]
        ipb = (image_sum(big_i, "libcrypto") - image_sum(zero_i, "libcrypto")) / BIG
        f[f"{key}_per_byte"] = ipb
        e_t, _ = q[f"{key}.empty"]
        f_t, f_i = q[f"{key}.{FULL}"]
        out.append(f"| {title} | `{cpu}` | `{m.armcap[key]}` | **{ipb:.2f}** | {e_t:,} | {f_t:,} | "
                   f"{image_sum(f_i, 'libcrypto'):,} | {image_sum(f_i, 'ld-linux'):,} | "
                   f"{image_sum(f_i, 'pl904-profile'):,} | {image_sum(f_i, 'libc.so'):,} |")
    f["armhf_paths_table"] = rows(out)
    a, b = q["neon.empty"][0], q["neon.empty.again"][0]
    c, d = q[f"neon.{FULL}"][0], q[f"neon.{FULL}.again"][0]
    f["armhf_repeatability"] = (
        f"Repeatability (NEON path, two runs): empty work directory {a:,} and {b:,} ({b - a:+,}); "
        f"full bound {c:,} and {d:,} ({d - c:+,}). What varies is the parsing of /proc texts "
        "whose numbers change from run to run.")
    base_ld = image_sum(q["neon.print_line"][1], "ld-linux")
    f["print_line_loader"] = base_ld
    out = []
    for key, title, _ in PATHS:
        f_t, f_i = q[f"{key}.{FULL}"]
        crypto = image_sum(f_i, "libcrypto")
        other = f_t - crypto - image_sum(f_i, "ld-linux") + base_ld
        cpb, _ = CPB_SOURCES[key]
        low = (f["sha_bytes"] * cpb + other * REST_CPI[0]) / A7_HZ
        high = (max(f["sha_bytes"] * cpb, crypto * 1.0) + other * REST_CPI[1]) / A7_HZ
        note = ("" if key != "armv8" else " (a Cortex-A7 has no ARMv8 instructions: what an "
                f"ARMv8 core running this 32-bit program would take at {A7_HZ / 1e9:.1f} GHz)")
        out.append(f"| {title} | {cpb} | {crypto:,} | {other:,} | "
                   f"**{ms(low):.0f}–{ms(high):.0f} ms**{note} |")
    f["armhf_estimate_table"] = rows(out)
    f["cpb_sources"] = rows(f"- {title}: {CPB_SOURCES[key][0]} cycles/byte, {CPB_SOURCES[key][1]}."
                            for key, title, _ in PATHS)


def fields(m):
    """Every named field of the template."""
    env, med, sp, pf, rss = m.env, m.med, m.sp, m.pf, m.rss
    f = {key: env.get(key, "unknown") for key in
         ("date", "cpu", "cores", "sha_ni", "kernel", "loadavg", "commit", "compiler", "boringssl",
          "openssl", "strace", "valgrind", "armhf_compiler", "boringssl_armhf", "qemu", "warmup")}
    f["dirty_note"] = " with uncommitted changes in src/" if env.get("dirty", "0") != "0" else ""
    f["runs"] = m.t["empty.program"]["runs"]
    f["chunk"] = CHUNK
    f["digest_limit"] = BIG
    f["largest_file"] = BIG
    f["file_size"] = layout.FILE_SIZE
    f["targets_table"] = targets_table(m)
    fc, fe = m.checks[FULL], m.checks["empty"]
    f.update(line_full=m.line_len.get(FULL, 0), line_empty=m.line_len.get("empty", 0),
             floor_check_table=floor_check_table(m), floor_directories=fc["listed_directories"],
             floor_directory_reads=fc["directory_reads"],
             floor_reads_per_directory=fc["directory_reads"] / fc["listed_directories"],
             floor_ancestors=fc["ancestors_examined"], floor_startup=fe["startup_total"],
             floor_startup_calls=calls_text(fe["startup"]))
    f["wall_time_table"] = wall_time_table(m)
    f["spread_table"] = spread_table(m)
    p2, f2, e_p, e_f = (med[f"{FULL}.program"], med[f"{FULL}.floor"], med["empty.program"],
                        med["empty.floor"])
    f.update(full_program_ms=ms(p2), full_floor_ms=ms(f2), full_gap_ms=ms(p2 - f2),
             full_gap_per_name_us=(p2 - f2) / m.names * 1e6, empty_program_ms=ms(e_p),
             empty_floor_ms=ms(e_f), empty_gap_ms=ms(e_p - e_f),
             growing_gap_ms=ms((p2 - f2) - (e_p - e_f)),
             full_program_calls=sp[f"{FULL}.program"], full_floor_calls=sp[f"{FULL}.floor"],
             full_call_gap=sp[f"{FULL}.program"] - sp[f"{FULL}.floor"],
             empty_program_calls=sp["empty.program"], empty_floor_calls=sp["empty.floor"],
             empty_call_gap=sp["empty.program"] - sp["empty.floor"],
             full_fault_gap=pf.get(f"{FULL}.program", 0) - pf.get(f"{FULL}.floor", 0),
             full_fault_gap_mini=pf.get(f"{FULL}.program", 0) - pf.get(f"{FULL}.mini", 0),
             empty_fault_gap=pf.get("empty.program", 0) - pf.get("empty.floor", 0))
    f["calls_by_object_table"] = calls_by_object_table(m)
    callgrind_tables(m, f)
    load_cost = med["empty.print_line_crypto"] - med["empty.baseline"]
    f.update(fixed_cost_table=fixed_cost_table(m), load_ms=ms(load_cost),
             load_share_floor=load_cost / e_f * 100, load_share_program=load_cost / e_p * 100,
             empty_program_static_ms=ms(e_p - load_cost), empty_floor_static_ms=ms(e_f - load_cost),
             empty_static_ratio=(e_p - load_cost) / (e_f - load_cost))
    f.update(program_rate=m.prog_marginal / 1e6, floor_rate=m.floor_marginal / 1e6,
             program_floor_rate=m.prog_marginal / m.floor_marginal,
             openssl_rate=m.base_marginal / 1e6,
             program_openssl_rate=m.prog_marginal / m.base_marginal,
             digest_rate_table=digest_rate_table(m), memory_rate=m.mem_rate / 1e6,
             openssl_speed=m.r["openssl_speed"] / 1e6, file_rate=m.file_rate / 1e6,
             largest_file_reads=m.big["file_min"] - 2)
    f["name_counts"] = ", ".join(f"{n:,}" for n in NAMES[:-1]) + f" and {NAMES[-1]:,}"
    for tool in ("program", "floor", "baseline"):
        a, b, r2 = m.fits[tool]
        f.update({f"fit_{tool}_ms": a, f"fit_{tool}_us": b * 1000, f"fit_{tool}_r2": r2})
    f["full_subdirectories"] = m.layout["listed_directories"] - 1
    f.update(memory_table=memory_table(m), print_line_rss=rss["empty.baseline"],
             print_line_crypto_rss=rss["empty.print_line_crypto"])
    f["call_totals_table"] = rows(
        f"| {title} | {sp[key + '.program']:,} | {sp[key + '.floor']:,} | "
        f"{sp[key + '.baseline']:,} |" for title, key, _ in m.rows)
    f.update(full_names=m.names, full_directories=m.layout["listed_directories"],
             full_files=m.layout["files"], inventory_files=m.layout["files"],
             calls_per_table=calls_per_table(m), full_status_queries=m.full["entry"],
             full_digests=m.layout["files"] + 1,
             largest_file_calls=calls_text(m.c_big["groups"]["file"]),
             largest_file_minimum=m.big["file_min"])
    device_tables(m, f)
    f["sha_bytes"] = (m.layout["files"] + 1) * layout.FILE_SIZE
    f.update(a7_ghz=A7_HZ / 1e9, rest_cpi_low=REST_CPI[0], rest_cpi_high=REST_CPI[1])
    armhf_tables(m, f)
    f["runtime_table"] = rows(
        f"| `{t.name}` | {t.release}, {t.abi} | {t.sources:.1f} s | {t.cached:.2f} s | "
        f"{t.objects:,} | {t.libc:,} | {t.libm:,} | {t.longest:.1f} s: "
        f"`{t.longest_output.removesuffix('.o')}` |" for t in m.r["runtimes"])
    f["micro_table"] = rows(f"| `{name}` | {time} | {rate} |"
                            for name, time, rate in micro_rows(m.r["micro"]))
    return f


def main(argv):
    """Reads the results, renders the template, then writes the plots."""
    if len(argv) != 4:
        raise SystemExit(__doc__)
    results, out_path, plot_dir = argv[1:]
    m = measures(load(results), results, plot_dir)
    with open(TEMPLATE, encoding="utf-8") as stream:
        template = stream.read()
    text = template.format_map(fields(m))
    with open(out_path, "w", encoding="utf-8") as stream:
        stream.write(text)
    write_plots(m.r, results, plot_dir)

    for abi in m.dev_abis:
        for cpu in m.dev_cpus[abi]:
            ratios = [device_total(m, abi, cpu, tree, "program") /
                      device_total(m, abi, cpu, tree, "mini") for tree in (FULL, "empty")]
            print(f"device {abi} {cpu}: full bound {ratios[0]:.3f}x the C reference, empty "
                  f"{ratios[1]:.3f}x")
    print(f"host: full bound {m.full_mini_ratio:.3f}x the C reference, empty "
          f"{m.empty_mini_ratio:.3f}x")
    print(f"full bound {m.full_ratio:.3f}x floor; empty {m.empty_ratio:.3f}x floor; rss gap "
          f"{m.rss_gap} KiB; per name {m.per_entry:.2f}; per digest {m.per_file:.2f}; per "
          f"directory {m.per_dir:.2f} (floor {m.floor_per_dir:.2f})")


if __name__ == "__main__":
    main(sys.argv)
