#!/usr/bin/python3
"""Whole-job benchmark: Tosvik's driver against vipsthumbnail, sharp, ImageMagick and a
libjpeg-turbo floor, on the same photos in one run.

Every row is a whole job over the corpus. Each tool runs in its fastest form on this machine
(the settings are printed). A row whose outputs are missing or of the wrong size is refused,
and Tosvik's outputs must match the decoded pixels of a reference run kept beside the corpus.

Environment: TOSVIK_BENCH_CORPUS (corpus folder), TOSVIK_BENCH_RUNS (runs per row, default 3),
TOSVIK_BENCH_DRIVER (the driver, default build/bench/tosvik-driver),
TOSVIK_BENCH_JOBS (comma-separated job names to run), TOSVIK_BENCH_NEW_REFERENCE=1 (replace
the reference hashes after a deliberate change of results).
"""

import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
CORPUS = Path(os.environ.get("TOSVIK_BENCH_CORPUS", Path.home() / ".cache/tosvik-bench"))
RUNS = int(os.environ.get("TOSVIK_BENCH_RUNS", "3"))
DRIVER = Path(os.environ.get("TOSVIK_BENCH_DRIVER", REPO / "build/bench/tosvik-driver"))
CORES = os.cpu_count() or 1
AVIF_SUBSET = 12
PAGE = os.sysconf("SC_PAGE_SIZE")

# name, input kind, output format, sizes, quality, extra Tosvik options
JOBS = [
    ("jpeg-1920", "jpeg", "jpeg", [1920], 85),
    ("webp-1920", "jpeg", "webp", [1920], 80),
    ("avif-1920", "jpeg", "avif", [1920], 60),
    ("png-1920", "png", "png", [1920], 0),
    ("jpeg-1920+800", "jpeg", "jpeg", [1920, 800], 85),
]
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


class Tool:
    """One way of doing a job: `command` builds the process to run, `outputs` lists the
    files it must leave behind with their expected pixel sizes."""

    name = ""

    def supports(self, job):
        return True

    def settings(self, job):
        return ""

    def env(self):
        return dict(os.environ)

    def output_dir(self, work, job, size):
        return work / self.name / f"{job[0]}-{size}"

    def expected(self, work, job, files, sizes_of):
        expected = {}
        for size in job[3]:
            for f in files:
                width, height = sizes_of[f]
                expected[self.output_dir(work, job, size) / (f.stem + EXTENSION[job[2]])] = fitted(width, height, size)
        return expected

    def prepare(self, work, job):
        for size in job[3]:
            self.output_dir(work, job, size).mkdir(parents=True, exist_ok=True)


class Tosvik(Tool):
    name = "tosvik"

    def settings(self, job):
        quality = f"quality {job[4]}" if job[4] else "compression 6 (default preset: libdeflate level 4, adaptive row filter)"
        return (f"tosvik-driver, one resize_images call, {quality}, "
                f"lanczos3, metadata kept, baseline 4:2:0{', AVIF speed 10' if job[2] == 'avif' else ''}; "
                "worker count its own (min(cores, cap, files))")

    def output_dir(self, work, job, size):
        return work / "in" / f"{FOLDER_FORMAT[job[2]]}_{size}px"

    def prepare(self, work, job):
        for size in job[3]:
            shutil.rmtree(self.output_dir(work, job, size), ignore_errors=True)

    def command(self, work, job, files):
        request = {
            "files": [str(f) for f in files], "sizes": job[3], "output_format": job[2],
            "quality_mode": "quality", "quality": job[4] or 80, "target_kb": 0,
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
    name = "vipsthumbnail"

    def save_options(self, job):
        return {"jpeg": f"[Q={job[4]},optimize-coding=false,subsample-mode=on]", "webp": f"[Q={job[4]}]",
                "avif": f"[Q={job[4]},compression=av1,effort=0]", "png": "[compression=6]"}[job[2]]

    def settings(self, job):
        return f"{CORES} processes x VIPS_CONCURRENCY=1, files split evenly, -s N{self.save_options(job)}, one pass per size"

    def env(self):
        return dict(os.environ, VIPS_CONCURRENCY="1")

    def command(self, work, job, files):
        script = []
        for part in chunks(files, CORES):
            passes = [
                f"vipsthumbnail -s {size} -o '{self.output_dir(work, job, size)}/%s{EXTENSION[job[2]]}{self.save_options(job)}' "
                + " ".join(f"'{f}'" for f in part)
                for size in job[3]
            ]
            script.append("(" + " && ".join(passes) + ") &")
        script.append("wait")
        return ["bash", "-c", wait_all(script)], None


class Sharp(Tool):
    name = "sharp"

    def options(self, job):
        return {"jpeg": {"quality": job[4], "chromaSubsampling": "4:2:0", "progressive": False},
                "webp": {"quality": job[4]}, "avif": {"quality": job[4], "effort": 0},
                "png": {"compressionLevel": 6}}[job[2]]

    def settings(self, job):
        # sharp's PNG writer leaves adaptive filtering off unless asked: every row unfiltered.
        filtering = ", adaptiveFiltering off (its default)" if job[2] == "png" else ""
        return (f"sharp {sharp_version()}, {CORES} images at a time, UV_THREADPOOL_SIZE={CORES}, "
                f"sharp.concurrency(1), cache off, keepExif, {json.dumps(self.options(job))}{filtering}, one decode per file")

    def env(self):
        return dict(os.environ, UV_THREADPOOL_SIZE=str(CORES))

    def command(self, work, job, files):
        spec = {"files": [str(f) for f in files],
                "outputs": [{"dir": str(self.output_dir(work, job, s)), "size": s, "format": job[2],
                             "options": self.options(job)} for s in job[3]]}
        spec_path = work / f"sharp-{job[0]}.json"
        spec_path.write_text(json.dumps(spec))
        return ["node", str(REPO / "bench/sharp/resize.mjs"), str(CORES), str(spec_path)], None


class Mogrify(Tool):
    def __init__(self, hinted):
        self.hinted = hinted
        self.name = "mogrify+size-hint" if hinted else "mogrify"

    def supports(self, job):
        return not (self.hinted and job[1] != "jpeg")

    def arguments(self, job, size):
        hint = []
        if self.hinted:
            width, height = fitted(6000, 4000, size)
            hint = ["-define", f"jpeg:size={width}x{height}"]
        quality = {"jpeg": [f"-quality {job[4]}", "-sampling-factor 4:2:0"], "webp": [f"-quality {job[4]}"],
                   "avif": [f"-quality {job[4]}", "-define heic:speed=9"], "png": ["-quality 65"]}[job[2]]
        return hint + ["-filter Lanczos", f"-resize {size}x{size}"] + quality + [f"-format {job[2] if job[2] != 'jpeg' else 'jpg'}"]

    def settings(self, job):
        return (f"{CORES} processes x MAGICK_THREAD_LIMIT=1, files split evenly, "
                + " ".join(self.arguments(job, job[3][0])) + ", one pass per size")

    def env(self):
        return dict(os.environ, MAGICK_THREAD_LIMIT="1", OMP_NUM_THREADS="1")

    def command(self, work, job, files):
        script = []
        for part in chunks(files, CORES):
            passes = [f"mogrify -path '{self.output_dir(work, job, size)}' " + " ".join(self.arguments(job, size)) + " "
                      + " ".join(f"'{f}'" for f in part) for size in job[3]]
            script.append("(" + " && ".join(passes) + ") &")
        script.append("wait")
        return ["bash", "-c", wait_all(script)], None


class JpegFloor(Tool):
    """libjpeg-turbo alone: decoding at Tosvik's reduced scale, encoding without resizing."""

    name = "floor djpeg|cjpeg"

    def supports(self, job):
        return job[1] == "jpeg" and job[2] == "jpeg"

    def scale(self, job):
        return jpeg_scale_eighths(6000, 4000, max(job[3]))

    def settings(self, job):
        encodes = f"cjpeg -quality {job[4]} -sample 2x2 per size from one decode"
        return f"djpeg -scale {self.scale(job)}/8 | {encodes}, one pipeline per file, {CORES} at a time"

    def expected(self, work, job, files, sizes_of):
        eighths = self.scale(job)
        expected = {}
        for size in job[3]:
            for f in files:
                width, height = sizes_of[f]
                expected[self.output_dir(work, job, size) / (f.stem + ".jpg")] = (
                    (width * eighths + 7) // 8, (height * eighths + 7) // 8)
        return expected

    def command(self, work, job, files):
        # One decode per file into memory, then one encode per size, as Tosvik decodes once.
        encodes = "".join(f'cjpeg -quality {job[4]} -sample 2x2 "$ppm" > "{self.output_dir(work, job, s)}/$stem.jpg" || exit 1\n'
                          for s in job[3])
        script = work / f"floor-{job[0]}.sh"
        script.write_text('ppm=/dev/shm/floor-$$.ppm\nstem=$(basename "$1" .jpg)\n'
                          f'djpeg -scale {self.scale(job)}/8 "$1" > "$ppm" || exit 1\n{encodes}rm -f "$ppm"\n')
        return ["bash", "-c", f'printf "%s\\0" "$@" | xargs -0 -P {CORES} -n 1 bash {script}', "floor"] + [
            str(f) for f in files], None


def wait_all(script):
    """A shell script that starts the given background lines and fails when any of them failed."""
    body = []
    for line in script[:-1]:
        body.append(line + " pids+=($!)")
    body.append('status=0; for p in "${pids[@]}"; do wait "$p" || status=1; done; exit $status')
    return "\n".join(body)


_sharp_version = None


def sharp_version():
    global _sharp_version
    if _sharp_version is None:
        lock = json.loads((REPO / "bench/sharp/package-lock.json").read_text())
        _sharp_version = lock["packages"]["node_modules/sharp"]["version"]
    return _sharp_version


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
        if loader != LOADER[job[2]]:
            return f"{path.name}: {loader}, not {LOADER[job[2]]}"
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


def check_reference(job, expected):
    hashes = {f"{p.parent.name}/{p.name}": h for p, h in pixel_hashes(expected).items()}
    reference = CORPUS / f"reference-{job[0]}.json"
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


def run_row(tool, job, work, files, sizes_of):
    expected = tool.expected(work, job, files, sizes_of)
    samples, note = [], ""
    for _ in range(RUNS):
        for size in job[3]:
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
    output_bytes = sum(p.stat().st_size for p in expected)
    if isinstance(tool, Tosvik):
        problem, note = check_reference(job, expected)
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
        "output_bytes": output_bytes,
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
    jobs = [j for j in JOBS if not wanted or j[0] in wanted]

    work = CORPUS / "work"
    shutil.rmtree(work, ignore_errors=True)
    (work / "in").mkdir(parents=True)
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

    tools = [Tosvik(), VipsThumbnail(), Sharp(), Mogrify(False), Mogrify(True), JpegFloor()]
    print(f"machine: {CORES} cores, load before: {os.getloadavg()[0]:.1f}; {RUNS} runs per row; corpus {CORPUS}")
    results = {}
    for job in jobs:
        files = [links[p] for p in (jpegs if job[1] == "jpeg" else pngs)]
        if job[2] == "avif":
            files = files[:AVIF_SUBSET]
        print(f"\n== {job[0]}: {len(files)} {job[1].upper()} files -> {job[2].upper()} {'+'.join(map(str, job[3]))}"
              f"  (load {os.getloadavg()[0]:.1f})")
        for tool in tools:
            if not tool.supports(job):
                continue
            print(f"  {tool.name:18} {tool.settings(job)}", flush=True)
            results[(job[0], tool.name)] = run_row(tool, job, work, files, sizes_of)
            row = results[(job[0], tool.name)]
            if row.get("note"):
                print(f"  {'':18} {row['note']}")
        print_table(job, [t for t in tools if t.supports(job)], results)
    print_targets(jobs, results)
    print(f"\nload after: {os.getloadavg()[0]:.1f}")
    shutil.rmtree(work, ignore_errors=True)


def print_table(job, tools, results):
    ours = results.get((job[0], "tosvik"), {})
    print(f"\n  {'tool':18} {'files/s':>8} {'wall s (min-max)':>20} {'CPU s':>8} {'peak MB':>8} {'out MB':>8} {'tosvik speed x':>15} {'tosvik mem x':>13}")
    for tool in tools:
        row = results[(job[0], tool.name)]
        if "refused" in row:
            print(f"  {tool.name:18} REFUSED: {row['refused']}")
            continue
        speed = mem = ""
        if "wall" in ours and tool.name != "tosvik":
            speed = f"{row['wall'] / ours['wall']:.2f}"
            mem = f"{ours['peak'] / row['peak']:.2f}"
        print(f"  {tool.name:18} {row['files'] / row['wall']:8.1f} {row['wall']:8.2f} ({row['wall_min']:.2f}-{row['wall_max']:.2f})"
              f" {row['cpu']:8.1f} {row['peak'] / 1e6:8.0f} {row['output_bytes'] / 1e6:8.1f} {speed:>15} {mem:>13}")


def print_targets(jobs, results):
    def rate(job, tool):
        row = results.get((job, tool), {})
        return row["files"] / row["wall"] if "wall" in row else None

    print("\n== targets (tosvik files/s against the faster peer)")
    for job in jobs:
        ours = rate(job[0], "tosvik")
        peers = [r for r in (rate(job[0], "vipsthumbnail"), rate(job[0], "sharp")) if r]
        if ours is None or not peers:
            continue
        goal = 1.25 * rate(job[0], "sharp") if job[0] == "jpeg-1920" and rate(job[0], "sharp") else 1.2 * max(peers)
        verdict = "met" if ours >= goal else "NOT met"
        print(f"  {job[0]:15} {ours:6.1f} files/s, goal {goal:6.1f}: {verdict}")
        sharp_row, our_row = results.get((job[0], "sharp"), {}), results.get((job[0], "tosvik"), {})
        if "peak" in sharp_row and "peak" in our_row:
            verdict = "met" if our_row["peak"] < sharp_row["peak"] else "NOT met"
            print(f"  {'':15} peak {our_row['peak'] / 1e6:.0f} MB against sharp's {sharp_row['peak'] / 1e6:.0f} MB: {verdict}")
    one, two = results.get(("jpeg-1920", "tosvik"), {}), results.get(("jpeg-1920+800", "tosvik"), {})
    if "wall" in one and "wall" in two:
        verdict = "met" if two["wall"] < 2 * one["wall"] else "NOT met"
        print(f"  two sizes at once {two['wall']:.2f} s against two one-size jobs {2 * one['wall']:.2f} s: {verdict}")


if __name__ == "__main__":
    main()
