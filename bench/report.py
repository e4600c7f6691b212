#!/usr/bin/python3
"""Writes BENCHMARKS.md and the gnuplot scripts from the results of bench/run.

  report.py RESULTS_DIR BENCHMARKS_MD PLOT_DIR

The gnuplot scripts and their data go into RESULTS_DIR; they draw
PLOT_DIR/scaling.png and PLOT_DIR/digest-scaling.png.
"""

import json
import os
import sys

NAMES = (64, 256, 1024, 2048)
BYTES = (0, 1048576, 4194304, 16777215)
BIG = 16777215
CHUNK = 8192
MIB = 1 << 20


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


def write_plots(r, results, plot_dir):
    t = r["times"]
    with open(os.path.join(results, "scaling.dat"), "w") as f:
        f.write("# names program_ms baseline_ms floor_ms\n")
        for n in NAMES:
            f.write(f"{n} {ms(t[f'names-{n}.program']['median']):.4f} "
                    f"{ms(t[f'names-{n}.baseline']['median']):.4f} "
                    f"{ms(t[f'names-{n}.floor']['median']):.4f}\n")
    with open(os.path.join(results, "digest-scaling.dat"), "w") as f:
        f.write("# MiB program_ms openssl_ms floor_ms\n")
        for b in BYTES:
            f.write(f"{b / MIB:.6f} {ms(t[f'digest-{b}.program']['median']):.4f} "
                    f"{ms(t[f'digest-{b}.baseline']['median']):.4f} "
                    f"{ms(t[f'digest-{b}.floor']['median']):.4f}\n")
    common = ('set terminal pngcairo size 900,560 font "DejaVu Sans,11"\n'
              "set grid\nset key top left box opaque\nset yrange [0:*]\nset xrange [0:*]\n")
    with open(os.path.join(results, "scaling.gnuplot"), "w") as f:
        f.write(common)
        f.write(f'set output "{plot_dir}/scaling.png"\n')
        f.write('set title "pl904-profile: wall time against names listed '
                '(files of 4 KiB; median of %d runs)"\n' % t["names-2048.program"]["runs"])
        f.write('set xlabel "names in the listed tree"\nset ylabel "wall time (ms)"\n')
        f.write("set xtics (0, 64, 256, 512, 1024, 1536, 2048)\n")
        f.write(f'plot "{results}/scaling.dat" using 1:2 with linespoints lw 2 pt 7 '
                'title "pl904-profile --profile", '
                f'"{results}/scaling.dat" using 1:3 with linespoints lw 2 pt 5 '
                'title "find -printf + openssl dgst -sha256", '
                f'"{results}/scaling.dat" using 1:4 with linespoints lw 1 dt 2 pt 4 '
                'title "floor: the rules\' calls and SHA-256 only (bench/floor.c)"\n')
    with open(os.path.join(results, "digest-scaling.gnuplot"), "w") as f:
        f.write(common)
        f.write(f'set output "{plot_dir}/digest-scaling.png"\n')
        f.write('set title "Wall time against bytes digested (one plugin file; median of '
                '%d runs)"\n' % t["digest-0.program"]["runs"])
        f.write('set xlabel "file size (MiB)"\nset ylabel "wall time (ms)"\n')
        f.write(f'plot "{results}/digest-scaling.dat" using 1:2 with linespoints lw 2 pt 7 '
                'title "pl904-profile --profile", '
                f'"{results}/digest-scaling.dat" using 1:3 with linespoints lw 2 pt 5 '
                'title "openssl dgst -sha256", '
                f'"{results}/digest-scaling.dat" using 1:4 with linespoints lw 1 dt 2 pt 4 '
                'title "floor (bench/floor.c)"\n')


def main(argv):
    if len(argv) != 4:
        raise SystemExit(__doc__)
    results, out_path, plot_dir = argv[1:]
    r = load(results)
    t, rss, env = r["times"], r["rss"], r["env"]
    med = {k: v["median"] for k, v in t.items()}

    # Digest throughput: whole process, and with each tool's fixed cost
    # (the same command on an empty file) taken off.
    prog_rate = BIG / med[f"digest-{BIG}.program"]
    base_rate = BIG / med[f"digest-{BIG}.baseline"]
    prog_marginal = BIG / (med[f"digest-{BIG}.program"] - med["digest-0.program"])
    base_marginal = BIG / (med[f"digest-{BIG}.baseline"] - med["digest-0.baseline"])
    whole_ratio = prog_rate / base_rate
    marginal_ratio = prog_marginal / base_marginal

    full_ratio = med["names-2048.program"] / med["names-2048.baseline"]
    rss_delta = rss["names-2048.program"] - rss["empty.program"]

    layout = r["layout"]["names-2048"]
    c_full = r["classified"]["names-2048.program"]
    # Digested at the full bound: every inventory file (4 KiB) and, for the
    # device facts, .deviceID (4 KiB) once more.
    full = syscall_breakdown(c_full, layout["names"], [4096] * (layout["files"] + 1), True)
    c_big = r["classified"][f"digest-{BIG}.program"]
    big = syscall_breakdown(c_big, 2, [BIG], False)
    c_base = r["classified"]["names-2048.baseline"]
    c_floor = r["classified"]["names-2048.floor"]
    base = syscall_breakdown(c_base, layout["names"], [4096] * layout["files"], False)

    per_entry = (full["entry"] - 1) / layout["names"]
    per_file = full["file"] / full["file_opens"]
    per_file_min = full["file_min"] / full["file_opens"]
    per_dir = full["dir"] / full["dir_opens"]
    per_dir_min = full["dir_min"] / full["dir_opens"]
    reads = c_full["file_read_request_sizes"]

    a_p, b_p, r2_p = fit(NAMES, [ms(med[f"names-{n}.program"]) for n in NAMES])
    a_b, b_b, r2_b = fit(NAMES, [ms(med[f"names-{n}.baseline"]) for n in NAMES])
    a_d, b_d, r2_d = fit([b / MIB for b in BYTES], [ms(med[f"digest-{b}.program"]) for b in BYTES])
    a_o, b_o, r2_o = fit([b / MIB for b in BYTES], [ms(med[f"digest-{b}.baseline"]) for b in BYTES])

    micro = {b["run_name"]: b for b in r["micro"]["benchmarks"]
             if b.get("aggregate_name") == "median"}
    mem_rate = micro.get("BM_Sha256Memory/16777216", {}).get("bytes_per_second")
    file_rate = micro.get("BM_Sha256FileHex/16777216", {}).get("bytes_per_second")

    floor_ratio = med["names-2048.floor"] / med["names-2048.baseline"]
    full_note = "" if full_ratio <= 0.5 else \
        f" (the floor alone takes {floor_ratio:.2f}: see Where the full bound's time goes)"

    L = []
    w = L.append
    w("# Benchmarks")
    w("")
    w("Written by `sudo bash bench/run` (see the README's Benchmarks section); do not edit by "
      "hand, run the script again. All figures below come from one run:")
    w("")
    w(f"- {env.get('date')} on {env.get('cpu')}, {env.get('cores')} cores, SHA extensions "
      f"(sha_ni): {env.get('sha_ni')}, kernel {env.get('kernel')}, load average at the end "
      f"{env.get('loadavg')};")
    w(f"- program at commit {env.get('commit')}"
      f"{' with uncommitted changes in src/' if env.get('dirty', '0') != '0' else ''}, "
      f"preset `bench` (Release), {env.get('compiler')}; BoringSSL (android-libboringssl) "
      f"{env.get('boringssl')}; baselines {env.get('openssl')}, GNU find; {env.get('strace')}.")
    w("")
    w("Method. The work directories lie on a tmpfs `/data` in a private mount namespace, so "
      "every file is in memory and the figures are the program's own cost: system calls, "
      "SHA-256, building and printing the profile. Wall time is the whole process, fork to "
      f"exit, median of {t['empty.program']['runs']} runs after {env.get('warmup')} warm-up "
      "runs; every round runs all commands once, in turn, so that the noise of the machine "
      "falls on program and baseline alike. Standard output goes to /dev/null. Peak resident "
      "memory is the median of 5 runs of `/usr/bin/time -v`; system calls come from "
      "`strace -c -f` (totals) and `strace -f -ff -y` (each call with the path behind its "
      "descriptor).")
    w("")
    w("## Targets")
    w("")
    w("| target | measured | limit | |")
    w("|---|---|---|---|")
    w(f"| digest throughput, SHA-256 rate (each tool's fixed cost taken off) | "
      f"{prog_marginal / 1e6:,.0f} MB/s against openssl's {base_marginal / 1e6:,.0f} MB/s: "
      f"**{marginal_ratio:.2f}** | at least 0.95 | {verdict(marginal_ratio >= 0.95)} |")
    w(f"| digest throughput, whole process (16,777,215 bytes / wall time) | "
      f"{prog_rate / 1e6:,.0f} MB/s against openssl's {base_rate / 1e6:,.0f} MB/s: "
      f"**{whole_ratio:.2f}** | at least 0.95 | {verdict(whole_ratio >= 0.95)} |")
    w(f"| full bound (2048 names) wall time | {ms(med['names-2048.program']):.2f} ms against "
      f"{ms(med['names-2048.baseline']):.2f} ms: **{full_ratio:.2f}** of the baseline | "
      f"at most 0.50 | {verdict(full_ratio <= 0.5)}{full_note} |")
    w(f"| peak resident memory, full bound minus empty work directory | "
      f"{rss['names-2048.program']:,} KiB − {rss['empty.program']:,} KiB = "
      f"**{rss_delta:,} KiB** | at most 4,096 KiB | {verdict(rss_delta <= 4096)} |")
    w(f"| system calls per entry | **{per_entry:.2f}** lstat per name "
      f"({full['entry']:,} for {layout['names']:,} names and the database member's lstat "
      f"of agent.db) | 1 | {verdict(full['entry'] == full['entry_min'])} |")
    w(f"| system calls per digested file (4 KiB) | **{per_file:.2f}** "
      f"({full['file']:,} for {full['file_opens']:,} digests) | {per_file_min:.0f}: open, "
      f"2 reads, close | {verdict(full['file'] == full['file_min'])} |")
    w(f"| system calls for the 16,777,215-byte file | **{big['file']:,}** | "
      f"{big['file_min']:,}: open, 2,049 reads, close | {verdict(big['file'] == big['file_min'])} |")
    w("")
    w("## Wall time")
    w("")
    w("| case | program (median) | baseline | baseline (median) | program / baseline "
      "| floor (median) | floor / baseline |")
    w("|---|---|---|---|---|---|---|")
    rows = [("empty work directory", "empty", "C program that prints one line")]
    rows += [(f"one file of {b:,} bytes", f"digest-{b}", "`openssl dgst -sha256` of the file")
             for b in BYTES]
    rows += [(f"{n:,} names (files of 4 KiB)", f"names-{n}",
              "`find -printf '%y %U %G %s %i %D %p'` + `openssl dgst -sha256` of the files")
             for n in NAMES]
    for title, key, baseline in rows:
        p, b, fl = med[f"{key}.program"], med[f"{key}.baseline"], med[f"{key}.floor"]
        w(f"| {title} | {ms(p):.3f} ms | {baseline} | {ms(b):.3f} ms | {p / b:.2f} "
          f"| {ms(fl):.3f} ms | {fl / b:.2f} |")
    w("")
    w("The floor (`bench/floor.c`) does only the work that the program's rules require of "
      "the walk, with the same crypto library: it lists each directory whole, makes one "
      "lstat per name and opens, reads in 8192-byte chunks, closes and digests every regular "
      "file, but builds and prints no profile and is a small C program. No program that "
      "keeps the rules can be faster than it on these trees.")
    w("")
    w("Spread: minimum and maximum of the runs, program / baseline, in ms.")
    w("")
    w("| case | program min–max | baseline min–max |")
    w("|---|---|---|")
    for title, key, _ in rows:
        p, b = t[f"{key}.program"], t[f"{key}.baseline"]
        w(f"| {title} | {ms(p['min']):.3f}–{ms(p['max']):.3f} | "
          f"{ms(b['min']):.3f}–{ms(b['max']):.3f} |")
    w("")
    w("## Where the full bound's time goes")
    w("")
    p2, b2, f2 = med["names-2048.program"], med["names-2048.baseline"], med["names-2048.floor"]
    e_p, e_f = med["empty.program"], med["empty.floor"]
    digested_bytes = (layout["files"] + 1) * 4096
    ser = micro.get("BM_SerializeInventoryDocument", {})
    walk = micro.get("BM_WalkInventory", {})
    ser_ms = ser.get("real_time", 0) / 1000 if ser.get("time_unit") == "us" else None
    walk_ms = walk.get("real_time", 0) / 1000 if walk.get("time_unit") == "us" else None
    w(f"- Program {ms(p2):.2f} ms, baseline {ms(b2):.2f} ms, floor {ms(f2):.2f} ms: the floor "
      f"alone takes **{f2 / b2:.2f}** of the baseline, the program {p2 / b2:.2f}; the program "
      f"spends {ms(p2 - f2):.2f} ms above the floor ({(p2 - f2) / layout['names'] * 1e6:.2f} µs "
      "per name).")
    if mem_rate:
        w(f"- SHA-256 alone, at the in-memory rate of {mem_rate / 1e6:,.0f} MB/s, of the "
          f"{digested_bytes:,} bytes that the program digests ({layout['files']:,} files, and "
          f"`.deviceID` once more for `device_id_sha256`): {digested_bytes / mem_rate * 1000:.2f} "
          f"ms, {digested_bytes / mem_rate / b2:.2f} of the baseline. Floor and baseline hash "
          "the same files on the same hardware path.")
    w(f"- Process start and the fixed members (empty work directory): program {ms(e_p):.2f} ms, "
      f"floor {ms(e_f):.2f} ms, a C program printing one line "
      f"{ms(med['empty.baseline']):.2f} ms. The program's start includes loading the C++ "
      "runtime's start-up (linked statically, as in the Android build) and BoringSSL, the "
      "writer search over the ancestors' /proc "
      "files and the device facts.")
    if ser_ms is not None and walk_ms is not None:
        w(f"- In-process (micro-benchmarks): `walk_inventory` over 2048 names, the floor's "
          f"work and the entries together, {walk_ms:.2f} ms; serializing a profile with 2048 "
          f"entries, which the floor does not do, {ser_ms:.2f} ms.")
    w(f"- Of the {ms(p2 - f2):.2f} ms above the floor, {ms(e_p - e_f):.2f} ms are there already "
      "with an empty work directory (start and fixed members); the other "
      f"{ms((p2 - f2) - (e_p - e_f)):.2f} ms grow with the names: the entries, the "
      "serialization of the text and writing it out.")
    room = b2 / 2 - f2
    w(f"- Half the baseline is {ms(b2 / 2):.2f} ms: that leaves "
      f"{ms(room):.2f} ms above the floor for the document, its serialization, the C++ start, "
      f"the writer search and the device facts, which take {ms(p2 - f2):.2f} ms here.")
    w("")
    w("## Digest throughput")
    w("")
    w("| file size | program | openssl dgst -sha256 |")
    w("|---|---|---|")
    for b in BYTES[1:]:
        p = b / (med[f"digest-{b}.program"] - med["digest-0.program"])
        o = b / (med[f"digest-{b}.baseline"] - med["digest-0.baseline"])
        w(f"| {b:,} bytes | {p / 1e6:,.0f} MB/s | {o / 1e6:,.0f} MB/s |")
    w("")
    w("Rates with each tool's fixed cost taken off: size / (time for the file − time for an "
      "empty file). Fitted over all four sizes the program spends "
      f"{b_d:.3f} ms per MiB ({MIB / (b_d / 1000) / 1e6:,.0f} MB/s, R² {r2_d:.4f}) on top of "
      f"{a_d:.2f} ms; openssl {b_o:.3f} ms per MiB ({MIB / (b_o / 1000) / 1e6:,.0f} MB/s, "
      f"R² {r2_o:.4f}) on top of {a_o:.2f} ms.")
    if mem_rate and r["openssl_speed"]:
        w("")
        w(f"The limit: the SHA-256 itself over memory in 8192-byte blocks runs at "
          f"{mem_rate / 1e6:,.0f} MB/s in BoringSSL (micro-benchmark `BM_Sha256Memory`) and "
          f"{r['openssl_speed'] / 1e6:,.0f} MB/s in OpenSSL (`openssl speed -evp sha256 -bytes "
          f"8192`): both libraries take the same SHA-extension code path on this processor. "
          f"Streaming a cached file through `sha256_file_hex` reaches "
          f"{file_rate / 1e6:,.0f} MB/s in-process (`BM_Sha256FileHex`); the difference is "
          "the copy out of the page cache by 2,049 reads of 8192 bytes, which openssl "
          "makes too (its reads are 8192 bytes as well).")
    w("")
    w("## Scaling")
    w("")
    w("![wall time against names](bench/scaling.png)")
    w("")
    w(f"Least-squares line over 64, 256, 1024 and 2048 names: the program costs "
      f"{a_p:.3f} ms + {b_p * 1000:.2f} µs per name (R² {r2_p:.4f}); the baseline "
      f"{a_b:.3f} ms + {b_b * 1000:.2f} µs per name (R² {r2_b:.4f}). Every name but the 33 "
      "directories is a 4 KiB file, so bytes digested grow with the names.")
    w("")
    w("![wall time against bytes digested](bench/digest-scaling.png)")
    w("")
    w("## Peak resident memory")
    w("")
    w("| case | program | baseline | floor |")
    w("|---|---|---|---|")
    for title, key, _ in [rows[0], ("one file of 16,777,215 bytes", f"digest-{BIG}", "")] + rows[5:]:
        floor_rss = rss.get(key + ".floor")
        w(f"| {title} | {rss[key + '.program']:,} KiB | {rss[key + '.baseline']:,} KiB | "
          f"{f'{floor_rss:,} KiB' if floor_rss is not None else ''} |")
    w("")
    w("## System calls")
    w("")
    w("Totals from `strace -c -f` (all processes of the command):")
    w("")
    w("| case | program | baseline |")
    w("|---|---|---|")
    for title, key, _ in rows:
        w(f"| {title} | {r['summary'][key + '.program']['total']:,} | "
          f"{r['summary'][key + '.baseline']['total']:,} |")
    w("")
    w(f"Full bound ({layout['names']:,} names: {layout['listed_directories']} listed "
      f"directories, {layout['files']:,} files of 4 KiB), each call sorted by the object it "
      "concerns:")
    w("")
    def per(c, group, count):
        return sum(c["groups"][group].values()) / max(count, 1)

    w("| per | program | program's calls | minimum the rules allow | floor | find + openssl |")
    w("|---|---|---|---|---|---|")
    w(f"| entry (status query by name) | {per_entry:.2f} | {calls_text(c_full['groups']['entry'])} "
      f"| 1 lstat | {per(c_floor, 'entry', layout['names']):.2f} "
      f"| {per(c_base, 'entry', layout['names']):.2f} |")
    w(f"| digested file | {per_file:.2f} | {calls_text(c_full['groups']['file'])} | "
      f"{per_file_min:.0f}: open, read 4096, read 0, close | "
      f"{per(c_floor, 'file', c_floor['file_opens']):.2f} | "
      f"{per(c_base, 'file', c_base['file_opens']):.2f} "
      f"({calls_text(c_base['groups']['file'])}) |")
    w(f"| listed directory | {per_dir:.2f} | {calls_text(c_full['groups']['directory'])} | "
      f"{per_dir_min:.2f}: open, {full['getdents'] / full['dir_opens']:.0f} directory reads, close "
      f"| {per(c_floor, 'directory', c_floor['directory_opens']):.2f} "
      f"| {per(c_base, 'directory', c_base['directory_opens']):.2f} |")
    w(f"| the rest (start-up, libraries, /proc, output), in all | "
      f"{sum(c_full['groups']['other'].values())} | | | "
      f"{sum(c_floor['groups']['other'].values())} | "
      f"{sum(c_base['groups']['other'].values())} |")
    w("")
    w(f"Digest reads ask for {', '.join(f'{k} bytes ({v:,} reads)' for k, v in sorted(reads.items()))}. "
      f"Of the {full['file_opens']:,} digests, {layout['files']:,} are the inventory's files "
      "and one is `.deviceID` for `device_id_sha256`; of the "
      f"{full['entry']:,} status queries, {layout['names']:,} are the names and one is "
      "`agent.db` for the `database` member. A listed directory costs "
      f"{per_dir - per_dir_min:.0f} calls above the minimum: the walk checks that a "
      "directory met as an entry is still the one its status query saw (`fstat`; not for "
      "the work directory) and reads the names through a stream over a duplicate of the "
      "descriptor (`fcntl(F_DUPFD_CLOEXEC)` and its `close`), which it keeps to query and "
      "digest the names relative to the directory; and the C library's `fdopendir` checks "
      "the descriptor with `fstat` and `fcntl(F_GETFL)` and sets close-on-exec again with "
      "`fcntl(F_SETFD)`. This keeps the walk from following a link swapped into a path, "
      "which `opendir` and queries by path cannot do. "
      f"With {full['dir_opens']} directories that is "
      f"{(per_dir - per_dir_min) * full['dir_opens']:.0f} of "
      f"{r['summary']['names-2048.program']['total']:,} calls.")
    w("")
    w(f"One file of 16,777,215 bytes: {calls_text(c_big['groups']['file'])} "
      f"(minimum {big['file_min']:,}).")
    w("")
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
    for name, time, rate in micro_rows(r["micro"]):
        w(f"| `{name}` | {time} | {rate} |")
    w("")
    w("Debian's libbenchmark prints \"Library was built as DEBUG\": that concerns the "
      "framework's own build; the code measured is the Release build of the program's "
      "library.")
    w("")

    with open(out_path, "w") as f:
        f.write("\n".join(L))
    write_plots(r, results, plot_dir)

    print(f"digest ratio {marginal_ratio:.3f} (whole process {whole_ratio:.3f}); "
          f"full bound {full_ratio:.3f}; rss delta {rss_delta} KiB; per entry {per_entry:.2f}; "
          f"per file {per_file:.2f} (min {per_file_min:.0f}); per directory {per_dir:.2f} "
          f"(min {per_dir_min:.2f})")


if __name__ == "__main__":
    main(sys.argv)
