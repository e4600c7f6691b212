#!/usr/bin/python3
"""Checks of a built Android runtime root (scripts/android-runtime).

    checks.py cycles ROOT
        Fails when a library, the linker or a program of the root (the
        property tool, linked against libc.a) holds a call cycle among the
        C library's own memory and string functions: clang turns their code
        into calls of themselves (__aeabi_memclr -> memset -> __aeabi_memclr,
        memmove.c's bcopy into memmove), which only shows as a hang or a
        stack overflow at run time. Prints each cycle found.

    checks.py imports ROOT PROGRAM...
        Fails when a program imports a symbol that none of the root's
        libraries it needs (DT_NEEDED) exports; prints each such symbol
        ("weak" when the reference is weak, which does not fail).

    checks.py pages ROOT RELEASE
        Fails when a kernel that RELEASE runs on cannot map a library, the
        linker or a program of the root, or its linker cannot make a
        file's RELRO read-only, by elf_rules.py's program-header rules at
        every page size of RELEASE's kernels for the file's class (4 KB;
        16 KB for 64-bit files from 15 on); prints each problem.

    checks.py exports ROOT [--out DIR]
        Lists the dynamic symbols each library exports, one "NAME TYPE
        BINDING" line each, sorted, per library ("== LIBRARY" before each);
        with --out, one DIR/LIBRARY.txt each instead.
"""

import argparse
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import elf as reader  # noqa: E402  (the wing's one ELF reader)
import elf_rules  # noqa: E402
import wing  # noqa: E402

LIB_DIRS = sorted({f"system/{abi.libdir}" for abi in wing.ABIS.values()})
LINKERS = sorted({abi.linker.lstrip("/") for abi in wing.ABIS.values()})

MEMORY = re.compile(r"^(__aeabi_mem\w*|mem\w*|bcopy|bzero|str\w*|stp\w*|wmem\w*|wcs\w*"
                    r"|__\w+_chk|index|rindex)$")
BRANCH = re.compile(r"^\s*[0-9a-f]+:\s+(\S+)\s+(?:\S+\s+)?(?:0x)?[0-9a-f]+\s+<([^>+]+)(\+0x[0-9a-f]+)?>")
UNCONDITIONAL = {"bl", "blx", "bl.w", "blx.w", "b", "b.w", "b.n"}
# lld's range-extension and interworking thunks stand for their target.
THUNK = re.compile(r"^__\w+?Thunk_(.+)$")
FUNCTION = re.compile(r"^[0-9a-f]+ <([^>]+)>:$")
CALLS = re.compile(r"^(bl|blx|bl\.w|blx\.w|b|b\.w|b\.n|b[a-z]{2}|b[a-z]{2}\.[wn]|cbz|cbnz|"
                   r"b\.[a-z]{2})$")


def libraries(root):
    root = Path(root)
    out = []
    for d in LIB_DIRS:
        out += sorted((root / d).glob("*.so"))
    out += [root / linker for linker in LINKERS if (root / linker).exists()]
    return out


def elf_files(root):
    """The libraries, the linker and the programs of the root."""
    out = libraries(root)
    bin_dir = Path(root) / "system" / "bin"
    for p in sorted(bin_dir.iterdir()) if bin_dir.is_dir() else []:
        if p not in out and p.is_file() and p.read_bytes()[:4] == b"\x7fELF":
            out.append(p)
    return out


def call_graph(path):
    """Edges between functions: calls and branches to a function's first
    instruction (a tail call, or a function's branch back to its own start,
    which a call of itself becomes)."""
    text = subprocess.run([wing.LLVM.objdump, "-d", "--no-show-raw-insn", str(path)],
                          capture_output=True, text=True, check=True).stdout
    edges = {}
    current = None
    for line in text.splitlines():
        m = FUNCTION.match(line)
        if m:
            current = m.group(1)
            edges.setdefault(current, set())
            continue
        m = BRANCH.match(line)
        if not m or current is None:
            continue
        mnemonic, target, offset = m.groups()
        if not CALLS.match(mnemonic):
            continue
        target = target.removesuffix("@plt")
        thunk = THUNK.match(target)
        if thunk:
            target = thunk.group(1)
        if target.startswith("$") or target.startswith("."):
            continue
        if offset is not None:
            # Into the middle of a function: a branch within it, or bytes
            # between functions decoded as an instruction.
            continue
        if target == current and mnemonic not in UNCONDITIONAL:
            # A loop whose head is the function's first instruction.
            continue
        edges[current].add(target)
    return edges


def cycles(edges):
    """The strongly connected components with a cycle (Tarjan, iterative)."""
    index, low, on_stack, stack, out = {}, {}, set(), [], []
    counter = [0]
    for start in list(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, it = work[-1]
            advanced = False
            for nxt in it:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]
                    counter[0] += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(edges.get(nxt, ())))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    component.append(w)
                    if w == node:
                        break
                if len(component) > 1 or node in edges.get(node, ()):
                    out.append(sorted(component))
    return out


def memory_calls(edges):
    """The calls among the memory and string functions alone: what clang
    makes of their own code (a loop become a call of memset, a wrapper's
    call one of the function it wraps) stays among them, while a way back
    through other functions (a failure path: a fortified function's report
    formats its message with the string functions) is not that fault."""
    memory = lambda f: MEMORY.match(f.removeprefix("__dl_"))
    return {f: {t for t in targets if memory(t)} for f, targets in edges.items() if memory(f)}


def check_cycles(root):
    found = 0
    for lib in elf_files(root):
        for component in cycles(memory_calls(call_graph(lib))):
            if any(MEMORY.match(f.removeprefix("__dl_")) for f in component):
                print(f"{lib}: call cycle: {' -> '.join(component)}")
                found += 1
    return 1 if found else 0


def check_pages(root, release):
    releases = frozenset({elf_rules.column(release)})
    found = 0
    for path in elf_files(root):
        for problem in elf_rules.page_problems(reader.load(path), releases):
            print(f"{path}: {problem.line(releases)}")
            found += 1
    return 1 if found else 0


def exports(path):
    """(name, type, binding) of what a library exports."""
    return reader.load(path).exports()


def needed_and_imports(path):
    """The libraries a file needs, and (name, binding) of its imports."""
    elf = reader.load(path)
    return elf.needed(), sorted((name, "WEAK" if weak else "GLOBAL") for name, weak in elf.imports())


def check_imports(root, programs):
    lib_dirs = [Path(root) / d for d in LIB_DIRS]
    failed = 0
    for program in programs:
        needed, imports = needed_and_imports(program)
        exported = set()
        for name in needed:
            found = [d / name for d in lib_dirs if (d / name).is_file()]
            if not found:
                print(f"{program}: needs {name}, which the root has not")
                failed += 1
                continue
            exported |= {n for n, _, _ in exports(found[0])}
        for name, bind in imports:
            if name not in exported:
                print(f"{program}: {name}{' (weak)' if bind == 'WEAK' else ''} is exported by none of "
                      f"{', '.join(needed)}")
                failed += bind != "WEAK"
    return 1 if failed else 0


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="command", required=True)
    c = sub.add_parser("cycles")
    c.add_argument("root")
    i = sub.add_parser("imports")
    i.add_argument("root")
    i.add_argument("programs", nargs="+")
    g = sub.add_parser("pages")
    g.add_argument("root")
    g.add_argument("release")
    e = sub.add_parser("exports")
    e.add_argument("root")
    e.add_argument("--out")
    args = p.parse_args()
    if not libraries(args.root):
        print(f"{args.root}: no libraries", file=sys.stderr)
        return 1
    if args.command == "cycles":
        return check_cycles(args.root)
    if args.command == "imports":
        return check_imports(args.root, args.programs)
    if args.command == "pages":
        return check_pages(args.root, args.release)
    if args.out:
        Path(args.out).mkdir(parents=True, exist_ok=True)
    for lib in libraries(args.root):
        lines = [f"{n} {t} {b}" for n, t, b in exports(lib)]
        if args.out:
            (Path(args.out) / f"{lib.name}.txt").write_text("\n".join(lines) + "\n")
        else:
            print(f"== {lib.name}")
            print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
