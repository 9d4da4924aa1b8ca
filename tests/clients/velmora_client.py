#!/usr/bin/env python3
"""A host written in Python: loads libVelmora.so with ctypes, as an installer
loads the DLL, and asks both of its questions in the world that
VELMORA_WORLD names.

usage: velmora_client.py [--own-root] LIBRARY WORLD VERSION EXPECTED_VERSION_ANSWER EXPECTED_KEY_ANSWER

--own-root: the named mutexes live in a machine root of this run's own,
removed again at the end (tests, apart from other processes on the machine);
the client runs in a child process, after whose end the root must be empty.
"""
import ctypes
import os
import subprocess
import tempfile
import sys


def load(library_path, world):
    # The stand-in reads the world when the library is loaded.
    os.environ["VELMORA_WORLD"] = world
    os.environ.pop("VELMORA_REGISTRY", None)
    library = ctypes.CDLL(library_path)
    library.KDX_Velmora.argtypes = [ctypes.c_char_p]
    library.KDX_Velmora.restype = ctypes.c_int32
    library.CheckKeyExist.argtypes = []
    library.CheckKeyExist.restype = ctypes.c_int32
    return library


def in_own_root(argv):
    """Runs the client in a process of its own, in a machine root of its own;
    the root must be empty once that process has ended."""
    path = tempfile.mkdtemp(prefix="velmora-client-")
    env = dict(os.environ, VELMORA_SHM_ROOT=path)
    try:
        return subprocess.run([sys.executable, argv[0]] + argv[2:], env=env).returncode
    finally:
        if os.path.isdir(path):
            os.rmdir(path)  # fails, and so the test, when an object is left


def main(argv):
    return in_own_root(argv) if argv[1:2] == ["--own-root"] else run(argv)


def run(argv):
    if len(argv) != 6:
        print(__doc__, file=sys.stderr)
        return 64
    library_path, world, version, expected_version, expected_key = argv[1:]
    library = load(library_path, world)
    answers = {
        "KDX_Velmora(%r)" % version: (library.KDX_Velmora(version.encode("ascii")), int(expected_version)),
        "KDX_Velmora(None)": (library.KDX_Velmora(None), -1),
        "CheckKeyExist()": (library.CheckKeyExist(), int(expected_key)),
    }
    failed = False
    for call, (answer, expected) in answers.items():
        print("%s = %d" % (call, answer))
        if answer != expected:
            print("  expected %d" % expected, file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
