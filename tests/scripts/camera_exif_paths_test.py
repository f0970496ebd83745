#!/usr/bin/env python3
"""Real cameras' EXIF through every path on which Tosvik writes it anew, into every output that
carries it, checked by exiftool:
  camera_exif_paths_test.py DRIVER CAMERAS_DIR

Each camera's EXIF is put into four inputs: a TIFF laid out as a camera writes one (the EXIF as
they stand, then a strip and a new IFD0), a TIFF as an editor writes one (exiftool copying the
tags), and a WebP and a HEIC whose EXIF is over 64 KiB (the camera's followed by zeros). One
driver run per output format (JPEG, PNG, WebP) converts them all. For every input and format:
- there is an output with the input's Make, Model and DateTimeOriginal, or an error was reported
  for it, and the log names the rule that refused it;
- every maker-note value of the output reads as in the input, previews aside;
- the output has no maker-note warning of exiftool's validation that the input does not have,
  but for a preview left at 0.
The EXIF data that are still refused are listed below with the rule that refuses them.
Prints one row per camera, path and format and fails when any row does."""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

DRIVER, CAMERAS = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
PATHS = ("camera-tiff", "editor-tiff", "webp", "heic")
FORMATS = {"jpeg": ("JPEG", "jpg"), "png": ("PNG", "png"), "webp": ("WebP", "webp")}
SIZE = 64
# EXIF data with a field an output would carry and that no reader takes as it is, refused under
# the rule for EXIF that cannot be kept whole, on the paths that carry the camera's bytes as they
# stand (the editor's copy leaves the field out): the rule that must name the refusal, and whether
# the data must be refused or may also convert (a field exiftool cannot read either).
CAMERA_BYTES = ("camera-tiff", "webp", "heic")
REFUSAL_RULES = {
    # The Interop IFD claims 5,233 entries: past the end of the data, or, padded, entries of no
    # TIFF type.
    "kodak-dx3600-ii": (r"EXIF IFDが途切れています|EXIFの項目 0x8132 を読めません", True),
    # The Interop IFD holds 768 entries, the first of no TIFF type ("Bad format (0)").
    "nikon-d70-mm": (r"EXIFの項目 0x0000 を読めません", False),
    # UserComment is of type 14, which TIFF does not define ("Bad format (14)").
    "nikon-e3200-ii": (r"EXIFの項目 0x9286 を読めません", False),
}
# Maker-note groups and directory names in exiftool's warnings.
MAKER_NOTE_WARNING = re.compile(
    r"MakerNote|Canon|Casio|Fuji|Kodak|Minolta|Nikon|Olympus|Panasonic|Pentax|Ricoh|Samsung|Sanyo|Sigma|Sony|Preview")
PREVIEW_TAG = re.compile(r"Preview|Thumbnail")

ENV = dict(os.environ, LC_ALL="C.UTF-8", TZ="UTC")


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, encoding="utf-8", errors="replace",
                          timeout=600, env=ENV, **kwargs)


def png_file(width, height):
    rows = b"".join(b"\0" + bytes((x * 37 + y * 11) % 256 for x in range(width * 3)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def plain_tiff(width, height):
    """An 8-bit RGB TIFF of one strip, little-endian."""
    strip = bytes((i * 37) % 256 for i in range(width * height * 3))
    entries = [(0x0100, 3, 1, width), (0x0101, 3, 1, height), (0x0102, 3, 1, 8), (0x0103, 3, 1, 1),
               (0x0106, 3, 1, 2), (0x0111, 4, 1, 8), (0x0115, 3, 1, 3), (0x0116, 3, 1, height),
               (0x0117, 4, 1, len(strip)), (0x011C, 3, 1, 1)]
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        ifd += struct.pack("<HHIHH" if kind == 3 else "<HHII", tag, kind, count, *((value, 0) if kind == 3 else (value,)))
    ifd += struct.pack("<I", 0)
    at = 8 + len(strip) + (len(strip) & 1)
    return b"II*\0" + struct.pack("<I", at) + strip + b"\0" * (len(strip) & 1) + ifd


def build_inputs(work, names):
    base = os.path.join(work, "base")
    os.makedirs(base)
    open(os.path.join(base, "small.png"), "wb").write(png_file(96, 64))
    run(["cwebp", "-quiet", os.path.join(base, "small.png"), "-o", os.path.join(base, "small.webp")])
    run(["heif-enc", "-q", "50", os.path.join(base, "small.png"), "-o", os.path.join(base, "small.heic")])
    padded = os.path.join(work, "padded")
    for path in PATHS + ("padded",):
        os.makedirs(os.path.join(work, path), exist_ok=True)
    inputs = {}
    for name in names:
        exif = os.path.join(CAMERAS, name + ".exif")
        camera_tiff = os.path.join(work, "camera-tiff", name + ".tif")
        run([sys.executable, os.path.join(HERE, "maker_note_paths_tiff.py"), exif, camera_tiff])
        editor_tiff = os.path.join(work, "editor-tiff", name + ".tif")
        open(editor_tiff, "wb").write(plain_tiff(16, 8))
        data = open(exif, "rb").read()
        open(os.path.join(padded, name + ".exif"), "wb").write(data + b"\0" * (66000 - len(data)))
        webp = os.path.join(work, "webp", name + ".webp")
        run(["webpmux", "-set", "exif", os.path.join(padded, name + ".exif"), os.path.join(base, "small.webp"), "-o",
             webp])
        heic = os.path.join(work, "heic", name + ".heic")
        shutil.copy(os.path.join(base, "small.heic"), heic)
        inputs[name] = {"camera-tiff": camera_tiff, "editor-tiff": editor_tiff, "webp": webp, "heic": heic}
    run(["exiftool", "-q", "-q", "-m", "-overwrite_original", "-tagsfromfile", os.path.join(CAMERAS, "%f.exif"),
         "-all:all", os.path.join(work, "editor-tiff")])
    run(["exiftool", "-q", "-q", "-m", "-overwrite_original", "-exif<=" + os.path.join(padded, "%f.exif"),
         os.path.join(work, "heic")])
    return inputs


def convert(files, fmt):
    """Runs one job; gives the files an error was reported for, and the log's ERROR lines."""
    req = {"files": files, "sizes": [SIZE], "output_format": fmt, "quality_mode": "quality", "quality": 80,
           "target_kb": 0, "jpeg_opts": [True, "4:2:0"], "png_opts": [6], "webp_opts": [False], "avif_opts": [8],
           "resample": "lanczos3", "keep_metadata": "all", "color_profile_mode": "convert_srgb",
           "untagged_profile_policy": "assign_srgb", "heic_skipped": 0, "color_skipped": 0, "format_only": False,
           "overwrite_policy": "overwrite"}
    line = json.dumps({"id": 1, "cmd": "resize_images", "args": {"req": req}}) + "\n"
    done = run([DRIVER], input=line)
    errors = {}
    for reply in done.stdout.splitlines():
        message = json.loads(reply)
        if message.get("event") == "resize://complete":
            errors = {entry["file"]: entry["reason"] for entry in message["payload"]["errors"]}
    log = [l for l in done.stderr.splitlines() if l.startswith("[kelmo] ERROR ")]
    return errors, log


def per_file(output):
    """exiftool's output for several files, by file."""
    files, current = {}, None
    for line in output.splitlines():
        if line.startswith("======== "):
            current = line[9:]
            files[current] = []
        elif current is not None and line.startswith("["):
            files[current].append(line)
    return files


def listings(paths):
    """Maker-note tags by file: {group:tag: value}."""
    out = run(["exiftool", "-a", "-G1", "-s", "-n", "-MakerNotes:all"] + paths).stdout
    result = {}
    for path, lines in per_file(out).items():
        tags = {}
        for line in lines:
            key, _, value = line.partition(" : ")
            group, _, tag = key.partition("]")
            tags[(group + "]").strip() + " " + tag.strip()] = value.strip()
        result[path] = tags
    return result


def warnings(paths):
    out = run(["exiftool", "-validate", "-warning", "-a", "-G1", "-s"] + paths).stdout
    return {path: {l.partition(" : ")[2].strip() for l in lines if " Warning " in l}
            for path, lines in per_file(out).items()}


def exif_facts(paths):
    out = run(["exiftool", "-j", "-G1", "-n", "-IFD0:Make", "-IFD0:Model", "-ExifIFD:DateTimeOriginal"] + paths).stdout
    return {entry["SourceFile"]: tuple(entry.get(k) for k in ("IFD0:Make", "IFD0:Model", "ExifIFD:DateTimeOriginal"))
            for entry in json.loads(out)}


def differing_values(source, output):
    keys = {k for k in source.keys() | output.keys() if not PREVIEW_TAG.search(k)}
    return sorted(k for k in keys if source.get(k) != output.get(k))


def main():
    names = sorted(f[:-5] for f in os.listdir(CAMERAS) if f.endswith(".exif"))
    work = tempfile.mkdtemp(prefix="tosvik_camera_exif_")
    try:
        inputs = build_inputs(work, names)
        files = [inputs[n][p] for n in names for p in PATHS]
        results = {fmt: convert(files, fmt) for fmt in FORMATS}
        outputs = {}
        for fmt, (folder, ext) in FORMATS.items():
            for f in files:
                stem = os.path.splitext(os.path.basename(f))[0]
                outputs[(f, fmt)] = os.path.join(os.path.dirname(f), f"{folder}_{SIZE}px", f"{stem}.{ext}")
        written = [o for o in outputs.values() if os.path.exists(o)]
        notes = listings(files + written)
        warned = warnings(files + written)
        facts = exif_facts(files + written)
        failed = 0
        for name in names:
            for path in PATHS:
                source = inputs[name][path]
                for fmt in FORMATS:
                    errors, log = results[fmt]
                    output = outputs[(source, fmt)]
                    problems = check(name, path, source, output, errors, log, notes, warned, facts)
                    failed += bool(problems)
                    state = "FAIL " + "; ".join(problems) if problems else (
                        "refused by " + refusal_rule(source, log) if source in errors else "same")
                    print(f"{name}\t{path}\t{fmt}\t{state}")
        total = len(names) * len(PATHS) * len(FORMATS)
        print(f"{total - failed} passed, {failed} failed")
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def refusal_rule(source, log):
    """The rule the log names for a refused input: what follows the user's message."""
    prefix = f"[kelmo] ERROR {os.path.basename(source)} → {SIZE}px  "
    lines = [l[len(prefix):] for l in log if l.startswith(prefix)]
    return lines[0].partition(": ")[2] if lines else "?"


def check(name, path, source, output, errors, log, notes, warned, facts):
    problems = []
    base = os.path.basename(source)
    refused = source in errors
    rule, must = REFUSAL_RULES.get(name, (None, False)) if path in CAMERA_BYTES else (None, False)
    if refused:
        lines = [l for l in log if l.startswith(f"[kelmo] ERROR {base} → ")]
        if os.path.exists(output):
            problems.append("an output beside its error")
        if not rule:
            problems.append(f"refused: {lines[0] if lines else errors[source]}")
        elif not any(re.search(f": (?:{rule})$", l) for l in lines):
            problems.append(f"refused without the rule {rule!r}: {lines}")
        return problems
    if must:
        problems.append(f"converted, though refused by {rule!r}")
    if not os.path.exists(output):
        return problems + ["no output and no error"]
    if facts.get(output) != facts.get(source) or not facts.get(source, (None,))[0]:
        problems.append(f"EXIF {facts.get(output)} for {facts.get(source)}")
    changed = differing_values(notes.get(source, {}), notes.get(output, {}))
    if changed:
        problems.append(f"{len(changed)} of {len(notes.get(source, {}))} maker-note values differ: " +
                        ", ".join(changed[:4]))
    # A preview whose data stayed behind is left at 0 by design; a warning about it is no fault.
    preview_at_zero = any(PREVIEW_TAG.search(k) and v == "0" for k, v in notes.get(output, {}).items())
    new = sorted(w for w in warned.get(output, set()) - warned.get(source, set())
                 if MAKER_NOTE_WARNING.search(w) and not (preview_at_zero and "Preview" in w))
    if new:
        problems.append("new warnings: " + ", ".join(new))
    return problems


if __name__ == "__main__":
    sys.exit(main())
