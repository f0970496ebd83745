#!/usr/bin/python3
"""Whole-job benchmark: Tosvik's driver against vipsthumbnail, sharp, ImageMagick and a
libjpeg-turbo floor, on the same photos in one run.

Every row is a whole job over the corpus. Each peer runs in the form that does the same work
as Tosvik (its "equal" row) and, where that differs, also in its own default form (its
"default" row); PNG adds the peers with adaptive row filters. Each row prints the settings it
ran with and what its output files show (bit depth, chroma subsampling, Huffman tables, row
filters), read from the files themselves. A quality column compares a subset of every row's
outputs with a float Lanczos3 reference resized from the full-size decode of each source
(luma PSNR and SSIM); a row more than 0.005 below the best mean SSIM of its job is marked.
A row whose outputs are missing, of the wrong size, or whose quality cannot be computed is
refused, and Tosvik's outputs must match the decoded pixels of a reference run kept beside
the corpus.

Run with Debian's /usr/bin/python3 (numpy, scipy and scikit-image from Debian's packages).
Environment: TOSVIK_BENCH_CORPUS (corpus folder), TOSVIK_BENCH_RUNS (runs per row, default 3),
TOSVIK_BENCH_DRIVER (the driver, default build/bench/tosvik-driver),
TOSVIK_BENCH_JOBS (comma-separated job names to run), TOSVIK_BENCH_QUALITY_FILES (sources per
job in the quality column, default 6), TOSVIK_BENCH_FILES (a quick run on the first N files of
each job; its reference hashes are kept apart), TOSVIK_BENCH_NEW_REFERENCE=1 (replace the reference
hashes after a deliberate change of results).
"""

import hashlib
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from collections import namedtuple
from pathlib import Path

try:
    import numpy as np
    import scipy.sparse
    from skimage.metrics import structural_similarity
except ImportError as missing:
    sys.exit(f"run_job_bench: {missing.name} is missing: run with /usr/bin/python3 and install "
             "python3-numpy and python3-skimage (scripts/setup does)")

REPO = Path(__file__).resolve().parent.parent
CORPUS = Path(os.environ.get("TOSVIK_BENCH_CORPUS", Path.home() / ".cache/tosvik-bench"))
RUNS = int(os.environ.get("TOSVIK_BENCH_RUNS", "3"))
QUALITY_FILES = int(os.environ.get("TOSVIK_BENCH_QUALITY_FILES", "6"))
FILE_LIMIT = int(os.environ.get("TOSVIK_BENCH_FILES", "0"))
DRIVER = Path(os.environ.get("TOSVIK_BENCH_DRIVER", REPO / "build/bench/tosvik-driver"))
CORES = os.cpu_count() or 1
AVIF_SUBSET = 12
PAGE = os.sysconf("SC_PAGE_SIZE")
# A row whose mean SSIM is further than this below the best row of its job is marked.
SSIM_MARGIN = 0.005

# quality: Tosvik's; peer_quality: the peers'; goal: Tosvik's files/s against the faster
# equal-work peer.
Job = namedtuple("Job", "name input format sizes quality peer_quality goal")
JOBS = [
    Job("jpeg-1920", "jpeg", "jpeg", [1920], 85, 85, 1.4),
    Job("webp-1920", "jpeg", "webp", [1920], 80, 80, 1.3),
    # Matched picture quality: Tosvik's quality 85 is quantizer 24 of 63, about the level
    # (25) that libheif gives the peers' Q60. Tosvik's quality 60 (quantizer 36) runs as an
    # extra row to show what the same number gives.
    Job("avif-1920", "jpeg", "avif", [1920], 85, 60, 1.2),
    Job("png-1920", "png", "png", [1920], 0, 0, 1.3),
    Job("jpeg-1920+800", "jpeg", "jpeg", [1920, 800], 85, 85, 1.8),
]
AVIF_QUANTIZER = {85: 24, 60: 36}
EXTENSION = {"jpeg": ".jpg", "webp": ".webp", "avif": ".avif", "png": ".png"}
LOADER = {"jpeg": "jpegload", "webp": "webpload", "avif": "heifload", "png": "pngload"}
FOLDER_FORMAT = {"jpeg": "JPEG", "webp": "WebP", "avif": "AVIF", "png": "PNG"}


def fail(message):
    print(f"run_job_bench: {message}", file=sys.stderr)
    sys.exit(1)


# ---------------------------------------------------------------- measuring a process tree


def tree_rss(root):
    """Summed resident memory of `root` and all its descendants, in bytes."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2 :].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        try:
            with open(f"/proc/{pid}/statm") as f:
                total += int(f.read().split()[1]) * PAGE
        except OSError:
            pass
        todo.extend(children.get(pid, []))
    return total


def measure(command, env=None, stdin_bytes=None):
    """Runs `command`; returns wall seconds, CPU seconds of the whole tree and peak tree RSS."""
    start = time.monotonic()
    process = subprocess.Popen(
        command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE
    )
    peak = [0]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], tree_rss(process.pid))
            done.wait(0.02)

    sampler = threading.Thread(target=sample)
    sampler.start()
    # Standard output and error are drained on threads so that a chatty tool never blocks.
    outputs = {}

    def drain(name, stream):
        outputs[name] = stream.read()

    readers = [threading.Thread(target=drain, args=(n, s)) for n, s in (("out", process.stdout), ("err", process.stderr))]
    for reader in readers:
        reader.start()
    if stdin_bytes:
        process.stdin.write(stdin_bytes)
    process.stdin.close()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    done.set()
    sampler.join()
    for reader in readers:
        reader.join()
    if process.returncode != 0:
        raise RuntimeError(f"{command[0]} failed ({process.returncode}): {outputs['err'][-800:].decode(errors='replace')}")
    return wall, usage.ru_utime + usage.ru_stime, peak[0], outputs["out"]


# ---------------------------------------------------------------- the tools


def chunks(items, count):
    return [items[i::count] for i in range(count) if items[i::count]]


def jpeg_scale_eighths(width, height, target):
    """The reduced scale, in eighths, that Tosvik's JPEG decoder picks for `target`."""
    long_edge = max(width, height)
    for eighths in range(1, 9):
        if (long_edge * eighths + 7) // 8 >= target:
            return eighths
    return 8


def fitted(width, height, target):
    long_edge = max(width, height)
    if long_edge <= target:
        return width, height
    scale = target / long_edge
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


# The role of a row: "equal" does the same work as Tosvik (the ratios and targets use these),
# "default" is the peer's own default form where that differs, "extra" is shown for comparison.
EQUAL, DEFAULT, EXTRA = "equal", "default", "extra"


class Tool:
    """One row of a job: `command` builds the process to run, `expected` lists the files it
    must leave behind with their pixel sizes."""

    name = ""
    role = EQUAL
    # Rows at another output size than the job's own are left out of the best-quality mark.
    own_size = False

    def settings(self, job):
        return ""

    def env(self):
        return dict(os.environ)

    def output_dir(self, work, job, size):
        return work / self.name.replace(" ", "_") / f"{job.name}-{size}"

    def expected(self, work, job, files, sizes_of):
        expected = {}
        for size in job.sizes:
            for f in files:
                width, height = sizes_of[f]
                expected[self.output_dir(work, job, size) / (f.stem + EXTENSION[job.format])] = fitted(width, height, size)
        return expected

    def prepare(self, work, job):
        for size in job.sizes:
            self.output_dir(work, job, size).mkdir(parents=True, exist_ok=True)


class Tosvik(Tool):
    def __init__(self, quality=None):
        self.quality = quality
        self.name = "tosvik" if quality is None else f"tosvik q{quality}"
        self.role = EQUAL if quality is None else EXTRA

    def job_quality(self, job):
        return self.quality or job.quality

    def settings(self, job):
        quality = self.job_quality(job)
        described = {
            "jpeg": f"quality {quality}, baseline 4:2:0",
            "webp": f"quality {quality} (libwebp method 4)",
            "avif": f"quality {quality} = quantizer {AVIF_QUANTIZER.get(quality, '?')} of 63, 10-bit 4:4:4, libavif speed 10",
            "png": "compression 6 (default preset: libdeflate level 4, adaptive row filter)",
        }[job.format]
        return (f"tosvik-driver, one resize_images call, {described}, lanczos3, metadata kept; "
                "worker count its own (min(cores, cap, files))")

    def output_dir(self, work, job, size):
        return work / "in" / f"{FOLDER_FORMAT[job.format]}_{size}px"

    def prepare(self, work, job):
        for size in job.sizes:
            shutil.rmtree(self.output_dir(work, job, size), ignore_errors=True)

    def reference_name(self, job):
        # A row at another quality than the peers' keeps its reference under its own name.
        own_quality = self.quality is not None or job.quality != job.peer_quality
        quality = f"-q{self.job_quality(job)}" if own_quality else ""
        subset = f"-first{FILE_LIMIT}" if FILE_LIMIT else ""
        return f"reference-{job.name}{quality}{subset}.json"

    def command(self, work, job, files):
        request = {
            "files": [str(f) for f in files], "sizes": job.sizes, "output_format": job.format,
            "quality_mode": "quality", "quality": self.job_quality(job) or 80, "target_kb": 0,
            "jpeg_opts": {"progressive": False, "chroma_subsampling": "4:2:0"},
            "png_opts": {"compression": 6}, "webp_opts": {"lossless": False}, "avif_opts": {"speed": 10},
            "resample": "lanczos3", "keep_metadata": "all", "color_profile_mode": "convert_srgb",
            "untagged_profile_policy": "assign_srgb", "heic_skipped": 0, "color_skipped": 0,
            "format_only": False, "overwrite_policy": "overwrite",
        }
        line = json.dumps({"id": 1, "cmd": "resize_images", "args": {"req": request}}) + "\n"
        return [str(DRIVER)], line.encode()

    @staticmethod
    def check_answer(stdout):
        for line in stdout.decode().splitlines():
            message = json.loads(line)
            if message.get("event") == "resize://complete" and message["payload"]["errors"]:
                raise RuntimeError(f"tosvik reported errors: {message['payload']['errors'][:2]}")
            if message.get("id") == 1 and "ok" not in message:
                raise RuntimeError(f"tosvik refused the job: {message}")


class VipsThumbnail(Tool):
    # format -> {role: (save options, what they mean)}; {q} is the peers' quality.
    FORMS = {
        "jpeg": {EQUAL: ("[Q={q},optimize-coding=false,subsample-mode=on]", "its default as well")},
        "webp": {EQUAL: ("[Q={q}]", "effort 4 = libwebp method 4, its default")},
        "avif": {EQUAL: ("[Q={q},compression=av1,effort=0,subsample-mode=off]", "effort 0 = its fastest aom speed"),
                 DEFAULT: ("[Q={q},compression=av1]", "its default effort 4")},
        "png": {DEFAULT: ("[compression=6]", "zlib 6, its default filter: none"),
                EQUAL: ("[compression=6,filter=all]", "zlib 6, libpng's adaptive filter over all five")},
    }

    def __init__(self, role):
        self.role = role
        self.name = "vipsthumbnail" if role == EQUAL else f"vipsthumbnail {role}"

    @classmethod
    def rows(cls, job):
        return [cls(role) for role in cls.FORMS[job.format]]

    def save_options(self, job):
        return self.FORMS[job.format][self.role][0].format(q=job.peer_quality)

    def settings(self, job):
        meaning = self.FORMS[job.format][self.role][1]
        return (f"vips {vips_version()}, {CORES} processes x VIPS_CONCURRENCY=1, files split evenly, "
                f"-s N{self.save_options(job)} ({meaning}), one pass per size")

    def env(self):
        return dict(os.environ, VIPS_CONCURRENCY="1")

    def command(self, work, job, files):
        script = []
        for part in chunks(files, CORES):
            passes = [
                f"vipsthumbnail -s {size} -o '{self.output_dir(work, job, size)}/%s{EXTENSION[job.format]}{self.save_options(job)}' "
                + " ".join(f"'{f}'" for f in part)
                for size in job.sizes
            ]
            script.append("(" + " && ".join(passes) + ") &")
        script.append("wait")
        return ["bash", "-c", wait_all(script)], None


class Sharp(Tool):
    # format -> {role: (options, what they mean)}; "Q" stands for the peers' quality.
    FORMS = {
        "jpeg": {EQUAL: ({"quality": "Q", "chromaSubsampling": "4:2:0", "progressive": False, "optimiseCoding": False},
                         "standard Huffman tables"),
                 DEFAULT: ({"quality": "Q"}, "its defaults: 4:2:0, optimised Huffman tables")},
        "webp": {EQUAL: ({"quality": "Q"}, "its default effort 4 = libwebp method 4")},
        "avif": {EQUAL: ({"quality": "Q", "effort": 0}, "effort 0 = its fastest aom speed, its default 4:4:4"),
                 DEFAULT: ({"quality": "Q"}, "its default effort 4")},
        "png": {DEFAULT: ({"compressionLevel": 6}, "zlib 6, adaptiveFiltering off (its default)"),
                EQUAL: ({"compressionLevel": 6, "adaptiveFiltering": True}, "zlib 6, adaptive row filter")},
    }

    def __init__(self, role):
        self.role = role
        self.name = "sharp" if role == EQUAL else f"sharp {role}"

    @classmethod
    def rows(cls, job):
        return [cls(role) for role in cls.FORMS[job.format]]

    def options(self, job):
        options = self.FORMS[job.format][self.role][0]
        return {k: job.peer_quality if v == "Q" else v for k, v in options.items()}

    def settings(self, job):
        meaning = self.FORMS[job.format][self.role][1]
        return (f"sharp {sharp_version()}, {CORES} images at a time, UV_THREADPOOL_SIZE={CORES}, "
                f"sharp.concurrency(1), cache off, keepExif, {json.dumps(self.options(job))} ({meaning}), one decode per file")

    def env(self):
        return dict(os.environ, UV_THREADPOOL_SIZE=str(CORES))

    def command(self, work, job, files):
        spec = {"files": [str(f) for f in files],
                "outputs": [{"dir": str(self.output_dir(work, job, s)), "size": s, "format": job.format,
                             "options": self.options(job)} for s in job.sizes]}
        spec_path = work / f"{self.name.replace(' ', '_')}-{job.name}.json"
        spec_path.write_text(json.dumps(spec))
        return ["node", str(REPO / "bench/sharp/resize.mjs"), str(CORES), str(spec_path)], None


class Mogrify(Tool):
    # format -> {role: (arguments, what they mean)}; {q} is the peers' quality. ImageMagick 6
    # has no AVIF speed setting (it ignores heic:speed), so none is given: libheif's default
    # speed is what runs.
    FORMS = {
        "jpeg": {EQUAL: ("-quality {q} -sampling-factor 4:2:0 -define jpeg:optimize-coding=false", "standard Huffman tables"),
                 DEFAULT: ("-quality {q} -sampling-factor 4:2:0", "its default: optimised Huffman tables")},
        "webp": {EQUAL: ("-quality {q}", "libwebp method 4, its default")},
        "avif": {EQUAL: ("-quality {q}", "libheif's default aom speed: ImageMagick 6 has no speed setting")},
        "png": {EQUAL: ("-quality 65", "zlib 6, filter 5: adaptive"),
                DEFAULT: ("", "its default quality 75: zlib 7, adaptive filter")},
    }

    def __init__(self, role, hinted=False):
        self.role, self.hinted = role, hinted
        self.name = ("mogrify+size-hint" if hinted else "mogrify") + ("" if role == EQUAL else f" {role}")

    @classmethod
    def rows(cls, job):
        rows = [cls(role) for role in cls.FORMS[job.format]]
        if job.input == "jpeg":
            rows.append(cls(EQUAL, hinted=True))
        return rows

    def arguments(self, job, size):
        hint = []
        if self.hinted:
            width, height = fitted(6000, 4000, size)
            hint = ["-define", f"jpeg:size={width}x{height}"]
        quality = self.FORMS[job.format][self.role][0].format(q=job.peer_quality)
        return hint + ["-filter Lanczos", f"-resize {size}x{size}"] + ([quality] if quality else []) + [
            f"-format {job.format if job.format != 'jpeg' else 'jpg'}"]

    def settings(self, job):
        meaning = self.FORMS[job.format][self.role][1]
        return (f"{imagemagick_version()}, {CORES} processes x MAGICK_THREAD_LIMIT=1, files split evenly, "
                + " ".join(self.arguments(job, job.sizes[0])) + f" ({meaning}), one pass per size")

    def env(self):
        return dict(os.environ, MAGICK_THREAD_LIMIT="1", OMP_NUM_THREADS="1")

    def command(self, work, job, files):
        script = []
        for part in chunks(files, CORES):
            passes = [f"mogrify -path '{self.output_dir(work, job, size)}' " + " ".join(self.arguments(job, size)) + " "
                      + " ".join(f"'{f}'" for f in part) for size in job.sizes]
            script.append("(" + " && ".join(passes) + ") &")
        script.append("wait")
        return ["bash", "-c", wait_all(script)], None


class JpegFloor(Tool):
    """libjpeg-turbo alone: decoding at Tosvik's reduced scale, encoding without resizing."""

    name = "floor djpeg|cjpeg"
    role = EXTRA
    own_size = True

    def scale(self, job):
        return jpeg_scale_eighths(6000, 4000, max(job.sizes))

    def settings(self, job):
        encodes = f"cjpeg -quality {job.quality} -sample 2x2 per size from one decode"
        return f"djpeg -scale {self.scale(job)}/8 | {encodes}, one pipeline per file, {CORES} at a time (not resized: quality at its own size)"

    def expected(self, work, job, files, sizes_of):
        eighths = self.scale(job)
        expected = {}
        for size in job.sizes:
            for f in files:
                width, height = sizes_of[f]
                expected[self.output_dir(work, job, size) / (f.stem + ".jpg")] = (
                    (width * eighths + 7) // 8, (height * eighths + 7) // 8)
        return expected

    def command(self, work, job, files):
        # One decode per file into memory, then one encode per size, as Tosvik decodes once.
        encodes = "".join(f'cjpeg -quality {job.quality} -sample 2x2 "$ppm" > "{self.output_dir(work, job, s)}/$stem.jpg" || exit 1\n'
                          for s in job.sizes)
        script = work / f"floor-{job.name}.sh"
        script.write_text('ppm=/dev/shm/floor-$$.ppm\nstem=$(basename "$1" .jpg)\n'
                          f'djpeg -scale {self.scale(job)}/8 "$1" > "$ppm" || exit 1\n{encodes}rm -f "$ppm"\n')
        return ["bash", "-c", f'printf "%s\\0" "$@" | xargs -0 -P {CORES} -n 1 bash {script}', "floor"] + [
            str(f) for f in files], None


def rows_of(job):
    rows = [Tosvik()]
    if job.format == "avif":
        rows.append(Tosvik(job.peer_quality))
    rows += VipsThumbnail.rows(job) + Sharp.rows(job) + Mogrify.rows(job)
    if job.input == "jpeg" and job.format == "jpeg":
        rows.append(JpegFloor())
    return rows


def wait_all(script):
    """A shell script that starts the given background lines and fails when any of them failed."""
    body = []
    for line in script[:-1]:
        body.append(line + " pids+=($!)")
    body.append('status=0; for p in "${pids[@]}"; do wait "$p" || status=1; done; exit $status')
    return "\n".join(body)


_versions = {}


def sharp_version():
    if "sharp" not in _versions:
        lock = json.loads((REPO / "bench/sharp/package-lock.json").read_text())
        _versions["sharp"] = lock["packages"]["node_modules/sharp"]["version"]
    return _versions["sharp"]


def vips_version():
    if "vips" not in _versions:
        _versions["vips"] = subprocess.run(["vips", "--version"], capture_output=True, text=True).stdout.strip().removeprefix("vips-")
    return _versions["vips"]


def imagemagick_version():
    if "magick" not in _versions:
        first = subprocess.run(["mogrify", "-version"], capture_output=True, text=True).stdout.splitlines()[0]
        _versions["magick"] = " ".join(first.split()[1:3])
    return _versions["magick"]


# ---------------------------------------------------------------- what an output file shows

# The bit counts of the example Huffman tables of the JPEG standard, which an encoder that
# does not optimise its tables writes.
STANDARD_HUFFMAN_BITS = {
    bytes([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]),
    bytes([0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0]),
    bytes([0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D]),
    bytes([0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77]),
}
PNG_FILTERS = ["none", "sub", "up", "average", "paeth"]


class FileFacts(Exception):
    """An output file whose structure cannot be read."""


def need(data, end):
    if end > len(data):
        raise FileFacts("truncated")


def subsampling_name(x, y):
    return {(1, 1): "4:4:4", (2, 1): "4:2:2", (2, 2): "4:2:0"}.get((x, y), f"{x}x{y}")


def jpeg_facts(data):
    """Coding, chroma subsampling and Huffman tables of a JPEG, from its segments up to the scan."""
    position, coding, sampling, huffman = 2, None, None, []
    while position + 4 <= len(data):
        if data[position] != 0xFF:
            raise FileFacts("bad marker")
        marker = data[position + 1]
        length = struct.unpack_from(">H", data, position + 2)[0]
        body = position + 4
        need(data, position + 2 + length)
        if marker in (0xC0, 0xC1, 0xC2):
            coding = {0xC0: "baseline", 0xC1: "extended", 0xC2: "progressive"}[marker]
            count = data[body + 5]
            need(data, body + 6 + 3 * count)
            factors = [(data[body + 7 + 3 * i] >> 4, data[body + 7 + 3 * i] & 15) for i in range(count)]
            sampling = "grey" if count == 1 else subsampling_name(factors[0][0] // factors[1][0], factors[0][1] // factors[1][1])
        elif marker == 0xC4:
            table = body
            while table < position + 2 + length:
                need(data, table + 17)
                bits = bytes(data[table + 1 : table + 17])
                huffman.append(bits in STANDARD_HUFFMAN_BITS)
                table += 17 + sum(bits)
        elif marker == 0xDA:
            break
        position += 2 + length
    if coding is None or not huffman:
        raise FileFacts("no frame or Huffman table")
    tables = "standard Huffman tables" if all(huffman) else "optimised Huffman tables"
    return f"{coding} {sampling}, {tables}"


def png_chunks(data):
    position = 8
    while position + 8 <= len(data):
        length, kind = struct.unpack_from(">I4s", data, position)
        need(data, position + 12 + length)
        yield kind, data[position + 8 : position + 8 + length]
        position += 12 + length


def png_facts(data):
    """Bit depth, colour type and the row filters that the picture's rows use."""
    header, compressed = None, bytearray()
    for kind, body in png_chunks(data):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
    if header is None or header[6] != 0:
        raise FileFacts("no IHDR, or interlaced")
    width, height, depth, colour = header[:4]
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    stride = 1 + (width * channels * depth + 7) // 8
    pixels = zlib.decompress(bytes(compressed))
    need(pixels, stride * height)
    used = sorted({pixels[row * stride] for row in range(height)})
    names = {0: "grey", 2: "RGB", 3: "palette", 4: "grey+alpha", 6: "RGBA"}
    if len(used) > 1:
        filters = "adaptive row filters"
    else:
        filters = "no row filter" if used == [0] else f"row filter {PNG_FILTERS[used[0]]} on every row"
    return f"{depth}-bit {names[colour]}, {filters}"


def avif_facts(data):
    """Bit depth and chroma subsampling from the AV1 configuration box."""
    at = data.find(b"av1C")
    if at < 0:
        raise FileFacts("no av1C box")
    need(data, at + 7)
    flags = data[at + 6]
    depth = 12 if flags & 0x20 else 10 if flags & 0x40 else 8
    if flags & 0x10:
        return f"AV1 {depth}-bit monochrome"
    return f"AV1 {depth}-bit {subsampling_name(2 if flags & 0x08 else 1, 2 if flags & 0x04 else 1)}"


def webp_facts(data):
    if data[:4] != b"RIFF" or data[8:12] != b"WEBP":
        raise FileFacts("not a RIFF WebP")
    if data.find(b"VP8L", 12) >= 0:
        return "lossless VP8L"
    if data.find(b"VP8 ", 12) >= 0:
        return "lossy VP8 4:2:0"
    raise FileFacts("no VP8 chunk")


FACTS = {"jpeg": jpeg_facts, "png": png_facts, "avif": avif_facts, "webp": webp_facts}


def output_facts(job, paths):
    """What the given outputs show, joined when they differ; raises FileFacts."""
    seen = []
    for path in paths:
        fact = FACTS[job.format](path.read_bytes())
        if fact not in seen:
            seen.append(fact)
    return " / ".join(seen)


# ---------------------------------------------------------------- picture quality


def decode_pixels(path):
    """The RGB pixels of an image file as float32 in 0..255, decoded by vips."""
    header = subprocess.run(["vipsheader", "-a", str(path)], capture_output=True, text=True)
    if header.returncode != 0:
        raise ValueError(f"{path.name}: unreadable")
    fields = dict(line.split(": ", 1) for line in header.stdout.splitlines() if ": " in line)
    if not {"width", "height", "bands", "format"} <= fields.keys():
        raise ValueError(f"{path.name}: no pixel header")
    with tempfile.NamedTemporaryFile(dir="/dev/shm", suffix=".raw") as raw:
        subprocess.run(["vips", "rawsave", str(path), raw.name], check=True, capture_output=True)
        data = Path(raw.name).read_bytes()
    sample = {"0": np.uint8, "uchar": np.uint8, "2": np.uint16, "ushort": np.uint16}.get(fields["format"])
    if sample is None:
        raise ValueError(f"{path.name}: sample format {fields['format']}")
    width, height, bands = int(fields["width"]), int(fields["height"]), int(fields["bands"])
    pixels = np.frombuffer(data, dtype=sample)
    if pixels.size != width * height * bands or bands < 3:
        raise ValueError(f"{path.name}: {pixels.size} samples for {width}x{height}x{bands}")
    pixels = pixels.reshape(height, width, bands)[:, :, :3].astype(np.float32)
    return pixels * (255.0 / 65535.0) if sample == np.uint16 else pixels


def lanczos3_matrix(source, target):
    """The sparse matrix that resamples `source` samples to `target` with Lanczos3, its
    support widened by the reduction factor, edges clamped."""
    scale = source / target
    stretch = max(scale, 1.0)
    reach = int(np.ceil(3 * stretch)) + 1
    rows, columns, weights = [], [], []
    for out in range(target):
        centre = (out + 0.5) * scale
        first = int(np.floor(centre)) - reach
        taps = np.arange(first, first + 2 * reach + 1)
        x = (taps + 0.5 - centre) / stretch
        w = np.where(np.abs(x) < 3, np.sinc(x) * np.sinc(x / 3), 0.0)
        w /= w.sum()
        rows += [out] * len(taps)
        columns += list(np.clip(taps, 0, source - 1))
        weights += list(w)
    return scipy.sparse.csr_matrix((weights, (rows, columns)), shape=(target, source), dtype=np.float32)


def lanczos3_resize(pixels, width, height):
    source_height, source_width, bands = pixels.shape
    vertical = lanczos3_matrix(source_height, height) @ pixels.reshape(source_height, -1)
    across = vertical.reshape(height, source_width, bands).transpose(1, 0, 2).reshape(source_width, -1)
    horizontal = lanczos3_matrix(source_width, width) @ across
    return np.clip(horizontal.reshape(width, height, bands).transpose(1, 0, 2), 0, 255)


def luma(pixels):
    return pixels @ np.array([0.299, 0.587, 0.114], dtype=np.float32)


class References:
    """Float Lanczos3 references of the sources, made once per source and output size."""

    def __init__(self):
        self.kept = {}

    def luma(self, source, width, height):
        key = (source, width, height)
        if key not in self.kept:
            self.kept[key] = luma(lanczos3_resize(decode_pixels(source), width, height)).astype(np.float64)
        return self.kept[key]


def picture_quality(references, pairs):
    """Mean and minimum SSIM and luma PSNR of (output, source) pairs; raises ValueError when
    an output cannot be decoded."""
    ssims, psnrs = [], []
    for output, source in pairs:
        got = luma(decode_pixels(output)).astype(np.float64)
        want = references.luma(source, got.shape[1], got.shape[0])
        ssims.append(structural_similarity(got, want, data_range=255.0))
        mse = float(np.mean((got - want) ** 2))
        psnrs.append(10 * np.log10(255.0**2 / mse) if mse > 0 else float("inf"))
    if not ssims:
        raise ValueError("no outputs to compare")
    return {"ssim": statistics.fmean(ssims), "ssim_min": min(ssims), "psnr": statistics.fmean(psnrs),
            "psnr_min": min(psnrs), "compared": len(ssims)}


# ---------------------------------------------------------------- checking outputs


def header_sizes(paths):
    """Width, height and loader of each file, read with one vipsheader call per batch."""
    sizes = {}
    paths = list(paths)
    for start in range(0, len(paths), 200):
        batch = paths[start : start + 200]
        result = subprocess.run(["vipsheader"] + [str(p) for p in batch], capture_output=True, text=True)
        for line in result.stdout.splitlines():
            name, _, rest = line.rpartition(": ")
            fields = rest.split(", ")
            width, height = fields[0].split()[0].split("x")
            sizes[Path(name)] = (int(width), int(height), fields[-1])
    return sizes


def check_outputs(tool, job, expected):
    """Refuses the row unless every expected file exists and has the expected size and format."""
    found = header_sizes(p for p in expected if p.exists())
    for path, (width, height) in expected.items():
        if path not in found:
            return f"{path.name}: missing or unreadable"
        got_w, got_h, loader = found[path]
        if loader != LOADER[job.format]:
            return f"{path.name}: {loader}, not {LOADER[job.format]}"
        # Peers round the short side their own way; the long side must be exact.
        if max(got_w, got_h) != max(width, height) or abs(got_w - width) > 1 or abs(got_h - height) > 1:
            return f"{path.name}: {got_w}x{got_h}, expected {width}x{height}"
    return None


def pixel_hashes(paths):
    """SHA-256 of the decoded pixels of each file (vips rawsave, several processes at once)."""
    with tempfile.TemporaryDirectory(dir="/dev/shm") as scratch:
        raws = {p: Path(scratch) / f"{i}.raw" for i, p in enumerate(sorted(paths))}
        script = "".join(f"{p}\0{raw}\0" for p, raw in raws.items())
        subprocess.run(["xargs", "-0", "-P", str(CORES), "-n", "2", "vips", "rawsave"],
                       input=script.encode(), check=True)
        return {p: hashlib.sha256(raw.read_bytes()).hexdigest() for p, raw in raws.items()}


def check_reference(tool, job, expected):
    hashes = {f"{p.parent.name}/{p.name}": h for p, h in pixel_hashes(expected).items()}
    reference = CORPUS / tool.reference_name(job)
    if os.environ.get("TOSVIK_BENCH_NEW_REFERENCE") == "1" or not reference.exists():
        reference.write_text(json.dumps(hashes, indent=1, sort_keys=True))
        return None, f"reference written: {reference}"
    kept = json.loads(reference.read_text())
    changed = sorted(k for k in kept.keys() | hashes.keys() if kept.get(k) != hashes.get(k))
    if changed:
        return f"{len(changed)} outputs differ from the reference ({changed[0]}, ...)", None
    return None, f"identical to the reference ({len(hashes)} outputs)"


# ---------------------------------------------------------------- running and reporting


def corpus_files():
    subprocess.run([str(REPO / "bench/make_corpus.sh")], check=True)
    jpegs = sorted((CORPUS / "jpeg").glob("*.jpg"))
    pngs = sorted((CORPUS / "png").glob("*.png"))
    if len(jpegs) < 48 or len(pngs) < 24:
        fail(f"the corpus in {CORPUS} is incomplete; remove it and run again")
    return jpegs, pngs


def prepare_sharp():
    folder = REPO / "bench/sharp"
    if not (folder / "node_modules/sharp/package.json").exists():
        subprocess.run(["npm", "ci", "--no-audit", "--no-fund"], cwd=folder, check=True)


def judge_outputs(tool, job, expected, sources, references):
    """What the compared outputs show and their picture quality; a refusal text on failure."""
    compared = [(path, sources[path.stem]) for path in sorted(expected) if path.stem in sources]
    try:
        facts = output_facts(job, [path for path, _ in compared])
        quality = picture_quality(references, compared)
    except (FileFacts, ValueError, OSError, zlib.error, subprocess.CalledProcessError) as error:
        return None, None, f"quality not computed: {error}"
    return facts, quality, None


def run_row(tool, job, work, files, sizes_of, sources, references):
    expected = tool.expected(work, job, files, sizes_of)
    samples, note = [], ""
    for _ in range(RUNS):
        for size in job.sizes:
            shutil.rmtree(tool.output_dir(work, job, size), ignore_errors=True)
        tool.prepare(work, job)
        command, stdin_bytes = tool.command(work, job, files)
        try:
            wall, cpu, peak, stdout = measure(command, env=tool.env(), stdin_bytes=stdin_bytes)
            if isinstance(tool, Tosvik):
                Tosvik.check_answer(stdout)
        except RuntimeError as error:
            return {"refused": str(error)}
        problem = check_outputs(tool, job, expected)
        if problem:
            return {"refused": problem}
        samples.append((wall, cpu, peak))
    facts, quality, problem = judge_outputs(tool, job, expected, sources, references)
    if problem:
        return {"refused": problem}
    if isinstance(tool, Tosvik):
        problem, note = check_reference(tool, job, expected)
        if problem:
            return {"refused": problem}
    walls = [s[0] for s in samples]
    return {
        "files": len(files),
        "wall": statistics.median(walls),
        "wall_min": min(walls),
        "wall_max": max(walls),
        "cpu": statistics.median(s[1] for s in samples),
        "peak": max(s[2] for s in samples),
        "bytes_per_file": sum(p.stat().st_size for p in expected) / len(expected),
        "facts": facts,
        "quality": quality,
        "note": note,
    }


def main():
    if not DRIVER.exists():
        fail(f"{DRIVER} is missing: build the release tree first (make bench does)")
    for program in ("vipsthumbnail", "vipsheader", "vips", "mogrify", "djpeg", "cjpeg", "node", "npm"):
        if not shutil.which(program):
            fail(f"{program} is missing (scripts/setup installs it)")
    jpegs, pngs = corpus_files()
    prepare_sharp()
    wanted = set(filter(None, os.environ.get("TOSVIK_BENCH_JOBS", "").split(",")))
    jobs = [j for j in JOBS if not wanted or j.name in wanted]

    # A scratch folder of this run's own, so that a second run beside it cannot remove its files.
    work = Path(tempfile.mkdtemp(prefix="work-", dir=CORPUS))
    (work / "in").mkdir()
    # The tools all read the same files through links in one folder, so Tosvik's output folders
    # land in the scratch area and not in the corpus.
    links = {}
    for source in jpegs + pngs:
        link = work / "in" / source.name
        link.symlink_to(source)
        links[source] = link
        with open(source, "rb") as f:
            while f.read(1 << 24):
                pass
    sizes_of = {links[p]: s[:2] for p, s in header_sizes(jpegs + pngs).items()}

    references = References()
    print(f"machine: {CORES} cores, load before: {os.getloadavg()[0]:.1f}; {RUNS} runs per row; corpus {CORPUS}")
    print(f"quality: the first {QUALITY_FILES} sources of each job against a float Lanczos3 reference of the "
          f"full-size decode, luma (BT.601) SSIM and PSNR; marked '<' when the mean SSIM is more than "
          f"{SSIM_MARGIN} below the job's best")
    results = {}
    for job in jobs:
        files = [links[p] for p in (jpegs if job.input == "jpeg" else pngs)]
        if job.format == "avif":
            files = files[:AVIF_SUBSET]
        if FILE_LIMIT:
            files = files[:FILE_LIMIT]
        sources = {f.stem: f for f in files[:QUALITY_FILES]}
        rows = rows_of(job)
        print(f"\n== {job.name}: {len(files)} {job.input.upper()} files -> {job.format.upper()} {'+'.join(map(str, job.sizes))}"
              f"  (load {os.getloadavg()[0]:.1f})")
        for tool in rows:
            print(f"  {tool.name:22} [{tool.role}] {tool.settings(job)}", flush=True)
            row = results[(job.name, tool.name)] = run_row(tool, job, work, files, sizes_of, sources, references)
            if row.get("facts"):
                print(f"  {'':22} output: {row['facts']}")
            if row.get("note"):
                print(f"  {'':22} {row['note']}")
        print_table(job, rows, results)
    print_targets(jobs, results)
    print(f"\nload after: {os.getloadavg()[0]:.1f}")
    shutil.rmtree(work, ignore_errors=True)


def best_ssim(job, rows, results):
    scores = [results[(job.name, t.name)]["quality"]["ssim"] for t in rows
              if not t.own_size and "quality" in results[(job.name, t.name)]]
    return max(scores) if scores else None


def print_table(job, rows, results):
    ours = results.get((job.name, "tosvik"), {})
    best = best_ssim(job, rows, results)
    print(f"\n  {'row':22} {'files/s':>8} {'wall s (min-max)':>20} {'CPU s':>7} {'peak MB':>8} {'KB/file':>8}"
          f" {'SSIM mean/min':>14}   {'PSNR dB mean/min':>16} {'tosvik speed x':>15} {'tosvik mem x':>13}")
    for tool in rows:
        row = results[(job.name, tool.name)]
        if "refused" in row:
            print(f"  {tool.name:22} REFUSED: {row['refused']}")
            continue
        speed = mem = ""
        if "wall" in ours and tool.name != "tosvik":
            speed = f"{row['wall'] / ours['wall']:.2f}"
            mem = f"{ours['peak'] / row['peak']:.2f}"
        quality = row["quality"]
        mark = "(own size)" if tool.own_size else "<" if best is not None and quality["ssim"] < best - SSIM_MARGIN else ""
        print(f"  {tool.name:22} {row['files'] / row['wall']:8.1f} {row['wall']:8.2f} ({row['wall_min']:.2f}-{row['wall_max']:.2f})"
              f" {row['cpu']:7.1f} {row['peak'] / 1e6:8.0f} {row['bytes_per_file'] / 1e3:8.0f}"
              f" {quality['ssim']:6.4f}/{quality['ssim_min']:6.4f} {mark:2} {quality['psnr']:7.2f}/{quality['psnr_min']:6.2f}"
              f" {speed:>15} {mem:>13}")
    compared = {results[(job.name, t.name)]["quality"]["compared"] for t in rows if "quality" in results[(job.name, t.name)]}
    if compared:
        print(f"  quality over {'/'.join(map(str, sorted(compared)))} outputs per row")


def print_targets(jobs, results):
    print(f"\n== targets (tosvik against the faster equal-work peer row, at mean SSIM within {SSIM_MARGIN} of it)")
    for job in jobs:
        rows = rows_of(job)
        ours = results.get((job.name, "tosvik"), {})
        peers = [(t.name, results[(job.name, t.name)]) for t in rows
                 if t.role == EQUAL and not isinstance(t, Tosvik) and "wall" in results.get((job.name, t.name), {})]
        if "wall" not in ours or not peers:
            continue
        name, peer = min(peers, key=lambda p: p[1]["wall"] / p[1]["files"])
        ratio = peer["wall"] / ours["wall"]
        equal_quality = ours["quality"]["ssim"] >= peer["quality"]["ssim"] - SSIM_MARGIN
        verdict = "met" if ratio >= job.goal and equal_quality else "NOT met"
        print(f"  {job.name:15} {ratio:.2f}x {name} (goal {job.goal}x), SSIM {ours['quality']['ssim']:.4f} against "
              f"{peer['quality']['ssim']:.4f}{'' if equal_quality else ' (worse picture)'}: {verdict}")
        for name, peer in peers:
            verdict = "met" if ours["peak"] < peer["peak"] else "NOT met"
            print(f"  {'':15} peak {ours['peak'] / 1e6:.0f} MB against {name}'s {peer['peak'] / 1e6:.0f} MB: {verdict}")
    one, two = results.get(("jpeg-1920", "tosvik"), {}), results.get(("jpeg-1920+800", "tosvik"), {})
    if "wall" in one and "wall" in two:
        print(f"  tosvik two sizes at once {two['wall']:.2f} s against its one-size job {one['wall']:.2f} s "
              f"(x{two['wall'] / one['wall']:.2f}); in the two-size job vipsthumbnail and mogrify run one pass per size, "
              "sharp decodes once")


if __name__ == "__main__":
    main()
