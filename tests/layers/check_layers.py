#!/usr/bin/env python3
"""Fails on an #include that crosses a layer the wrong way.

Calls go down: api -> middleware -> common -> the system (win32/ headers),
with one call up by design: the device manager's open sends the information
command of the token command layer (middleware/DTM/device_manager.cpp ->
api/Velmora/dbm.h). The stand-in (platform/) knows nothing of the library;
the simulated machine (sim/) reaches only the stand-in's device side and the
public headers; the host program (tools/) lists devices and reads the
registry through the system's calls as the library does; tests, fuzz
targets and benchmarks use the layers' headers and tests/support, never
another test folder's private helpers (the Windows tests also use the host's
debug-output listener, tools/velmora); the token server's program
(tools/tokend) also reaches the simulated machine it serves.

In the simulated machine the world reaches the token server's client and
never the other way round, and the server's client and host halves
(sim/server/client/, sim/server/host/) share only the wire beside them.
Under Wine the kernel drivers (sim/wine/drivers/, C without a C runtime)
reach only the token server's C wire header, sim/server/wire.h, and the
relay (sim/wine/relay/) does not reach the drivers.

The stand-in's sources live in rooms by service (platform/src/mutex/,
devices/ ...), none of them flat in platform/src, and reach another room by
its folder ("primitives/handle_table.h"); none of sim/wine's lie flat in it
either. Across the tree no two units (a
header and its source) include each other.

    check_layers.py SOURCE-DIR
"""
import os
import re
import sys

LIBRARY = {"common", "middleware", "api"}
SYSTEM = {"win32"}
STANDIN = {"standin"}
PUBLIC = {"velmora"}
PLATFORM_SOURCES = "platform/src"
PLATFORM_ROOMS = {"devices", "files", "loader", "mutex", "primitives", "registry", "security", "system"}
# Folders whose sources all live in rooms below them.
ROOMED = [PLATFORM_SOURCES, "sim/wine"]
# The kernel drivers and what they may reach outside their own folder.
DRIVERS = "sim/wine/drivers/"
DRIVER_REACH = {"sim/server/wire.h"}

# What each folder may include, by the first component of the included path.
ALLOWED = {
    "common": {"common"} | SYSTEM,
    "middleware": {"middleware", "common"} | SYSTEM | PUBLIC,
    "api": {"api", "middleware", "common"} | SYSTEM | PUBLIC,
    "include": PUBLIC,
    "platform": SYSTEM | STANDIN | PLATFORM_ROOMS,
    "sim": {"sim"} | SYSTEM | STANDIN | PUBLIC,
    "tools": SYSTEM | STANDIN | PUBLIC,
    "tests": LIBRARY | {"sim", "support", "tools", "fuzz"} | SYSTEM | STANDIN | PUBLIC,
    "fuzz": LIBRARY | {"sim", "fuzz"} | SYSTEM | STANDIN | PUBLIC,
    "bench": LIBRARY | {"sim"} | SYSTEM | STANDIN | PUBLIC,
    "examples": PUBLIC,
}
# Folders whose rule differs from their layer's: the token server is the
# simulated machine's own program.
SUBFOLDERS = {"tools/tokend": STANDIN | PUBLIC | {"sim"}}
# Folders that may not reach another of the same layer: (includer, included).
APART = [
    ("sim/server/", "sim/world/"),
    ("sim/server/client/", "sim/server/host/"),
    ("sim/server/host/", "sim/server/client/"),
    ("sim/wine/relay/", "sim/wine/drivers/"),
]
UP_CALLS = {("middleware/DTM/device_manager.cpp", "api/Velmora/dbm.h")}
# Private headers of another layer that a test program drives directly.
PRIVATE_TARGETS = {("fuzz/reg_file_fuzz.cpp", "reg_file.h")}  # the stand-in's .reg parser
# Where an include that is not beside its includer is looked for.
INCLUDE_ROOTS = [".", PLATFORM_SOURCES, "platform/include", "include", "tests"]
SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(relative):
    return relative.split("/", 1)[0]


def sources(root):
    for folder in ALLOWED:
        for directory, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if SOURCE.search(name):
                    path = os.path.join(directory, name)
                    with open(path, encoding="utf-8", errors="replace") as source:
                        yield os.path.relpath(path, root), INCLUDE.findall(source.read())


def problems(root):
    found = []
    imports = {}
    for relative, includes in sources(root):
        if os.path.dirname(relative) in ROOMED:
            found.append(f"{relative}: belongs in one of the rooms of {os.path.dirname(relative)}/")
        for included in includes:
            problem = judge(root, relative, included)
            if problem:
                found.append(f"{relative}: #include \"{included}\": {problem}")
            target = resolve(root, relative, included)
            if target and unit_of(target) != unit_of(relative):
                imports.setdefault(unit_of(relative), set()).add(unit_of(target))
    for unit, reached in sorted(imports.items()):
        for other in sorted(reached):
            if unit < other and unit in imports.get(other, ()):
                found.append(f"{unit} and {other} include each other")
    return found


def unit_of(relative):
    return os.path.splitext(relative)[0]


def resolve(root, relative, included):
    for base in [os.path.dirname(relative)] + INCLUDE_ROOTS:
        candidate = os.path.normpath(os.path.join(base, included))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None  # the system's, or generated


def judge(root, relative, included):
    if os.path.exists(os.path.join(root, os.path.dirname(relative), included)):
        return None  # beside the includer: its own folder
    layer = folder_of(relative)
    target = folder_of(included)
    if layer == "tests" and os.path.exists(os.path.join(root, "tests", included)):
        return None if target == "support" else "another test folder's private helper"
    if (relative, included) in UP_CALLS | PRIVATE_TARGETS:
        return None
    if relative.startswith(DRIVERS) and included not in DRIVER_REACH:
        return f"{DRIVERS} reaches only {', '.join(sorted(DRIVER_REACH))}"
    allowed = ALLOWED[layer]
    for folder, rule in SUBFOLDERS.items():
        if relative.startswith(folder + "/"):
            allowed = rule
    if target not in allowed:
        return f"{layer}/ may not reach {target}/"
    for includer, reached in APART:
        if relative.startswith(includer) and included.startswith(reached):
            return f"{includer} may not reach {reached}"
    return None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    found = problems(root)
    for line in found:
        print(line)
    print(f"{len(found)} include(s) crossing a layer the wrong way or a pair including each other")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
