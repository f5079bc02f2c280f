"""Batch throughput of the Python package beside the tool's, and the binding's
overhead over the library's own render.

    build/venv/bin/python bench/python_batch.py [--count 1000] [--workers N]

Writes COUNT random presets with bench_presets (the ranges of
bench/preset_ranges.json) into a folder under /dev/shm, renders them with
kv2wav.render_many on N threads, then with `kv2wav render -j N --format raw`,
and reports presets per second and times real time, in all and per core.
Then renders one preset of about 4 s again and again on one renderer and
compares a Renderer.render (the preset loaded from memory, the render, the
samples copied into an array) with the library's render of it on a renderer
of its own: bench_render_file PRESET COUNT 1, less the process that renders
it once.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import kv2wav

ROOT = Path(__file__).resolve().parents[1]


def figures(label, seconds, presets, audio_seconds, workers):
    speed = audio_seconds / seconds
    print(f"{label:<28} {presets / seconds:9.1f} presets/s  {speed:9.0f}x real time  "
          f"{speed / workers:8.0f}x per core  ({seconds:.2f} s wall, {workers} threads)")


def process_seconds(command, runs=5):
    """The shortest wall time of a few runs of a command."""
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--profile", default="mixed")
    parser.add_argument("--build", default=str(ROOT / "build" / "release"))
    parser.add_argument("--repeats", type=int, default=30)
    parser.add_argument("--preset", help="the preset for the overhead (default: the random "
                        "preset nearest to 4 s)")
    args = parser.parse_args()
    build = Path(args.build)

    shm = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=shm) as folder:
        subprocess.run([str(build / "bench" / "bench_presets"), folder, str(args.count),
                        str(args.seed), args.profile], check=True, stdout=subprocess.DEVNULL)
        paths = sorted(Path(folder).glob("random_*.syn"))
        presets = [kv2wav.Preset.load(p) for p in paths]
        kv2wav.render_many(presets[:args.workers], workers=args.workers, progress=False)
        start = time.perf_counter()
        results = kv2wav.render_many(presets, workers=args.workers, progress=False)
        elapsed = time.perf_counter() - start
        audio = sum(r.seconds for r in results)
        print(f"{args.count} random presets (seed {args.seed}), {audio:.0f} s of audio, "
              f"{audio / args.count:.2f} s each")
        figures("kv2wav.render_many", elapsed, args.count, audio, args.workers)

        tool = build / "cli" / "kv2wav"
        if tool.exists():
            out = os.path.join(folder, "out") + "/"
            start = time.perf_counter()
            subprocess.run([str(tool), "render", *map(str, paths), "-o", out, "--format", "raw",
                            "-j", str(args.workers), "--quiet"], check=True)
            figures("kv2wav render -j N (tool)", time.perf_counter() - start, args.count, audio,
                    args.workers)

        # One preset of about 4 s: a Renderer.render against the library's own.
        if args.preset:
            preset = Path(args.preset)
        else:
            preset = min(zip(paths, results), key=lambda pr: abs(pr[1].seconds - 4.0))[0]
        image = preset.read_bytes()
        renderer = kv2wav.Renderer()
        walls = []
        for _ in range(args.repeats):
            start = time.perf_counter_ns()
            renderer.render(image)
            walls.append(time.perf_counter_ns() - start)
        wall = statistics.median(walls) / 1e9
        render_file = str(build / "bench" / "bench_render_file")
        many = process_seconds([render_file, str(preset), str(args.repeats + 1), "1"])
        once = process_seconds([render_file, str(preset), "1", "1"])
        lib = (many - once) / args.repeats
    seconds = kv2wav.render(image).seconds
    print(f"one {seconds:.2f} s preset: Renderer.render {wall * 1e3:.2f} ms (median of "
          f"{args.repeats}), the library's render {lib * 1e3:.2f} ms, overhead "
          f"{100 * (wall - lib) / lib:.1f} % (load from memory, copy and binding)")


if __name__ == "__main__":
    sys.exit(main())
