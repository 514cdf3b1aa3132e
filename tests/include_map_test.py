#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""scripts/include-map over small throw-away trees: a clean tree passes,
and each kind of bad include is reported with its file, line and header."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "include-map")

# A tree whose includes all run down the floors.
CLEAN = {
    "libwexui/include/wexui.h": "#include <cstdint>\n",
    "libwexui/wexui_priv.h": '#include "wexui.h"\n',
    "libwexui/wexui.cpp": '#include "wexui_priv.h"\n',
    "core/command_language.h": '#include <glib.h>\n#include "wexui.h"\n',
    "core/command_language.cpp": '#include "command_language.h"\n',
    "core/ui_state.h": "#include <vector>\n",
    "gtk/support.h": "#include <gtk/gtk.h>\n",
    "gtk/interface.cpp": '#include "support.h"\n',
    "gtk/callbacks.cpp": ('#include <gdk/gdkkeysyms.h>\n#include "interface.h"\n#include "support.h"\n'
                          '#include "command_language.h"\n#include "wexui.h"\n'),
    "gtk/interface.h": "#include <gtk/gtk.h>\n",
    "text/event_text.h": '#include "wexui.h"\n',
    "text/main.cpp": '#include "event_text.h"\n#include "command_language.h"\n#include "wexui.h"\n',
}

# name, files added to or replacing CLEAN's, and what stderr must say
# (None: the tree passes).
CASES = [
    ("clean", {}, None),
    ("a front end of gtk/ for core's frontend.h",
     {"gtk/frontend.cpp": '#include "support.h"\n#include "command_language.h"\n'}, None),
    ("a path to core/", {"text/main.cpp": '#include "../core/command_language.h"\n'}, None),
    ("a header named like one of gtk/ lands in text/'s own",
     {"text/support.h": "", "text/main.cpp": '#include "support.h"\n'}, None),

    ("core/ up to gtk/", {"core/ui_state.cpp": '#include "ui_state.h"\n#include "support.h"\n'},
     'core/ui_state.cpp:2 includes "support.h", gtk/support.h: up a floor'),
    ("core/ up to text/", {"core/ui_state.cpp": '#include "event_text.h"\n'},
     'core/ui_state.cpp:1 includes "event_text.h", text/event_text.h: up a floor'),
    ("libwexui/ up to core/", {"libwexui/wexui.cpp": '#include "wexui_priv.h"\n#include "ui_state.h"\n'},
     'libwexui/wexui.cpp:2 includes "ui_state.h", core/ui_state.h: up a floor'),
    ("text/ sideways to gtk/", {"text/main.cpp": '#include "support.h"\n'},
     'text/main.cpp:1 includes "support.h", gtk/support.h: sideways'),
    ("text/ sideways to gtk/ by a path", {"text/main.cpp": '#include "../gtk/support.h"\n'},
     'text/main.cpp:1 includes "../gtk/support.h", gtk/support.h: sideways'),
    ("gtk/ sideways to text/", {"gtk/callbacks.cpp": '#include "event_text.h"\n'},
     'gtk/callbacks.cpp:1 includes "event_text.h", text/event_text.h: sideways'),

    ("core/ includes GTK", {"core/ui_state.cpp": "#include <gtk/gtk.h>\n"},
     "core/ui_state.cpp:1 includes <gtk/gtk.h>"),
    ("core/ includes GDK", {"core/ui_state.cpp": "#include <vector>\n#include <gdk/gdk.h>\n"},
     "core/ui_state.cpp:2 includes <gdk/gdk.h>"),
    ("text/ includes GDK's pixbufs", {"text/main.cpp": "#include <gdk-pixbuf/gdk-pixbuf.h>\n"},
     "text/main.cpp:1 includes <gdk-pixbuf/gdk-pixbuf.h>"),
    ("text/ includes X11", {"text/main.cpp": "#include <X11/Xlib.h>\n"},
     "text/main.cpp:1 includes <X11/Xlib.h>"),

    ("core/ names a header nobody has", {"core/ui_state.cpp": '#include "nowhere.h"\n'},
     'core/ui_state.cpp:1 includes "nowhere.h", which is in none of core/, libwexui/include/'),
    ("gtk/ names a header nobody has", {"gtk/callbacks.cpp": '#include "nowhere.h"\n'},
     'gtk/callbacks.cpp:1 includes "nowhere.h", which is in none of gtk/, core/, libwexui/include/'),
    ("core/ reaches past wexui.h into libwexui/",
     {"core/ui_state.cpp": '#include "wexui_priv.h"\n'},
     'core/ui_state.cpp:1 includes "wexui_priv.h", libwexui/wexui_priv.h: libwexui/\'s own'),

    ("a loop in core/", {"core/a.h": '#include "b.h"\n', "core/b.h": '#include "a.h"\n'},
     "a loop in core/: a -> b -> a"),
    ("a loop in text/", {"text/event_text.h": '#include "main.h"\n', "text/main.h": '#include "event_text.h"\n'},
     "a loop in text/: event_text -> main -> event_text"),
    ("a loop in gtk/'s windows", {"gtk/support.h": '#include "interface.h"\n'},
     "a loop in gtk/: interface -> support -> interface"),

    ("gtk/'s windows include an action", {"gtk/support.cpp": '#include "events.h"\n', "gtk/events.h": ""},
     'gtk/support.cpp:1 (windows) includes "events.h" (actions): the arrow runs the wrong way'),
    ("gtk/'s windows speak to the engine link", {"gtk/support.cpp": '#include "wexui.h"\n'},
     'gtk/support.cpp:1 (windows) includes "wexui.h" of libwexui/'),
    ("a unit of gtk/ in no layer", {"gtk/stray.cpp": '#include "support.h"\n'},
     "gtk/stray.cpp: the unit stray belongs to no layer of gtk/"),
]


def run_over(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(text)
        return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True, timeout=60)


class IncludeMap(unittest.TestCase):
    def test_cases(self):
        for name, changes, fault in CASES:
            with self.subTest(name):
                done = run_over({**CLEAN, **changes})
                if fault is None:
                    self.assertEqual((done.returncode, done.stderr), (0, ""))
                else:
                    self.assertEqual(done.returncode, 1, done.stdout)
                    faults = done.stderr.splitlines()
                    self.assertTrue(any(fault in line for line in faults), done.stderr)
                    # The change alone is at fault, not what CLEAN holds.
                    self.assertEqual(len(faults), 1, done.stderr)

    def test_map_shows_units_and_other_directories(self):
        done = run_over(CLEAN)
        self.assertIn("callbacks.cpp          [actions] -> interface support   core/: command_language"
                      "   libwexui/: wexui", done.stdout)
        self.assertIn("main.cpp               -> event_text   core/: command_language   libwexui/: wexui",
                      done.stdout)

    def test_tree_without_a_floor_is_refused(self):
        done = run_over({path: text for path, text in CLEAN.items() if not path.startswith("text/")})
        self.assertEqual(done.returncode, 2)
        self.assertIn("has no text/", done.stderr)


if __name__ == "__main__":
    unittest.main()
