"""A reader of Blueprint (Android.bp) files: what each file of a tree says,
as written, for blueprint_evaluator.py to evaluate for one configuration.

It reads variables (`=`, `+=`, a file seeing its parent directories'),
modules (`type { name: value, ... }`), strings, integers, booleans, lists,
maps, `+` on each of them, and comments, and gives each module's type, its
properties with the variables replaced by their values, its directory and
where it was written. It reads files only in read_tree.
"""

import copy
import os
import re
from pathlib import Path


class BlueprintError(Exception):
    pass


_TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<string>"(?:[^"\\\n]|\\.)*")
  | (?P<raw>`[^`]*`)
  | (?P<int>-?[0-9]+)
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<op>\+=|[{}\[\]():=,+])
""", re.S | re.X)

_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'",
            "a": "\a", "b": "\b", "f": "\f", "v": "\v"}


def _unquote(text, where):
    out, i = [], 1
    while i < len(text) - 1:
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        e = text[i + 1]
        if e in _ESCAPES:
            out.append(_ESCAPES[e])
            i += 2
        elif e == "x":
            out.append(chr(int(text[i + 2:i + 4], 16)))
            i += 4
        elif e in "uU":
            n = 4 if e == "u" else 8
            out.append(chr(int(text[i + 2:i + 2 + n], 16)))
            i += 2 + n
        elif e in "01234567":
            out.append(chr(int(text[i + 1:i + 4], 8)))
            i += 4
        else:
            raise BlueprintError(f"{where}: unknown escape \\{e}")
    return "".join(out)


def _tokens(text, filename):
    pos, line = 0, 1
    while pos < len(text):
        m = _TOKEN.match(text, pos)
        if not m:
            raise BlueprintError(f"{filename}:{line}: cannot read {text[pos:pos + 20]!r}")
        kind = m.lastgroup
        if kind not in ("space", "comment"):
            yield kind, m.group(kind), f"{filename}:{line}"
        line += m.group(0).count("\n")
        pos = m.end()
    yield "end", "", f"{filename}:{line}"


class Module:
    """One module of a file: its type, its properties as written (variables
    already replaced by their values), its directory and where it was
    written."""

    def __init__(self, type_, props, directory, where):
        self.type = type_
        self.props = props
        self.dir = directory
        self.where = where

    @property
    def name(self):
        return self.props.get("name", "")

    def __repr__(self):
        return f"Module({self.type} {self.name!r} at {self.where})"


def _add(a, b, where):
    if isinstance(a, bool) or isinstance(b, bool) or type(a) is not type(b):
        raise BlueprintError(f"{where}: cannot add {type(a).__name__} and {type(b).__name__}")
    if isinstance(a, (str, int, list)):
        return a + b
    if isinstance(a, dict):
        out = dict(a)
        for k, v in b.items():
            out[k] = _add(out[k], v, where) if k in out else v
        return out
    raise BlueprintError(f"{where}: cannot add {type(a).__name__}")


class _Parser:
    def __init__(self, text, filename, directory, scope):
        self.toks = list(_tokens(text, filename))
        self.i = 0
        self.dir = directory
        self.scope = scope

    def peek(self, ahead=0):
        return self.toks[self.i + ahead]

    def next(self):
        t = self.toks[self.i]
        self.i += 1
        return t

    def expect(self, value):
        kind, text, where = self.next()
        if text != value or kind not in ("op", "ident"):
            raise BlueprintError(f"{where}: expected {value!r}, found {text!r}")

    def file(self):
        modules = []
        while self.peek()[0] != "end":
            kind, text, where = self.next()
            if kind != "ident":
                raise BlueprintError(f"{where}: expected a module or an assignment, found {text!r}")
            op = self.peek()[1]
            if op in ("=", "+="):
                self.next()
                value = self.expression()
                if op == "=":
                    if text in self.scope:
                        raise BlueprintError(f"{where}: {text} is already set")
                    self.scope[text] = value
                else:
                    if text not in self.scope:
                        raise BlueprintError(f"{where}: {text} += before {text} =")
                    self.scope[text] = _add(self.scope[text], value, where)
            elif op == "{":
                self.next()
                modules.append(Module(text, self.map_body("}"), self.dir, where))
            elif op == "(":
                self.next()
                modules.append(Module(text, self.map_body(")", sep="="), self.dir, where))
            else:
                raise BlueprintError(f"{where}: expected =, += or {{ after {text}")
        return modules

    def map_body(self, close, sep=":"):
        out = {}
        while True:
            kind, text, where = self.next()
            if text == close and kind == "op":
                return out
            if kind not in ("ident", "string"):
                raise BlueprintError(f"{where}: expected a property name, found {text!r}")
            key = _unquote(text, where) if kind == "string" else text
            self.expect(sep)
            if key in out:
                raise BlueprintError(f"{where}: property {key} set twice")
            out[key] = self.expression()
            kind, text, where = self.next()
            if text == close and kind == "op":
                return out
            if text != ",":
                raise BlueprintError(f"{where}: expected , or {close}, found {text!r}")

    def expression(self):
        value = self.operand()
        while self.peek()[1] == "+" and self.peek()[0] == "op":
            where = self.next()[2]
            value = _add(value, self.operand(), where)
        return value

    def operand(self):
        kind, text, where = self.next()
        if kind == "string":
            return _unquote(text, where)
        if kind == "raw":
            return text[1:-1]
        if kind == "int":
            return int(text)
        if kind == "ident":
            if text in ("true", "false"):
                return text == "true"
            if text not in self.scope:
                raise BlueprintError(f"{where}: {text} is not set")
            return copy.deepcopy(self.scope[text])
        if text == "[":
            items = []
            while True:
                if self.peek()[1] == "]":
                    self.next()
                    return items
                items.append(self.expression())
                k, t, w = self.next()
                if t == "]":
                    return items
                if t != ",":
                    raise BlueprintError(f"{w}: expected , or ], found {t!r}")
        if text == "{":
            return self.map_body("}")
        raise BlueprintError(f"{where}: expected a value, found {text!r}")


def parse(text, filename="Android.bp", directory="", scope=None):
    """The modules of one file's text. DIRECTORY is the file's directory,
    relative to the tree; SCOPE the variables it sees (a parent directory's,
    as Blueprint lets a file see its ancestors' variables), which the file's
    own assignments do not change."""
    return _Parser(text, filename, directory, dict(scope or {})).file()


_LOCAL_VARIABLES = {"subdirs", "optional_subdirs", "build"}


def read_tree(root, directories=None):
    """Every module of every Android.bp file under ROOT (or under the given
    directories of it), each file seeing its ancestors' variables."""
    root = Path(root)
    found = []
    for top in directories or [""]:
        for dirpath, dirnames, filenames in os.walk(root / top, followlinks=True):
            dirnames.sort()
            if "Android.bp" in filenames:
                found.append(Path(dirpath) / "Android.bp")
    scopes, modules = {}, []
    for path in sorted(found, key=lambda p: len(p.parts)):
        rel = path.parent.relative_to(root).as_posix()
        rel = "" if rel == "." else rel
        parent = rel
        scope = {}
        while parent:
            parent = parent.rpartition("/")[0]
            if parent in scopes:
                scope = scopes[parent]
                break
        p = _Parser(path.read_text(), str(path.relative_to(root)), rel, dict(scope))
        modules += p.file()
        # What a file lists of its subdirectories is its own.
        scopes[rel] = {k: v for k, v in p.scope.items() if k not in _LOCAL_VARIABLES}
    return modules
