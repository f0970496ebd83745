#!/usr/bin/env python3
"""Converts files with tosvik-driver: drive.py DRIVER FORMAT FILE... (outputs beside the inputs)."""
import json, subprocess, sys
driver, fmt, files = sys.argv[1], sys.argv[2], sys.argv[3:]
req = {"files": files, "sizes": [64], "output_format": fmt, "quality_mode": "quality", "quality": 80,
       "target_kb": 0, "jpeg_opts": [True, "4:2:0"], "png_opts": [6], "webp_opts": [False], "avif_opts": [8],
       "resample": "lanczos3", "keep_metadata": "all", "color_profile_mode": "convert_srgb",
       "untagged_profile_policy": "assign_srgb", "heic_skipped": 0, "color_skipped": 0, "format_only": False,
       "overwrite_policy": "overwrite"}
line = json.dumps({"id": 1, "cmd": "resize_images", "args": {"req": req}}) + "\n"
out = subprocess.run([driver], input=line, capture_output=True, text=True, timeout=600).stdout
for l in out.splitlines():
    m = json.loads(l)
    if m.get("event") == "resize://complete": print(json.dumps(m["payload"]))
