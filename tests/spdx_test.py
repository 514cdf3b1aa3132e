#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""scripts/spdx over a small throw-away tree: each kind of file gets its
licence line in its own comment form, below what must stay first; files of
no kind are left alone; a second run changes nothing; --check lists what
lacks its line."""
import os
import shutil
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "spdx")

GPL = "SPDX-License-Identifier: GPL-2.0-or-later"
LGPL = "SPDX-License-Identifier: LGPL-2.1-or-later"

# path, content before, content after (None: left as it was).
CASES = [
    ("core/model.cpp", "#include <glib.h>\n", "// %s\n#include <glib.h>\n" % GPL),
    ("libwexui/parse.cpp", "int x;\n", "// %s\nint x;\n" % LGPL),
    ("libwexui/include/wexui.h", "#pragma once\n", "// %s\n#pragma once\n" % LGPL),
    ("CMakeLists.txt", "project(p)\n", "# %s\nproject(p)\n" % GPL),
    ("tests/e2e-run", "#!/bin/sh\nexec true\n", "#!/bin/sh\n# %s\nexec true\n" % GPL),
    ("scripts/tool", "#!/usr/bin/env python3\nprint()\n", "#!/usr/bin/env python3\n# %s\nprint()\n" % GPL),
    ("debian/rules", "#!/usr/bin/make -f\n%:\n", "#!/usr/bin/make -f\n# %s\n%%:\n" % GPL),
    ("pixmaps/draw.py", "import os\n", "# %s\nimport os\n" % GPL),
    ("bench/figures.awk", "{ print }\n", "# %s\n{ print }\n" % GPL),
    ("doru-sim/scenarios/quiet.ini", "[world]\n", "# %s\n[world]\n" % GPL),
    ("data/ziruza.desktop", "[Desktop Entry]\n", "# %s\n[Desktop Entry]\n" % GPL),
    ("data/ziruza.1", ".TH Z 1\n", '.\\" %s\n.TH Z 1\n' % GPL),
    ("data/ziruza.5", ".TH Z 5\n", '.\\" %s\n.TH Z 5\n' % GPL),
    ("data/ziruza.metainfo.xml", '<?xml version="1.0"?>\n<component/>\n',
     '<?xml version="1.0"?>\n<!-- SPDX-License-Identifier: FSFAP -->\n<component/>\n'),
    ("po/de.po", 'msgid ""\n', '# %s\nmsgid ""\n' % GPL),
    ("po/ziruza.pot", "# TITLE\n", "# %s\n# TITLE\n" % GPL),
    # A wrong identifier is put right in place.
    ("libwexui/trace.cpp", "// SPDX-License-Identifier: GPL-2.0-or-later\nint y;\n", "// %s\nint y;\n" % LGPL),
    # The last line of a script without its newline keeps its place.
    ("scripts/short", "#!/bin/bash", "#!/bin/bash\n# %s\n" % GPL),
    ("README.md", "# zIruZA\n", None),
    ("pixmaps/ziruza.svg", '<?xml version="1.0"?>\n<svg/>\n', None),
    ("data/ziruza-text.schema.json", "{}\n", None),
    ("fuzz/corpus/decoder/op-chat.cpp", "ABC\n", None),
    ("fuzz/settings.dict", '"key"\n', None),
    ("debian/changelog", "ziruza (0.1) unstable\n", None),
    ("bin/prog", "#!/usr/bin/node\nx\n", None),
]


class Spdx(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.top)
        os.makedirs(os.path.join(self.top, "scripts"))
        shutil.copy(SCRIPT, os.path.join(self.top, "scripts", "spdx"))
        for path, before, _ in CASES:
            self.write(path, before)

    def write(self, path, text):
        full = os.path.join(self.top, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", newline="") as f:
            f.write(text)

    def read(self, path):
        with open(os.path.join(self.top, path), newline="") as f:
            return f.read()

    def run_spdx(self, *args):
        return subprocess.run([os.path.join(self.top, "scripts", "spdx"), *args],
                              capture_output=True, text=True, check=False)

    def test_each_kind_gets_its_line(self):
        self.assertEqual(self.run_spdx().returncode, 0)
        for path, before, after in CASES:
            with self.subTest(path=path):
                self.assertEqual(self.read(path), before if after is None else after)

    def test_a_second_run_changes_nothing(self):
        self.run_spdx()
        first = {path: self.read(path) for path, _, _ in CASES}
        self.run_spdx()
        self.assertEqual({path: self.read(path) for path, _, _ in CASES}, first)

    def test_check_lists_what_lacks_its_line(self):
        check = self.run_spdx("--check")
        self.assertEqual(check.returncode, 1)
        listed = {line.split(":")[0] for line in check.stdout.splitlines()}
        # The copy of the script is one of the tree's scripts too, stamped
        # already or not.
        self.assertEqual(listed - {"scripts/spdx"}, {path for path, _, after in CASES if after is not None})
        self.assertEqual([path for path, before, _ in CASES if self.read(path) != before], [])

        self.run_spdx(os.path.join(self.top, "po", "ziruza.pot"))
        self.assertNotIn("po/ziruza.pot", self.run_spdx("--check").stdout)
        self.run_spdx()
        check = self.run_spdx("--check")
        self.assertEqual((check.returncode, check.stdout), (0, ""))


if __name__ == "__main__":
    unittest.main()
