#!/usr/bin/python3
"""Independent check of one profile JSON text read from standard input.

Parses strictly (no NaN or Infinity, no duplicate names, no trailing data),
checks the member order of every object and the form of the double,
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


def check_order(profile):
    """Member order of every object; the schema checks kinds and ranges."""
    top = members(profile, TOP, "profile")
    members(top["writer"], WRITER, "writer")
    members(top["database"], DATABASE, "database")
    for index, raw in enumerate(top["inventory"]):
        where = "inventory[%d]" % index
        names = [name for name, _ in raw] if isinstance(raw, list) else []
        entry = members(raw, ENTRY + (["sha256"] if "sha256" in names else []), where)
        members(entry["stat_identity"], IDENTITY, where + ".stat_identity")
    # The double form always has a fraction or an exponent ("0.0", "1e21"),
    # which a number without them would lack.
    if not isinstance(top["uptime"], float):
        raise Invalid("uptime is not written as a double: %r" % top["uptime"])


def plain(value):
    """The parsed text with objects as dicts, for the schema."""
    if isinstance(value, list) and value and all(isinstance(p, tuple) for p in value):
        return {name: plain(item) for name, item in value}
    if isinstance(value, list):
        return [plain(item) for item in value]
    return value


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
        check_order(profile)
        check_schema(plain(profile))
    except (Invalid, ValueError) as problem:
        print("invalid profile: %s" % problem)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
