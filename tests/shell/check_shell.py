#!/usr/bin/python3
"""Runs shellcheck (Debian's package) over every shell script of the
repository: each file whose first line starts a shell (#!/bin/sh,
#!/bin/bash, #!/usr/bin/env bash and the like) or whose name ends in .sh
or .bash, anywhere but in build/ and .git/, so that a new script is
checked without being named here. Every finding fails the check, except
those listed in KNOWN, which are printed on every run; a listed finding
that no longer occurs fails too, so that the list goes when its reason
goes.

    check_shell.py REPO     exit 0 when all holds, 1 with each problem
"""
import json
import os
import re
import subprocess
import sys

SHEBANG = re.compile(rb"#!\s*(/usr)?/bin/(env\s+)?(sh|bash|dash)\b")
SKIPPED = {"build", ".git"}

# Findings in files that are not this check's to mend: (path, code, the
# line's text without its indentation).
KNOWN = set()


def shell_scripts(repo):
    scripts = []
    for folder, folders, files in os.walk(repo):
        if folder == repo:
            folders[:] = [f for f in folders if f not in SKIPPED]
        folders[:] = [f for f in folders if f != ".git"]
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, "rb") as script:
                first = script.readline()
            if SHEBANG.match(first) or name.endswith((".sh", ".bash")):
                scripts.append(os.path.relpath(path, repo))
    return sorted(scripts)


def main():
    repo = os.path.abspath(sys.argv[1])
    scripts = shell_scripts(repo)
    if not scripts:
        print("no shell script found under %s" % repo)
        return 1
    try:
        result = subprocess.run(["shellcheck", "--norc", "-f", "json1"] + scripts, cwd=repo,
                                capture_output=True)
    except FileNotFoundError:
        print("shellcheck is not installed (Debian's shellcheck; scripts/setup installs it)")
        return 1
    if result.returncode not in (0, 1) or not result.stdout:
        print("shellcheck failed: %s" % result.stderr.decode(errors="replace"))
        return 1
    lines = {}
    problems = []
    seen = set()
    for comment in json.loads(result.stdout)["comments"]:
        path = comment["file"]
        if path not in lines:
            with open(os.path.join(repo, path), encoding="utf-8", errors="replace") as script:
                lines[path] = script.read().splitlines()
        text = lines[path][comment["line"] - 1].strip()
        report = "%s:%d:%d: SC%d (%s): %s" % (path, comment["line"], comment["column"],
                                              comment["code"], comment["level"],
                                              comment["message"])
        key = (path, comment["code"], text)
        if key in KNOWN:
            seen.add(key)
            print("known, left to its owner: " + report)
        else:
            problems.append(report)
    for path, code, text in sorted(KNOWN - seen):
        problems.append("%s: the known SC%d finding on %r no longer occurs: take it out of KNOWN"
                        % (path, code, text))
    print("%d shell scripts checked: %s" % (len(scripts), " ".join(scripts)))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
