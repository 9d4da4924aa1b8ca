#!/usr/bin/env python3
"""The JSON contract of velmora (docs/json.md): a table of command lines with
their output kind and exit status, run on every world of the test suite, each
JSON output validated against docs/velmora-json.schema.json."""
import glob
import json
import os
import subprocess
import sys
import tempfile

import jsonschema

HOST, SOURCE = sys.argv[1], sys.argv[2]
SCHEMA = json.load(open(os.path.join(SOURCE, "docs", "velmora-json.schema.json")))
REGISTRY = os.path.join(SOURCE, "examples", "csp-installed.reg")
WORLDS = sorted([os.path.join(SOURCE, "examples", "world.json"), os.path.join(SOURCE, "tests", "reliability", "world.json"),
                 os.path.join(SOURCE, "tests", "clients", "empty-world.json")] +
                glob.glob(os.path.join(SOURCE, "tests", "windows", "worlds", "*.json")) +
                glob.glob(os.path.join(SOURCE, "tests", "tools", "worlds", "*.json")))

failures = []


def validator(kind):
    return jsonschema.Draft202012Validator({"$defs": SCHEMA["$defs"], "$ref": "#/$defs/" + kind})


def run(args, kind, statuses):
    """kind: a $defs name for one JSON object, "lines" for JSON lines of
    watchEvent, "words" for text that is no JSON."""
    environment = {k: v for k, v in os.environ.items() if not k.startswith("VELMORA_")}
    with tempfile.TemporaryDirectory() as root:
        environment["VELMORA_SHM_ROOT"] = root
        done = subprocess.run([HOST] + args, capture_output=True, env=environment, timeout=60)
    name = " ".join(args)
    if done.returncode not in statuses:
        failures.append(f"{name}: exit {done.returncode}, expected {statuses}: {done.stderr.decode(errors='replace')}")
    if kind == "words":
        try:
            json.loads(done.stdout)
            failures.append(f"{name}: words expected, JSON came")
        except ValueError:
            pass
        return
    try:
        value = json.loads(done.stdout)
    except ValueError as e:
        failures.append(f"{name}: stdout is not one JSON value ({e}): {done.stdout[:200]!r}")
        return
    for error in validator(kind).iter_errors(value):
        failures.append(f"{name}: {error.json_path}: {error.message}")


for world in WORLDS:
    run(["devices", "--json", "--world", world], "devicesReport", [0])
    run(["devices", "--examine", "--json", "--world", world], "devicesReport", [0, 1])
    run(["check", "--json", "--world", world], "checkAnswer", [0, 1])
    run(["check", "--json", "--log", "--timestamps", "--world", world], "checkAnswer", [0, 1])
    run(["devices", "--world", world], "words", [0])

for version, status in [("2.1.0.6", 0), ("2.1.0.5", 1), ("1.2.3", 2), ("", 2)]:
    run(["version", version, "--json", "--registry", REGISTRY], "versionAnswer", [status])
run(["version", "2.1.0.6", "--json"], "versionAnswer", [0])
run(["version", "2.1.0.6", "--json", "--world", os.path.join(SOURCE, "examples", "world.json")], "versionAnswer", [0])
run(["version", "2.1.0.6", "--registry", REGISTRY], "words", [0])

# Every failure with --json: one error object, the documented status.
run(["check", "--json", "--world", os.path.join(SOURCE, "README.md")], "failure", [5])
run(["devices", "--examine", "--json", "--world", "/nonexistent/world.json"], "failure", [5])
run(["version", "1.0.0.0", "--json", "--registry", "/nonexistent/csp.reg"], "failure", [4])
run(["check", "--json", "--wrold", "x"], "failure", [64])
run(["bogus", "--json"], "failure", [64])
run(["check", "--json", "--wait", "-1"], "failure", [64])

for failure in failures:
    print(failure)
print(f"{len(failures)} failure(s)")
sys.exit(1 if failures else 0)
