"""Fixtures: the release build's tool and example presets, and the golden
cases written as preset files (KV2WAV_BUILD, KV2WAV_GOLDEN; build.sh sets
both)."""

import hashlib
import os
import struct
import subprocess
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("KV2WAV_BUILD", ROOT / "build" / "release"))
TOOL = BUILD / "cli" / "kv2wav"
EXAMPLES = sorted((BUILD / "examples").glob("*.syn"))


def golden_cases(folder):
    cases = []
    for line in (Path(folder) / "golden.txt").read_text().splitlines():
        name, key, tempo, bars, sha = line.split()
        cases.append((name, Path(folder) / f"{name}.syn", int(key), int(tempo), int(bars), sha))
    return cases


@pytest.fixture(scope="session")
def golden(tmp_path_factory):
    folder = os.environ.get("KV2WAV_GOLDEN")
    if not folder:
        folder = tmp_path_factory.mktemp("golden")
        subprocess.run([str(BUILD / "tests" / "render" / "write_golden"), str(folder)], check=True)
    return golden_cases(folder)


@pytest.fixture(scope="session")
def examples():
    assert EXAMPLES, f"no example presets in {BUILD / 'examples'}: build the project first"
    return EXAMPLES


def tool(*args, check=True):
    """Runs the kv2wav tool; (exit status, stdout bytes, stderr text)."""
    done = subprocess.run([str(TOOL), *map(str, args)], capture_output=True)
    if check and done.returncode != 0:
        raise AssertionError(done.stderr.decode())
    return done.returncode, done.stdout, done.stderr.decode()


def tool_raw(preset, *options):
    """The tool's render of a preset as int16 frames."""
    _, out, _ = tool("render", preset, "-o", "-", "--format", "raw", "--quiet", *options)
    return np.frombuffer(out, dtype="<i2").reshape(-1, 2)


def render_hash(result):
    """The golden hash: frames as little-endian bytes, then flags,
    sampleCount, key, tempo and sequenceBars as little-endian 32-bit words."""
    sha = hashlib.sha256(np.ascontiguousarray(result.audio, dtype="<i2").tobytes())
    words = (result.flags, 2 * result.frames, result.key, result.tempo, result.sequence_bars)
    sha.update(struct.pack("<5I", *(w & 0xFFFFFFFF for w in words)))
    return sha.hexdigest()
