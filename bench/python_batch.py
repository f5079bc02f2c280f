"""Batch throughput of the Python package beside the tool's, and the binding's
overhead over the library's own render.

    build/venv/bin/python bench/python_batch.py [--count 1000] [--workers N]

Renders COUNT random presets (kv2wav.dataset.random_presets, the ranges of
bench/preset_ranges.json) with kv2wav.render_many on N threads, then the same
preset files with `kv2wav render -j N --format raw` into a folder under
/dev/shm, and reports presets per second and times real time, in all and
per core. Then renders one preset of about 4 s again and again and compares
the wall time of Renderer.render with the time the C++ render inside it
took (the preset loaded from memory, kvGenPreset, the samples copied out).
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
from kv2wav import _kv2wav, dataset

ROOT = Path(__file__).resolve().parents[1]


def figures(label, seconds, presets, audio_seconds, workers):
    speed = audio_seconds / seconds
    print(f"{label:<28} {presets / seconds:9.1f} presets/s  {speed:9.0f}x real time  "
          f"{speed / workers:8.0f}x per core  ({seconds:.2f} s wall, {workers} threads)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--profile", default=None)
    parser.add_argument("--tool", default=str(ROOT / "build" / "release" / "cli" / "kv2wav"))
    parser.add_argument("--repeats", type=int, default=30)
    parser.add_argument("--preset", help="the preset for the overhead (default: the random "
                        "preset nearest to 4 s)")
    args = parser.parse_args()

    presets = dataset.random_presets(args.count, args.seed, args.profile)
    kv2wav.render_many(presets[:args.workers], workers=args.workers, progress=False)  # warm up
    start = time.perf_counter()
    results = kv2wav.render_many(presets, workers=args.workers, progress=False)
    elapsed = time.perf_counter() - start
    audio = sum(r.seconds for r in results)
    print(f"{args.count} random presets (seed {args.seed}), {audio:.0f} s of audio, "
          f"{audio / args.count:.2f} s each")
    figures("kv2wav.render_many", elapsed, args.count, audio, args.workers)

    if os.path.exists(args.tool):
        shm = "/dev/shm" if os.path.isdir("/dev/shm") else None
        with tempfile.TemporaryDirectory(dir=shm) as folder:
            paths = []
            for i, preset in enumerate(presets):
                path = os.path.join(folder, f"{i:06d}.syn")
                preset.save(path)
                paths.append(path)
            out = os.path.join(folder, "out") + "/"
            start = time.perf_counter()
            subprocess.run([args.tool, "render", *paths, "-o", out, "--format", "raw",
                            "-j", str(args.workers), "--quiet"], check=True)
            figures("kv2wav render -j N (tool)", time.perf_counter() - start, args.count, audio,
                    args.workers)

    # One preset of about 4 s: wall time of the call against genPreset's own.
    if args.preset:
        image = kv2wav.Preset.load(args.preset).to_bytes()
    else:
        image = min(zip(presets, results), key=lambda pr: abs(pr[1].seconds - 4.0))[0].to_bytes()
    renderer, native = kv2wav.Renderer(), _kv2wav.Renderer()
    walls, renders = [], []
    for _ in range(args.repeats):
        start = time.perf_counter_ns()
        renderer.render(image)
        walls.append(time.perf_counter_ns() - start)
        *_, render_ns = native.render(image, -1, -1, 1, None)
        renders.append(render_ns)
    wall, lib = statistics.median(walls), statistics.median(renders)
    seconds = kv2wav.render(image).seconds
    print(f"one {seconds:.2f} s preset: Renderer.render {wall / 1e6:.2f} ms, the C++ render "
          f"(kv2wav.hpp, load and copy included) {lib / 1e6:.2f} ms, overhead "
          f"{100 * (wall - lib) / lib:.1f} % (medians of {args.repeats})")


if __name__ == "__main__":
    sys.exit(main())
