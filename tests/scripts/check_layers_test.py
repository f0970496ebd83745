#!/usr/bin/env python3
"""The include layer check: today's tree passes; an include planted in a copy of it fails."""

import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parents[2]
CHECK = REPOSITORY / "scripts" / "check-layers"

# (file planted into, include line, a fragment of the expected fault, or None when allowed)
PLANTS = [
    ("src/support/bytes.hpp", '#include "pipeline/job_slot.hpp"',
     "support may not include pipeline/job_slot.hpp"),
    ("src/support/bytes.hpp", "#include <pipeline/job_slot.hpp>",
     "support may not include pipeline/job_slot.hpp"),
    ("src/codecs/png_header.cpp", '#include "color/color_info.hpp"',
     "codecs may not include color/color_info.hpp"),
    ("src/platform/processors.cpp", '#include "imaging/pixel_image.hpp"',
     "platform may not include imaging/pixel_image.hpp"),
    ("src/shell/startup.cpp", '#include "driver/line_host.hpp"',
     "shell may not include driver/line_host.hpp"),
    ("src/commands/dispatcher.cpp", '#include "shell/startup.hpp"',
     "commands may not include shell/startup.hpp"),
    ("config/permissions.cpp", '#include "support/result.hpp"',
     "config may not include support/result.hpp"),
    ("src/pipeline/job_slot.cpp", "#include <nlohmann/json.hpp>",
     "pipeline may not include nlohmann/json.hpp"),
    ("src/driver/line_host.cpp", "#include <gtk/gtk.h>", "driver may not include gtk/gtk.h"),
    ("src/commands/dispatcher.cpp", "#include <glib.h>", "commands may not include glib.h"),
    ("src/support/bytes.cpp", '#include "../pipeline/job_slot.hpp"',
     "../pipeline/job_slot.hpp is not in an area"),
    ("src/extras/tool.cpp", '#include "support/bytes.hpp"', "extras is not in the layer table"),
    ("src/color/color_info.cpp", '#include "codecs/png_decoder.hpp"', None),
    ("src/pipeline/job_slot.cpp", '#include "support/bytes.hpp"', None),
    ("src/main.cpp", '#include "commands/dispatcher.hpp"', None),
    ("src/commands/dispatcher.cpp", "#include <nlohmann/json.hpp>", None),
]


def run_check(root: Path):
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)


def copy_of_tree(work: str) -> Path:
    root = Path(work)
    for folder in ("src", "config"):
        shutil.copytree(REPOSITORY / folder, root / folder)
    return root


def plant(root: Path, file: str, line: str):
    path = root / file
    path.parent.mkdir(parents=True, exist_ok=True)
    text = path.read_text(encoding="utf-8") if path.exists() else ""
    path.write_text(f"{line}\n{text}", encoding="utf-8")


class LayerCheckTest(unittest.TestCase):
    def test_todays_tree_passes(self):
        with tempfile.TemporaryDirectory() as work:
            result = run_check(copy_of_tree(work))
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_planted_includes(self):
        for file, line, fault in PLANTS:
            with self.subTest(file=file, line=line), tempfile.TemporaryDirectory() as work:
                root = copy_of_tree(work)
                plant(root, file, line)
                result = run_check(root)
                if fault is None:
                    self.assertEqual(result.returncode, 0, result.stdout)
                else:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    faults = [f for f in result.stdout.splitlines() if f.startswith(file) and fault in f]
                    self.assertEqual(len(faults), 1, result.stdout)


if __name__ == "__main__":
    unittest.main()
