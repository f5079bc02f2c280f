import struct
import subprocess
import sys

import numpy as np
import pytest
import soundfile

import kv2wav
from conftest import tool_raw


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", data[16:24])


def run_module(*args, cwd):
    return subprocess.run([sys.executable, "-m", "kv2wav", *map(str, args)], cwd=cwd,
                          capture_output=True, text=True)


@pytest.mark.parametrize("which, size", [("preset", (1200, 1100)), ("audio", (1200, 800)),
                                         ("silence", (1200, 800))])
def test_plot_writes_a_png_of_the_expected_size(examples, tmp_path, which, size):
    subject = {"preset": lambda: kv2wav.Preset.load(examples[0]),
               "audio": lambda: kv2wav.render(examples[1]),
               "silence": lambda: np.zeros((10, 2), dtype=np.int16)}[which]()
    out = tmp_path / "figure.png"
    kv2wav.plot(subject, out)
    assert png_size(out) == size


def test_plot_refuses_audio_of_the_wrong_shape():
    with pytest.raises(ValueError):
        kv2wav.plot(np.zeros(100, dtype=np.int16))


def test_module_plot(examples, tmp_path):
    done = run_module("plot", examples[2], "-o", tmp_path / "f.png", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert png_size(tmp_path / "f.png") == (1200, 1100)


@pytest.mark.parametrize("fmt", ["wav", "flac", "aiff"])
def test_module_render_writes_what_the_tool_renders(examples, tmp_path, fmt):
    done = run_module("render", *examples[:2], "-o", tmp_path / "out", "--format", fmt, "-j", 2,
                      cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    for preset in examples[:2]:
        audio, rate = soundfile.read(tmp_path / "out" / f"{preset.stem}.{fmt}", dtype="int16")
        assert rate == 44100
        assert np.array_equal(audio, tool_raw(preset))
    assert f"{examples[0]} -> " in done.stderr


def test_module_render_raw_to_stdout_with_options(examples, tmp_path):
    done = subprocess.run([sys.executable, "-m", "kv2wav", "render", str(examples[3]), "-o", "-",
                           "--key", "30", "--single-note", "--quiet"], capture_output=True)
    assert done.returncode == 0 and done.stderr == b""
    audio = np.frombuffer(done.stdout, dtype="<i2").reshape(-1, 2)
    assert np.array_equal(audio, tool_raw(examples[3], "--key", "30", "--single-note"))


def test_module_render_failures_and_usage(examples, tmp_path):
    done = run_module("render", tmp_path / "missing.syn", examples[0], "-o", tmp_path / "o",
                      cwd=tmp_path)
    assert done.returncode == 1
    assert "missing.syn: cannot be opened" in done.stderr
    assert (tmp_path / "o" / f"{examples[0].stem}.wav").exists()
    assert not (tmp_path / "o" / "missing.wav").exists()
    refused = run_module("render", examples[0], "--key", "109", cwd=tmp_path)
    assert refused.returncode == 2 and "a note number 0 to 108" in refused.stderr
    done = run_module("render", examples[0], "--key", "C4", "-o", tmp_path / "c4.raw",
                      cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "c4.raw").read_bytes() == tool_raw(examples[0], "--key", "C4").tobytes()


def test_module_preset_show_and_build(examples, tmp_path):
    shown = run_module("preset", "show", examples[0], cwd=tmp_path)
    (tmp_path / "p.json").write_text(shown.stdout)
    built = run_module("preset", "build", tmp_path / "p.json", "-o", tmp_path / "p.syn",
                       cwd=tmp_path)
    assert built.returncode == 0, built.stderr
    assert (tmp_path / "p.syn").read_bytes() == examples[0].read_bytes()
