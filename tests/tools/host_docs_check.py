#!/usr/bin/env python3
"""The man pages and the bash completion against the programs' --help: each
command's options in its help are the options its man page section lists,
and the ones the completion offers. And the host's pipeline of
docs/debug-output.md shows what the text says.
  host_docs_check.py VELMORA VELMORA-TOKEND SOURCE-DIR"""
import os
import re
import subprocess
import sys
import tempfile

VELMORA, TOKEND, SOURCE = sys.argv[1:4]
COMMANDS = ["check", "devices", "version"]
failures = []


def help_options(program, args):
    text = subprocess.run([program] + args + ["--help"], capture_output=True, text=True).stdout
    options = text.split("Options:\n", 1)[1].split("\n\n", 1)[0]
    return set(re.findall(r"^  (?:-h,)?(--[a-z][a-z-]*)", options, re.M)) - {"--help"}


def man_options(page):
    """The options listed (.TP then the option) per section: "" for OPTIONS,
    the command's name for its .SS."""
    sections, section = {}, None
    lines = open(page).read().splitlines()
    for i, line in enumerate(lines):
        if line.startswith(".SH "):
            section = "" if line == ".SH OPTIONS" else None
        elif line.startswith(".SS "):
            section = line[4:].strip('"')
        elif line == ".TP" and section is not None and i + 1 < len(lines):
            found = re.findall(r"\\-\\-([a-z][a-z-]*)", lines[i + 1])
            sections.setdefault(section, set()).update("--" + name for name in found)
    return {name: options - {"--help"} for name, options in sections.items()}


def completion(words):
    script = os.path.join(SOURCE, "tools", "velmora", "velmora.bash")
    line = ("source %s; COMP_WORDS=(%s); COMP_CWORD=%d; _velmora; printf '%%s\\n' \"${COMPREPLY[@]}\""
            % (script, " ".join("'%s'" % w for w in words), len(words) - 1))
    return set(subprocess.run(["bash", "-c", line], capture_output=True, text=True).stdout.split())


def compare(what, expected, got):
    if expected != got:
        failures.append(f"{what}: --help has {sorted(expected)}, the other side {sorted(got)}")


velmora_man = man_options(os.path.join(SOURCE, "tools", "velmora", "velmora.1"))
compare("velmora(1) OPTIONS", help_options(VELMORA, []), velmora_man.get("", set()))
compare("completion of velmora's commands", set(COMMANDS) | {"help", "--help", "--version"}, completion(["velmora", ""]))
for command in COMMANDS:
    options = help_options(VELMORA, [command])
    compare(f"velmora(1) {command}", options, velmora_man.get(command, set()))
    compare(f"completion of velmora {command}", options | {"--help"}, completion(["velmora", command, "--"]))
tokend_man = man_options(os.path.join(SOURCE, "tools", "tokend", "velmora-tokend.1"))
compare("velmora-tokend(1) OPTIONS", help_options(TOKEND, []), tokend_man.get("", set()))

for page in ["tools/velmora/velmora.1", "tools/tokend/velmora-tokend.1"]:
    rendered = subprocess.run(["man", "-l", os.path.join(SOURCE, page)], capture_output=True, text=True,
                              env=dict(os.environ, MANWIDTH="80"))
    warnings = subprocess.run(["groff", "-man", "-z", "-ww", os.path.join(SOURCE, page)], capture_output=True, text=True)
    if rendered.returncode != 0 or "NAME" not in rendered.stdout or warnings.stderr:
        failures.append(f"{page} does not render cleanly: {rendered.stderr}{warnings.stderr}")

# The pipeline docs/debug-output.md shows, run as written from the source
# folder with this build's velmora first on PATH: the failure line in UTF-8.
guide = open(os.path.join(SOURCE, "docs", "debug-output.md")).read()
pipeline = re.search(r"`(velmora check --log --world [^`]*grep -a 'DBM Error'[^`]*)`", guide.replace("\n", " "))
if pipeline is None:
    failures.append("docs/debug-output.md shows no grep of the DBM Error lines")
else:
    with tempfile.TemporaryDirectory() as root:
        environment = {k: v for k, v in os.environ.items() if not k.startswith("VELMORA_")}
        environment.update(VELMORA_SHM_ROOT=root, PATH=os.path.dirname(VELMORA) + os.pathsep + environment["PATH"])
        shown = subprocess.run(["bash", "-c", "set -o pipefail; " + pipeline.group(1)], cwd=SOURCE, env=environment,
                               capture_output=True, text=True)
    if "RT_FILE_NOT_FOUND" not in shown.stdout or "文件未找到" not in shown.stdout:
        failures.append(f"docs/debug-output.md: {pipeline.group(1)} shows {shown.stdout!r} {shown.stderr!r}")

for failure in failures:
    print(failure)
print(f"{len(failures)} failure(s)")
sys.exit(1 if failures else 0)
