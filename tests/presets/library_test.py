#!/usr/bin/env python3
"""The preset library: every preset in presets/ is kept as the JSON that
`kv2wav preset show` prints of the file the build made from it, says what it
is, loads, renders at a sane level (no clipping, -30 to -8 LUFS integrated, no
DC offset beyond -40 dBFS, audible within its first second), renders unlike
every other, and renders as presets/renders.txt records, so that a change of
the engine or of a preset shows.

    library_test.py TOOL SOURCE BUILT [--write]

--write records the renders of the presets as they are now in
SOURCE/renders.txt, after the other checks have passed."""

import json
import math
import os
import subprocess
import sys
from pathlib import Path

CATEGORIES = {"bass", "lead", "pad", "keys", "percussion", "effects", "sequences"}
FEWEST = 48
LOUDNESS = (-30.0, -8.0)
DC_LIMIT = 10 ** (-40 / 20)
AUDIBLE = 10 ** (-40 / 20)  # peak within the first second
RATE = 44100


def run(tool, *args, env=None):
    done = subprocess.run([tool, *args], capture_output=True, env=env)
    if done.returncode != 0:
        raise AssertionError(f"kv2wav {' '.join(args)}: {done.stderr.decode()}")
    return done.stdout


def first_second_peak(tool, preset):
    raw = run(tool, "render", preset, "-o", "-", "--format", "raw", "--quiet")[: RATE * 4]
    peak = 0
    for i in range(0, len(raw) - 1, 2):
        peak = max(peak, abs(int.from_bytes(raw[i:i + 2], "little", signed=True)))
    return peak / 32768


def main():
    tool, source, built = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
    write = "--write" in sys.argv[4:]
    faults = []
    presets = sorted(source.glob("*/*.json"))
    names = [f"{p.parent.name}/{p.stem}" for p in presets]
    if len(presets) < FEWEST:
        faults.append(f"{len(presets)} presets; the library has at least {FEWEST}")
    for category in sorted(CATEGORIES - {p.parent.name for p in presets}):
        faults.append(f"no preset in the category {category}")

    measured = {}
    for name, json_path in zip(names, presets):
        category = json_path.parent.name
        syn = built / f"{name}.syn"
        if category not in CATEGORIES:
            faults.append(f"{name}: {category} is none of the categories {sorted(CATEGORIES)}")
        if not syn.is_file():
            faults.append(f"{name}: the build made no {syn}")
            continue
        shown = run(tool, "preset", "show", str(syn))
        if shown != json_path.read_bytes():
            faults.append(f"{name}: {json_path} is not what `kv2wav preset show` prints of it")
        comment = json.loads(shown)["comment"]
        lines = comment.split("\n") if isinstance(comment, str) else [""]
        tags = [t.strip() for line in lines[1:] if line.startswith("tags:")
                for t in line[5:].split(",") if t.strip()]
        if not lines[0].strip() or len(tags) < 2:
            faults.append(f"{name}: the comment needs what it is on its first line and a "
                          f"'tags: a, b' line: {comment!r}")
        m = json.loads(run(tool, "measure", "--json", str(syn)))
        measured[name] = m
        if m["clippedSamples"]:
            faults.append(f"{name}: {m['clippedSamples']} samples at full scale")
        lufs = m["loudnessLufs"]
        if not LOUDNESS[0] <= lufs <= LOUDNESS[1]:
            faults.append(f"{name}: {lufs} LUFS integrated, outside {LOUDNESS[0]} to {LOUDNESS[1]}")
        for channel, dc in enumerate(m["dcOffset"]):
            if abs(dc) >= DC_LIMIT:
                dbfs = 20 * math.log10(abs(dc))
                faults.append(f"{name}: DC offset {dc} ({dbfs:.1f} dBFS) on channel {channel}")
        first = m["firstSoundFrame"]
        peak = first_second_peak(tool, str(syn))
        if first is None or first >= RATE or peak < AUDIBLE:
            faults.append(f"{name}: not audible within its first second (sound from frame "
                          f"{first}, peak {20 * math.log10(max(peak, 1e-9)):.1f} dBFS there)")

    by_hash = {}
    for name, m in measured.items():
        by_hash.setdefault(m["pcmSha256"], []).append(name)
    for same in by_hash.values():
        if len(same) > 1:
            faults.append(f"the same render: {', '.join(same)}")

    listed = json.loads(run(tool, "presets", "--json", env={**os.environ, "KV2WAV_PRESETS": str(built)}))
    if [p["name"] for p in listed] != names:
        faults.append("kv2wav presets lists " + ", ".join(p["name"] for p in listed) +
                      "; the library holds " + ", ".join(names))

    table = source / "renders.txt"
    rows = [f"{name} {m['frames']} {m['pcmSha256']}" for name, m in measured.items()]
    if write:
        if faults:
            print("\n".join(faults + ["nothing recorded"]))
            return 1
        table.write_text("# preset, frames, SHA-256 of the 16-bit render; library_test.py --write\n"
                         + "\n".join(rows) + "\n")
        print(f"wrote {table}")
    else:
        recorded = [line for line in table.read_text().splitlines()
                    if line and not line.startswith("#")] if table.is_file() else []
        if recorded != rows:
            old = set(recorded)
            new = set(rows)
            for row in sorted(old - new):
                faults.append(f"recorded, not rendered now: {row}")
            for row in sorted(new - old):
                faults.append(f"rendered now, not recorded: {row}")
            faults.append(f"the renders differ from {table}: a change of the engine moves them; "
                          "a preset changed on purpose is recorded again with --write")

    for fault in faults:
        print(fault)
    lo = min((m["loudnessLufs"] for m in measured.values()), default=0)
    hi = max((m["loudnessLufs"] for m in measured.values()), default=0)
    print(f"{len(measured)} library presets, {lo} to {hi} LUFS; {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
