#!/usr/bin/python3
"""Independent check of one profile JSON text read from standard input.

Parses strictly (no NaN or Infinity, no duplicate names, no trailing data),
checks the member order of every object and the kind of every value,
validates the profile against the published schema (docs/profile.schema.json,
JSON Schema 2020-12, with Debian's python3-jsonschema) and exits 0 when all
holds; otherwise prints what is wrong and exits 1. Member order is checked
here only, since a schema cannot express it.
"""
import json
import os
import sys

import jsonschema

SCHEMA_PATH = os.environ.get("PL904_PROFILE_SCHEMA") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "profile.schema.json")

TOP = ["schema", "sn", "work_dir", "boot_id", "model", "mac", "uid", "uptime",
       "device_id_sha256", "writer", "database", "inventory",
       "caller_root_owner0_supported"]
WRITER = ["pid", "uid", "euid", "exe_dev", "exe_ino", "startticks", "exe_path", "exe_sha256"]
DATABASE = ["present", "uid", "gid", "ino", "dev"]
ENTRY = ["path", "type", "symlink", "uid", "gid", "size", "stat_identity"]
IDENTITY = ["ino", "dev"]
U32 = (0, 2**32 - 1)
I32 = (-2**31, 2**31 - 1)
U64 = (0, 2**64 - 1)


class Invalid(Exception):
    pass


def pairs(items):
    names = [name for name, _ in items]
    if len(set(names)) != len(names):
        raise Invalid("duplicate member name in %r" % names)
    return items  # a list of pairs keeps the order


def reject_constant(name):
    raise Invalid("non-standard constant " + name)


def members(value, expected, where):
    if not isinstance(value, list) or any(not isinstance(p, tuple) for p in value):
        raise Invalid(where + " is not an object")
    names = [name for name, _ in value]
    if names != expected:
        raise Invalid("%s members %r, expected %r" % (where, names, expected))
    return dict(value)


def integer(value, bounds, where):
    if not isinstance(value, int) or isinstance(value, bool) or not bounds[0] <= value <= bounds[1]:
        raise Invalid("%s is not an integer in %r: %r" % (where, bounds, value))


def kind(value, expected, where):
    if not isinstance(value, expected) or (expected is int and isinstance(value, bool)):
        raise Invalid("%s is not %s: %r" % (where, expected.__name__, value))


def check(profile):
    top = members(profile, TOP, "profile")
    for name in ("schema", "sn", "work_dir", "boot_id", "model", "mac", "device_id_sha256"):
        kind(top[name], str, name)
    integer(top["uid"], U32, "uid")
    kind(top["uptime"], float, "uptime")
    writer = members(top["writer"], WRITER, "writer")
    integer(writer["pid"], I32, "writer.pid")
    for name in ("uid", "euid"):
        integer(writer[name], U32, "writer." + name)
    for name in ("exe_dev", "exe_ino", "startticks"):
        integer(writer[name], U64, "writer." + name)
    kind(writer["exe_path"], str, "writer.exe_path")
    kind(writer["exe_sha256"], str, "writer.exe_sha256")
    database = members(top["database"], DATABASE, "database")
    kind(database["present"], bool, "database.present")
    for name in ("uid", "gid"):
        integer(database[name], U32, "database." + name)
    for name in ("ino", "dev"):
        integer(database[name], U64, "database." + name)
    kind(top["inventory"], list, "inventory")
    for index, raw in enumerate(top["inventory"]):
        where = "inventory[%d]" % index
        names = [name for name, _ in raw] if isinstance(raw, list) else []
        expected = ENTRY + (["sha256"] if "sha256" in names else [])
        entry = members(raw, expected, where)
        kind(entry["path"], str, where + ".path")
        if entry["type"] not in ("file", "directory", "other"):
            raise Invalid(where + ".type is " + repr(entry["type"]))
        kind(entry["symlink"], bool, where + ".symlink")
        for name in ("uid", "gid"):
            integer(entry[name], U32, where + "." + name)
        integer(entry["size"], U64, where + ".size")
        identity = members(entry["stat_identity"], IDENTITY, where + ".stat_identity")
        for name in IDENTITY:
            integer(identity[name], U64, where + ".stat_identity." + name)
        if "sha256" in entry:
            kind(entry["sha256"], str, where + ".sha256")
            if entry["type"] != "file":
                raise Invalid(where + " has sha256 but is not a file")
    kind(top["caller_root_owner0_supported"], bool, "caller_root_owner0_supported")


def check_schema(profile):
    with open(SCHEMA_PATH, encoding="utf-8") as source:
        schema = json.load(source)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    errors = list(validator.iter_errors(profile))
    if errors:
        report = "; ".join(
            "%s: %s" % ("/".join(str(p) for p in error.absolute_path) or "(root)", error.message[:300])
            for error in errors[:5])
        raise Invalid("schema: " + report)


def main():
    raw = sys.stdin.buffer.read()
    # Strings may carry any byte from 0x80 up; keep them as they are.
    text = raw.decode("utf-8", errors="surrogateescape")
    try:
        decoder = json.JSONDecoder(object_pairs_hook=pairs, parse_constant=reject_constant, strict=True)
        profile, end = decoder.raw_decode(text)
        if end != len(text):
            raise Invalid("trailing data after the JSON text")
        check(profile)
        check_schema(json.loads(text, parse_constant=reject_constant))
    except (Invalid, ValueError) as problem:
        print("invalid profile: %s" % problem)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
