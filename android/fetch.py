#!/usr/bin/python3
"""Every input of the wing that Debian does not package, by its upstream
identity: fetched, checked and unpacked.

    fetch.py SET [--dest DIR]      makes DIR (default build/android-sources/SET)
                                   hold the SET's paths; prints DIR last
    fetch.py --list                the sets of the manifest

android/sources.tsv, the manifest, has one row per path of an input: the set
it belongs to (a tree the builders read as one: the headers, a release's
sources), the offline mirror's archive that holds it and the prefix it lies
under there (and under DIR), the upstream repository and commit (with a tag
naming that commit where there is one), the path in that commit, its kind
(tree or blob) and its git object id.

A set comes from an offline mirror directory when its archive is there
(PL904_ANDROID_MIRROR names the directory; by default ../shared/bionic beside
the checkout), else from each repository by commit: git fetch --depth 1 of
the commit, or of its tag where the server refuses a bare commit, and the
commit checked. Either way every row's object id is computed with git from
the files unpacked (staged in a scratch index without any filter, then
git write-tree) and the set is refused, naming the path, when one differs or
is missing. A second run with the same rows finds DIR checked and does
nothing.
"""

import argparse
import collections
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import machinery  # noqa: E402
import wing  # noqa: E402

MANIFEST = wing.HERE / "sources.tsv"
SOURCES = wing.BUILD / "android-sources"


def read_manifest(path=MANIFEST):
    return wing.read_table(path)


def set_rows(name, manifest):
    rows = [r for r in manifest if r["set"] == name]
    if not rows:
        sets = sorted({r["set"] for r in manifest})
        raise wing.WingError(f"no set {name!r} in the manifest (have: {', '.join(sets)})")
    return rows


def default_mirror():
    given = os.environ.get("PL904_ANDROID_MIRROR")
    if given:
        return Path(given)
    return wing.REPO.parent / "shared" / "bionic"


def describe(rows):
    """Where a set comes from, for messages."""
    groups = sorted({(r["repository"], r["commit"]) for r in rows})
    return "; ".join(f"{url} at {commit[:12]}" for url, commit in groups)


# ----------------------------------------------------------------------------
# Object ids


def git(args, git_dir, **kw):
    env = dict(os.environ, GIT_DIR=str(git_dir), GIT_CONFIG_NOSYSTEM="1",
               GIT_CONFIG_GLOBAL=os.devnull)
    env.pop("GIT_INDEX_FILE", None)
    env.update(kw.pop("env", {}))
    return subprocess.run(["git", *args], env=env, capture_output=True, **kw)


def object_ids(directory, paths, scratch):
    """{path: object id} of PATHS ("" for DIRECTORY itself) as git sees the
    files under DIRECTORY: every regular file and link staged, without any
    filter, in a scratch index, the tree written, each path looked up."""
    scratch.mkdir(parents=True, exist_ok=True)
    git_dir = scratch / "git"
    if not git_dir.is_dir():
        done = git(["init", "-q", "--bare", str(git_dir)], git_dir)
        if done.returncode:
            raise wing.WingError(done.stderr.decode(errors="replace"))
    files, links = [], []
    for top, dirs, names in os.walk(directory):
        dirs.sort()
        for name in sorted(names + [d for d in dirs if os.path.islink(os.path.join(top, d))]):
            path = os.path.join(top, name)
            relative = os.path.relpath(path, directory)
            if os.path.islink(path):
                links.append(relative)
            elif os.path.isfile(path):
                files.append(relative)
    # A link's blob is its text.
    link_texts = scratch / "links"
    shutil.rmtree(link_texts, ignore_errors=True)
    link_texts.mkdir()
    hashed = [os.path.join(directory, f) for f in files]
    for i, relative in enumerate(links):
        text = link_texts / str(i)
        text.write_bytes(os.fsencode(os.readlink(os.path.join(directory, relative))))
        hashed.append(str(text))
    done = git(["hash-object", "--no-filters", "--stdin-paths"], git_dir,
               input="\n".join(hashed).encode() + b"\n" if hashed else b"")
    if done.returncode:
        raise wing.WingError(done.stderr.decode(errors="replace"))
    ids = done.stdout.decode().split()
    if len(ids) != len(hashed):
        raise wing.WingError(f"git hashed {len(ids)} of {len(hashed)} files under {directory}")
    entries = []
    for relative, object_id in zip(files + links, ids):
        if relative in links:
            mode = "120000"
        else:
            mode = "100755" if os.stat(os.path.join(directory, relative)).st_mode & 0o100 else "100644"
        entries.append(f"{mode} {object_id}\t{relative}")
    index = scratch / "index"
    index.unlink(missing_ok=True)
    env = {"GIT_INDEX_FILE": str(index)}
    done = git(["update-index", "--add", "--index-info"], git_dir, env=env,
               input=("\n".join(entries) + "\n").encode() if entries else b"")
    if done.returncode:
        raise wing.WingError(done.stderr.decode(errors="replace"))
    done = git(["write-tree", "--missing-ok"], git_dir, env=env)
    if done.returncode:
        raise wing.WingError(done.stderr.decode(errors="replace"))
    tree = done.stdout.decode().strip()
    found = {}
    for path in paths:
        if path == "":
            found[path] = tree
            continue
        done = git(["rev-parse", "--verify", "-q", f"{tree}:{path}"], git_dir)
        found[path] = done.stdout.decode().strip() if done.returncode == 0 else None
    return found


def check(dest, rows, scratch, origin):
    """Refuses the unpacked set unless every row's object id is the
    manifest's."""
    by_prefix = collections.defaultdict(list)
    for r in rows:
        by_prefix[r["prefix"]].append(r)
    for prefix, group in sorted(by_prefix.items()):
        top = dest / prefix
        paths = [r["path"] for r in group]
        found = object_ids(top, paths, scratch) if top.is_dir() else dict.fromkeys(paths)
        for r in group:
            where = f"{r['prefix']}{r['path']}".rstrip("/")
            got = found[r["path"]]
            if got is None:
                raise wing.WingError(f"{origin}: {where} is missing ({r['repository']} at "
                                     f"{r['commit'][:12]} has it as {r['kind']} {r['object']})")
            if got != r["object"]:
                raise wing.WingError(f"{origin}: {where} is {got}, not the {r['kind']} "
                                     f"{r['object']} of {r['repository']} at "
                                     f"{r['commit'][:12]}: refused")


# ----------------------------------------------------------------------------
# From the offline mirror


def wanted(member, rows):
    name = member.name.rstrip("/")
    for r in rows:
        top = (r["prefix"] + r["path"]).rstrip("/")
        if name == top or name.startswith(top + "/"):
            return True
    return False


def unpack_archive(archive, rows, dest):
    with tarfile.open(archive) as stream:
        members = [m for m in stream.getmembers() if wanted(m, rows)]
        links = {m.name.rstrip("/") for m in members if m.issym() or m.islnk()}
        for m in members:
            parts = m.name.split("/")
            if m.name.startswith("/") or ".." in parts:
                raise wing.WingError(f"{archive}: unsafe member {m.name}")
            if any("/".join(parts[:i]) in links for i in range(1, len(parts))):
                raise wing.WingError(f"{archive}: member {m.name} lies under a link")
            if m.islnk() or not (m.isfile() or m.isdir() or m.issym()):
                raise wing.WingError(f"{archive}: member {m.name} is not a file, directory or link")
        stream.extractall(dest, members=members)


# ----------------------------------------------------------------------------
# From upstream


def fetch_commit(url, commit, ref, cache):
    """A bare repository under CACHE holding COMMIT of URL."""
    safe = "".join(c if c.isalnum() else "_" for c in url)
    git_dir = cache / safe
    if not git_dir.is_dir():
        done = git(["init", "-q", "--bare", str(git_dir)], git_dir)
        if done.returncode:
            raise wing.WingError(done.stderr.decode(errors="replace"))
    if git(["cat-file", "-e", f"{commit}^{{commit}}"], git_dir).returncode == 0:
        return git_dir
    attempts = [commit] + ([f"refs/tags/{ref}"] if ref else [])
    errors = []
    for want in attempts:
        done = git(["fetch", "-q", "--depth", "1", "--no-tags", url, want], git_dir)
        if done.returncode:
            errors.append(done.stderr.decode(errors="replace").strip())
            continue
        got = git(["rev-parse", "FETCH_HEAD^{commit}"], git_dir).stdout.decode().strip()
        if got != commit:
            raise wing.WingError(f"{url}: {want} is commit {got}, not {commit}: refused")
        return git_dir
    raise wing.WingError(f"could not fetch {commit[:12]} of {url}: " + " / ".join(errors))


def export_paths(git_dir, commit, paths, dest):
    """The files of PATHS at COMMIT into DEST, byte for byte (no
    attributes, no filters): regular files, their executable bit, links."""
    dest.mkdir(parents=True, exist_ok=True)
    spec = [p for p in paths if p] if all(paths) else []
    done = git(["ls-tree", "-r", "-z", "--full-tree", commit, "--", *spec], git_dir)
    if done.returncode:
        raise wing.WingError(done.stderr.decode(errors="replace"))
    entries = []
    for record in done.stdout.split(b"\0"):
        if not record:
            continue
        info, name = record.split(b"\t", 1)
        mode, kind, object_id = info.decode().split()
        if kind != "blob":
            continue  # a submodule: not a file of this repository
        entries.append((mode, object_id, os.fsdecode(name)))
    batch = subprocess.Popen(["git", "cat-file", "--batch"], env=dict(os.environ, GIT_DIR=str(git_dir)),
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        for mode, object_id, name in entries:
            batch.stdin.write(object_id.encode() + b"\n")
            batch.stdin.flush()
            header = batch.stdout.readline().split()
            size = int(header[2])
            data = batch.stdout.read(size)
            batch.stdout.read(1)
            target = dest / name
            target.parent.mkdir(parents=True, exist_ok=True)
            if mode == "120000":
                os.symlink(os.fsdecode(data), target)
            else:
                target.write_bytes(data)
                os.chmod(target, 0o755 if mode == "100755" else 0o644)
    finally:
        batch.stdin.close()
        batch.stdout.close()
        batch.wait()


def fetch_upstream(rows, dest, cache):
    groups = collections.defaultdict(list)
    for r in rows:
        groups[(r["repository"], r["commit"], r["ref"], r["prefix"])].append(r["path"])
    for (url, commit, ref, prefix), paths in sorted(groups.items()):
        git_dir = fetch_commit(url, commit, ref, cache)
        export_paths(git_dir, commit, paths, dest / prefix)


# ----------------------------------------------------------------------------


def fetch(name, dest=None, manifest=None, mirror=None, cache=None):
    """DEST holding the set NAME, checked; returns DEST."""
    rows = set_rows(name, manifest if manifest is not None else read_manifest())
    dest = Path(dest) if dest else SOURCES / name
    mirror = Path(mirror) if mirror else default_mirror()
    cache = Path(cache) if cache else SOURCES / ".git"
    record = "\n".join("\t".join(r[k] for k in sorted(r)) for r in rows) + "\n"
    checked = dest / ".checked"
    with machinery.Lock(str(dest) + ".lock"):
        if checked.is_file() and checked.read_text() == record:
            return dest
        archives = sorted({r["archive"] for r in rows})
        parent = dest.parent
        parent.mkdir(parents=True, exist_ok=True)
        work = Path(tempfile.mkdtemp(prefix=f".{dest.name}.", dir=parent))
        try:
            tree = work / "tree"
            tree.mkdir()
            if all((mirror / a).is_file() for a in archives):
                for archive in archives:
                    unpack_archive(mirror / archive, [r for r in rows if r["archive"] == archive],
                                   tree)
                origin = ", ".join(str(mirror / a) for a in archives)
            else:
                missing = ", ".join(a for a in archives if not (mirror / a).is_file())
                try:
                    fetch_upstream(rows, tree, cache)
                except wing.WingError as error:
                    raise wing.WingError(
                        f"the set {name!r} ({describe(rows)}) is not in the offline mirror "
                        f"{mirror} (no {missing}) and could not be fetched from upstream: "
                        f"{error}. Put {missing} into a mirror directory and name it with "
                        f"PL904_ANDROID_MIRROR, or run where those repositories can be "
                        f"reached") from None
                origin = describe(rows)
            check(tree, rows, work / "scratch", origin)
            shutil.rmtree(dest, ignore_errors=True)
            tree.rename(dest)
            checked.write_text(record)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return dest


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("set", nargs="?")
    parser.add_argument("--dest")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--manifest", default=str(MANIFEST))
    parser.add_argument("--mirror")
    args = parser.parse_args(argv[1:])
    manifest = read_manifest(args.manifest)
    if args.list:
        print("\n".join(sorted({r["set"] for r in manifest})))
        return 0
    if not args.set:
        parser.error("name a set")
    try:
        print(fetch(args.set, args.dest, manifest, args.mirror))
    except wing.WingError as error:
        machinery.log("android-fetch", str(error))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
