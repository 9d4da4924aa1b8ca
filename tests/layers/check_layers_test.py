#!/usr/bin/env python3
"""The layer check on small trees: what it lets through and what it finds."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

# (what the tree shows, its files {path: text}, the problems expected)
CASES = [
    ("a room reaching another room's header by its folder",
     {"platform/src/mutex/named.cpp": '#include "primitives/handles.h"\n',
      "platform/src/primitives/handles.h": ""},
     []),
    ("a source flat in platform/src",
     {"platform/src/loose.cpp": ""},
     ["platform/src/loose.cpp: belongs in one of the rooms of platform/src/"]),
    ("a folder that is no room",
     {"platform/src/mutex/named.cpp": '#include "attic/old.h"\n'},
     ['platform/src/mutex/named.cpp: #include "attic/old.h": platform/ may not reach attic/']),
    ("a header and a source that include each other",
     {"platform/src/mutex/file.h": '#include "cache.h"\n',
      "platform/src/mutex/cache.h": "",
      "platform/src/mutex/cache.cpp": '#include "file.h"\n'},
     ["platform/src/mutex/cache and platform/src/mutex/file include each other"]),
    ("two library headers through their full paths",
     {"middleware/DTM/a.h": '#include "middleware/DTM/b.h"\n',
      "middleware/DTM/b.h": '#include "middleware/DTM/a.h"\n'},
     ["middleware/DTM/a and middleware/DTM/b include each other"]),
    ("the token server's host reaching the world",
     {"sim/server/host/token_host.h": '#include "sim/world/world_config.h"\n',
      "sim/world/world_config.h": ""},
     ['sim/server/host/token_host.h: #include "sim/world/world_config.h": sim/server/ may not reach sim/world/']),
    ("the token server's client reaching its host",
     {"sim/server/client/remote_device.h": '#include "sim/server/host/session.h"\n',
      "sim/server/host/session.h": ""},
     ['sim/server/client/remote_device.h: #include "sim/server/host/session.h": '
      'sim/server/client/ may not reach sim/server/host/']),
    ("a source flat in sim/wine",
     {"sim/wine/loose.c": ""},
     ["sim/wine/loose.c: belongs in one of the rooms of sim/wine/"]),
    ("a driver reaching the wire header, a header beside it, and the C++ wire",
     {"sim/wine/drivers/hid.c": '#include "support.h"\n#include "sim/server/wire.h"\n'
                                '#include "sim/server/protocol.h"\n',
      "sim/wine/drivers/support.h": "", "sim/server/wire.h": "", "sim/server/protocol.h": ""},
     ['sim/wine/drivers/hid.c: #include "sim/server/protocol.h": sim/wine/drivers/ reaches only sim/server/wire.h']),
    ("the relay reaching a driver's header",
     {"sim/wine/relay/relay.cpp": '#include "sim/wine/drivers/support.h"\n',
      "sim/wine/drivers/support.h": ""},
     ['sim/wine/relay/relay.cpp: #include "sim/wine/drivers/support.h": '
      'sim/wine/relay/ may not reach sim/wine/drivers/']),
    ("a header and its own source",
     {"common/hex.h": "", "common/hex.cpp": '#include "common/hex.h"\n'},
     []),
]


class CheckLayers(unittest.TestCase):
    def test_cases(self):
        for name, files, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for path, text in files.items():
                    os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                    with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                        out.write(text)
                self.assertEqual(check_layers.problems(root), expected)


if __name__ == "__main__":
    unittest.main()
