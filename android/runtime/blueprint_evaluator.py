"""The evaluator of Blueprint modules (read by blueprint_parser.py), enough
to say what a release's C library, math library, libdl and dynamic linker
are built from: which sources, flags, include directories and libraries
each module has for one device configuration.

There is no Android build system here. This module does what its build does
with the modules, for the module types and properties those libraries use:

- defaults: a module's `defaults`, and theirs, in the build's order (the
  module's own lists last, its own scalars winning; of two defaults, the
  first named wins a scalar and its lists come after the second's);
- variants: the `arch` (the architecture, its variant and CPU variant),
  `multilib` (`lib32`, `lib64`), `target` (`android`, `android_ARCH`,
  `bionic`, `linux`, `not_windows`, ...) and `product_variables` sections,
  each appended in that order, and a library's `static` or `shared` section,
  from the module itself or nested in any of those;
- module types of `soong_config_module_type`: a module of such a type is
  one of its `module_type`, with the `soong_config_variables` section of
  each of its boolean variables that the configuration sets appended (their
  `conditions_default` where it does not);
- `exclude_*` lists taken out of the list they name, last;
- sources: globs (`*`, `**`) relative to the module's directory, `:name`
  for a filegroup's files (relative to the filegroup's own directory) or a
  generated file (a genrule's outputs), excluded after expansion.

Nothing here runs a compiler; a build (android/runtime/blueprint_build.py)
takes the evaluated modules from here. The module is pure: it reads files
only through the function that expands globs.
"""

import copy
import os
import re
from pathlib import Path

from blueprint_parser import BlueprintError, Module


# ----------------------------------------------------------------------------
# Merging properties


def _merge(dst, src, prepend, where=""):
    """Soong's property extension: lists joined (SRC before DST when
    prepending, after when appending), maps merged key by key, and a scalar
    of SRC taking the place of DST's when appending, or only when DST has
    none when prepending."""
    for key, value in src.items():
        if key not in dst:
            dst[key] = copy.deepcopy(value)
            continue
        mine = dst[key]
        if isinstance(mine, dict) and isinstance(value, dict):
            _merge(mine, value, prepend, where)
        elif isinstance(mine, list) and isinstance(value, list):
            dst[key] = (copy.deepcopy(value) + mine) if prepend else (mine + copy.deepcopy(value))
        elif isinstance(mine, dict) or isinstance(value, dict) or \
                isinstance(mine, list) or isinstance(value, list):
            raise BlueprintError(f"{where}: property {key} has two kinds of value")
        elif not prepend:
            dst[key] = value
    return dst


def append(dst, src):
    return _merge(dst, src, prepend=False)


class Config:
    """One device configuration: the architecture (arm, arm64), its variant
    (armv7-a-neon, armv8-a), the CPU variant (generic, cortex-a53...), the
    product variables that are set (a name and its value: True, or a
    number that replaces %d in the section's strings), and the Soong config
    variables that are set ({(namespace, name): True})."""

    def __init__(self, arch, arch_variant="", cpu_variant="generic", features=(),
                 product_variables=None, soong_config=None):
        self.arch = arch
        self.arch_variant = arch_variant
        self.cpu_variant = cpu_variant
        self.features = list(features)
        self.product_variables = dict(product_variables or {})
        self.soong_config = dict(soong_config or {})
        self.bits = 32 if arch in ("arm", "x86", "mips") else 64

    def arch_sections(self):
        """The keys of an `arch` section that apply, in order."""
        keys = [self.arch]
        nested = []
        for v in (self.arch_variant, self.cpu_variant):
            if v and v != "generic":
                nested.append(v.replace("-", "_"))
        return keys, nested + self.features

    def target_sections(self):
        """The keys of a `target` section that apply to the device, in
        Soong's order."""
        return ["linux", f"linux_{self.arch}", "bionic", f"bionic_{self.arch}",
                "android", f"android_{self.arch}"]


_VARIANT_SECTIONS = ("arch", "multilib", "target", "product_variables")


def _substitute(value, number):
    if isinstance(value, str):
        return value.replace("%d", str(number)) if number is not True else value
    if isinstance(value, list):
        return [_substitute(v, number) for v in value]
    if isinstance(value, dict):
        return {k: _substitute(v, number) for k, v in value.items()}
    return value


def squash(props, config):
    """PROPS with every `arch`, `multilib`, `target` and `product_variables`
    section that applies to CONFIG appended to the properties around it, and
    those sections gone; sections nested in `static`/`shared` are squashed in
    place too."""
    out = {k: copy.deepcopy(v) for k, v in props.items() if k not in _VARIANT_SECTIONS}
    pieces = []
    arch = props.get("arch", {})
    keys, nested = config.arch_sections()
    for key in keys:
        section = arch.get(key)
        if section:
            base = {k: v for k, v in section.items() if k not in nested and not _is_variant_key(k)}
            pieces.append(base)
            for n in nested:
                if n in section:
                    pieces.append(section[n])
    multilib = props.get("multilib", {})
    lib = multilib.get(f"lib{config.bits}")
    if lib:
        pieces.append(lib)
    target = props.get("target", {})
    for key in config.target_sections():
        if key in target:
            pieces.append(target[key])
    variables = props.get("product_variables", {})
    for name, section in variables.items():
        if name in config.product_variables and config.product_variables[name] not in (False, None):
            pieces.append(_substitute(section, config.product_variables[name]))
    for piece in pieces:
        # A section may hold sections of its own (target: { android: { arch:
        # ... } }, arch: { arm: { shared: { ... } } }).
        append(out, squash(piece, config))
    for key in ("static", "shared"):
        if key in out and isinstance(out[key], dict):
            out[key] = squash(out[key], config)
    return out


def _is_variant_key(key):
    # Names of arch variants and CPU variants nested in an arch section
    # (armv7_a_neon, cortex_a53, kryo, ...) as opposed to properties.
    return bool(re.match(r"^(armv\d|cortex_|krait|kryo|exynos|denver|neon$|x86_|atom$|silvermont"
                         r"|haswell|sandybridge|ivybridge|popcnt$|avx|sse|ssse|aes_ni$)", key))


def select_variant(props, variant):
    """A library's properties for its static or shared variant: the
    section of that name appended, and both sections gone."""
    out = {k: copy.deepcopy(v) for k, v in props.items() if k not in ("static", "shared")}
    if variant and variant in props:
        append(out, props[variant])
    return out


# The lists each exclude list takes its names out of (exclude_srcs is
# applied to the expanded sources, by Tree.expand_sources).
EXCLUDES = {
    "exclude_static_libs": ("static_libs", "whole_static_libs"),
    "exclude_shared_libs": ("shared_libs",),
    "exclude_header_libs": ("header_libs",),
    "exclude_runtime_libs": ("runtime_libs",),
    "exclude_generated_sources": ("generated_sources",),
}


def apply_excludes(props):
    """Every exclude list's names taken out of the lists it names."""
    out = dict(props)
    for key, targets in EXCLUDES.items():
        drop = set(out.get(key, []))
        for target in targets:
            if drop and isinstance(out.get(target), list):
                out[target] = [v for v in out[target] if v not in drop]
    return out


# ----------------------------------------------------------------------------
# The tree's modules


class Generated:
    """A file a genrule writes: the genrule's name and the output's name."""

    def __init__(self, module, out):
        self.module = module
        self.out = out

    def __eq__(self, other):
        return isinstance(other, Generated) and (self.module, self.out) == (other.module, other.out)

    def __hash__(self):
        return hash((self.module, self.out))

    def __repr__(self):
        return f"Generated({self.module}:{self.out})"


# Module types whose name the cc modules' lists refer to; other types with
# the same name (ndk_library "libc", llndk_library, ...) do not count.
CC_TYPES = {"cc_library", "cc_library_static", "cc_library_shared", "cc_library_headers",
            "cc_object", "cc_binary", "cc_defaults", "cc_library_host_static",
            "cc_prebuilt_library_static", "cc_prebuilt_library_shared"}


DEFAULTS_TYPES = {"cc_defaults", "defaults"}


def config_module_types(modules):
    """The module types that `soong_config_module_type` modules define:
    {type: (module type, namespace, boolean variables)}."""
    types = {}
    for m in modules:
        if m.type != "soong_config_module_type":
            continue
        props = m.props
        for kind in ("value_variables", "variables"):
            if props.get(kind):
                raise BlueprintError(f"{m.where}: {kind} of a Soong config module type are not "
                                     "read here")
        types[m.name] = (props["module_type"], props["config_namespace"],
                         set(props.get("bool_variables", [])))
    return types


def resolve_config_type(module, types, config):
    """MODULE as a module of the type its Soong config module type names,
    the sections of its variables chosen for CONFIG."""
    module_type, namespace, bools = types[module.type]
    props = copy.deepcopy(module.props)
    sections = props.pop("soong_config_variables", {})
    for name, section in sections.items():
        if name not in bools:
            raise BlueprintError(f"{module.where}: {name} is no boolean variable of "
                                 f"{module.type}")
        section = dict(section)
        default = section.pop("conditions_default", None)
        chosen = section if config.soong_config.get((namespace, name)) else default
        if chosen:
            append(props, chosen)
    return Module(module_type, props, module.dir, module.where)


class Tree:
    """The modules of a tree for one configuration, by name."""

    def __init__(self, root, modules, config):
        self.root = Path(root)
        self.config = config
        self.by_name = {}
        types = config_module_types(modules)
        for m in modules:
            if not m.name:
                continue
            if m.type in types:
                m = resolve_config_type(m, types, config)
            self.by_name.setdefault(m.name, []).append(m)

    def find(self, name, types=None):
        """The module NAME (of one of TYPES)."""
        found = [m for m in self.by_name.get(name, []) if types is None or m.type in types]
        if not found:
            raise BlueprintError(f"no module {name}" + (f" of type {'/'.join(sorted(types))}"
                                                         if types else ""))
        if len(found) > 1:
            raise BlueprintError(f"module {name} is declared {len(found)} times: "
                                 + ", ".join(m.where for m in found))
        return found[0]

    def has(self, name, types=None):
        return any(types is None or m.type in types for m in self.by_name.get(name, []))

    def with_defaults(self, module, seen=()):
        """MODULE's properties as written, with its defaults (and theirs)
        merged in the build's order."""
        props = copy.deepcopy(module.props)
        for name in module.props.get("defaults", []):
            if name in seen:
                raise BlueprintError(f"{module.where}: defaults cycle through {name}")
            d = self.find(name, DEFAULTS_TYPES)
            _merge(props, self.with_defaults(d, seen + (name,)), prepend=True, where=module.where)
        props.pop("defaults", None)
        return props

    def properties(self, module, variant=None):
        """MODULE's properties for this configuration: defaults merged,
        sections squashed, the static or shared VARIANT selected and the
        exclude lists applied."""
        if isinstance(module, str):
            module = self.find(module, CC_TYPES)
        props = squash(self.with_defaults(module), self.config)
        props = select_variant(props, variant)
        return apply_excludes(props)

    # -- sources ---------------------------------------------------------

    def glob(self, directory, pattern):
        """The files under DIRECTORY (relative to the tree) matching PATTERN,
        sorted, relative to DIRECTORY."""
        base = self.root / directory
        if not any(c in pattern for c in "*?["):
            return [pattern]
        regex = _glob_regex(pattern)
        out = []
        for dirpath, dirnames, filenames in os.walk(base, followlinks=True):
            dirnames.sort()
            rel = Path(dirpath).relative_to(base).as_posix()
            for f in filenames:
                path = f if rel == "." else f"{rel}/{f}"
                if regex.match(path):
                    out.append(path)
        return sorted(out)

    def expand_sources(self, module, srcs, excludes=()):
        """A list of sources as written in MODULE (patterns, :references):
        paths relative to the tree, and Generated files, with EXCLUDES
        taken out."""
        excluded = set()
        for pattern in excludes:
            for item in self._expand(module, pattern):
                excluded.add(item)
        out = []
        for pattern in srcs:
            for item in self._expand(module, pattern):
                if item not in excluded and item not in out:
                    out.append(item)
        return out

    def _expand(self, module, pattern):
        if pattern.startswith(":"):
            name, _, tag = pattern[1:].partition("{")
            ref = self.find(name, {"filegroup", "genrule", "cc_genrule"})
            if ref.type == "filegroup":
                props = squash(ref.props, self.config)
                return self.expand_sources(ref, props.get("srcs", []), props.get("exclude_srcs", []))
            return [Generated(ref.name, o) for o in ref.props.get("out", [])]
        return [join(module.dir, p) for p in self.glob(module.dir, pattern)]


def join(directory, path):
    return os.path.normpath(os.path.join(directory, path)) if directory else os.path.normpath(path)


def _glob_regex(pattern):
    out, i = [], 0
    while i < len(pattern):
        if pattern.startswith("**/", i):
            out.append(r"(?:.*/)?")
            i += 3
        elif pattern[i] == "*":
            out.append(r"[^/]*")
            i += 1
        elif pattern[i] == "?":
            out.append(r"[^/]")
            i += 1
        else:
            out.append(re.escape(pattern[i]))
            i += 1
    return re.compile("^" + "".join(out) + "$")
