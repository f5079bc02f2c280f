import io
import random
import sys
from pathlib import Path

import numpy as np
import pytest

import kv2wav
import kv2wav.dataset
from kv2wav import _kv2wav
from conftest import EXAMPLES, render_hash, tool_raw


@pytest.mark.parametrize("preset", EXAMPLES, ids=lambda p: p.stem)
def test_example_equals_the_tool(preset):
    result = kv2wav.render(preset)
    assert result.audio.dtype == np.int16 and result.audio.shape == (result.frames, 2)
    assert np.array_equal(result.audio, tool_raw(preset))


@pytest.mark.parametrize("options", [
    dict(key=48, tempo=80, single_note=True),
    dict(key=0),
    dict(tempo=200),
], ids=str)
def test_request_options_equal_the_tool(examples, options):
    flags = []
    if "key" in options:
        flags += ["--key", str(options["key"])]
    if "tempo" in options:
        flags += ["--tempo", str(options["tempo"])]
    if options.get("single_note"):
        flags.append("--single-note")
    preset = examples[-1]
    result = kv2wav.render(kv2wav.Preset.load(preset), **options)
    assert np.array_equal(result.audio, tool_raw(preset, *flags))
    assert result.key == options.get("key", result.key)
    if options.get("single_note"):
        assert result.sequence_bars == 0 or result.sequence_bars == -1


def test_golden_presets(golden):
    for name, path, key, tempo, bars, sha in golden:
        result = kv2wav.render(path, key=None if key < 0 else key,
                               tempo=None if tempo < 0 else tempo, single_note=bars == 0)
        assert render_hash(result) == sha, name


def test_render_many_equals_one_shot_renders_in_any_order(examples, golden):
    paths = list(examples) + [path for _, path, *_ in golden]
    alone = {p: kv2wav.render(p) for p in paths}
    order = paths * 3
    random.Random(7).shuffle(order)
    mixed = [kv2wav.Preset.load(p) if i % 3 == 0 else
             open(p, "rb").read() if i % 3 == 1 else p for i, p in enumerate(order)]
    for workers in (1, 4):
        results = kv2wav.render_many(mixed, workers=workers, progress=False)
        assert len(results) == len(order)
        for path, result in zip(order, results):
            assert result == alone[path], (workers, path)


def test_render_many_gives_the_golden_hashes_and_each_failure_as_alone(golden, tmp_path):
    plain = [path for _, path, key, tempo, bars, _ in golden if key < 0 and tempo < 0 and bars]
    sha = {path: h for _, path, *_, h in golden}
    bad = tmp_path / "bad.syn"
    kv2wav.Preset.from_json({"sequenceOff": 1, "tailTicks": -1}).save(bad)
    items = plain[:2] + [bad] + plain[2:] + [tmp_path / "missing.syn", b"SYNTH", 42]
    with pytest.raises(kv2wav.RenderError) as alone:
        kv2wav.render(bad)
    for workers in (1, 3):
        with pytest.raises(kv2wav.BatchError) as caught:
            kv2wav.render_many(items, workers=workers, progress=False)
        results = caught.value.results
        assert sorted(caught.value.errors) == [2, len(items) - 3, len(items) - 2, len(items) - 1]
        failed = caught.value.errors[2]
        assert (type(failed), failed.reason, failed.path) == (
            kv2wav.RenderError, alone.value.reason, str(bad))
        assert isinstance(caught.value.errors[len(items) - 1], TypeError)
        hashes = [render_hash(r) for r in results if isinstance(r, kv2wav.RenderResult)]
        assert hashes == [sha[p] for p in plain], workers


def test_a_batch_with_progress_renders_as_one_without(examples):
    images = [p.read_bytes() for p in examples] * 4
    seen = []
    shown = _kv2wav.render_batch(images, -1, -1, 1, 2, seen.append)
    quiet = _kv2wav.render_batch(images, -1, -1, 1, 2, None)
    assert [np.array_equal(a.audio, b.audio) and a.key == b.key for a, b in zip(shown, quiet)] \
        == [True] * len(images)
    assert seen == sorted(seen) and all(0 <= n <= len(images) for n in seen)


def test_batch_results_are_arrays_of_their_own(examples):
    results = kv2wav.render_many([examples[0], examples[0], examples[1]], progress=False)
    kept = results[0].audio.copy()
    assert not np.shares_memory(results[0].audio, results[1].audio)
    results[1].audio[0, 0] ^= 1
    del results[1:]
    import gc
    gc.collect()
    assert np.array_equal(results[0].audio, kept) and results[0] == kv2wav.render(examples[0])


def test_successive_renders_do_not_share_buffers(examples):
    renderer = kv2wav.Renderer()
    first = renderer.render(examples[0])
    kept = first.audio.copy()
    renderer.render(examples[1])
    del renderer
    assert np.array_equal(first.audio, kept)
    first.audio[0, 0] ^= 1  # the array is the caller's own
    assert first.audio[0, 0] != kept[0, 0]


def test_progress_reaches_the_total(examples):
    calls = []
    result = kv2wav.render(examples[0], progress=lambda done, total: calls.append((done, total)))
    assert calls and calls[-1] == (result.frames, result.frames)
    assert [d for d, _ in calls] == sorted(d for d, _ in calls)


def test_the_native_render_is_named_fields(examples):
    out = _kv2wav.Renderer().render(examples[0].read_bytes(), -1, -1, 1, None)
    assert not isinstance(out, tuple)
    assert {n for n in dir(out) if not n.startswith("_")} == {
        "audio", "flags", "key", "tempo", "sequence_bars"}
    result = kv2wav.render(examples[0])
    assert np.array_equal(out.audio, result.audio)
    assert ((out.flags, out.key, out.tempo, out.sequence_bars)
            == (result.flags, result.key, result.tempo, result.sequence_bars))


def test_the_package_ships_no_benchmark_code():
    package = Path(kv2wav.__file__).parent
    assert not list(package.glob("*.json"))
    assert not hasattr(_kv2wav, "RandomPresets")
    assert not hasattr(kv2wav.dataset, "random_presets")


class _Terminal(io.StringIO):
    def __init__(self, terminal):
        super().__init__()
        self.terminal = terminal

    def isatty(self):
        return self.terminal


@pytest.mark.parametrize("terminal", [True, False], ids=["terminal", "not a terminal"])
def test_progress_bars_only_on_a_terminal(examples, monkeypatch, terminal):
    pytest.importorskip("tqdm")
    stderr = _Terminal(terminal)
    monkeypatch.setattr(sys, "stderr", stderr)
    kv2wav.render_many(examples[:2], workers=1)
    assert bool(stderr.getvalue()) == terminal


def test_an_error_in_the_progress_callback_is_raised(examples):
    def fail(done, total):
        raise KeyError("stop")

    with pytest.raises(KeyError):
        kv2wav.render(examples[0], progress=fail)


@pytest.mark.parametrize("options", [dict(key=-1), dict(key=109), dict(key=1.5),
                                     dict(key="C#9"), dict(key="H2"), dict(key=""),
                                     dict(tempo=0), dict(tempo=32768)], ids=str)
def test_request_out_of_range(examples, options):
    with pytest.raises(ValueError):
        kv2wav.render(examples[0], **options)
    with pytest.raises(ValueError):
        kv2wav.render_many(examples, **options)


@pytest.mark.parametrize("key, number", [("C4", 48), ("D#3", 39), ("Eb3", 39), (73, 73),
                                         (108, 108), ("108", 108)], ids=str)
def test_keys_are_the_tools(examples, key, number):
    preset = examples[-1]
    result = kv2wav.render(preset, key=key, single_note=True)
    assert result.key == number
    assert np.array_equal(result.audio, tool_raw(preset, "--key", str(key), "--single-note"))


def test_a_refused_key_says_the_tools_rule(examples):
    with pytest.raises(ValueError, match=r"key must be a note number 0 to 108 or a name "
                                         r"from C0 to C9 \(C4, F#2, Eb3\), not 'C#9'"):
        kv2wav.render(examples[0], key="C#9")


@pytest.mark.parametrize("item", [42, 3.5, None, ["a.syn"]], ids=repr)
def test_what_is_not_a_preset_is_refused_naming_what_is(item):
    with pytest.raises(TypeError, match=r"a preset is a kv2wav\.Preset, the bytes of a preset "
                                        r"file or its path \(str or os\.PathLike\), not "):
        kv2wav.render(item)


def test_render_many_reports_every_failure_and_keeps_the_rest(examples, tmp_path):
    bad = tmp_path / "bad.syn"
    bad.write_bytes(b"SYNTH\x03\x00\x0f\x00")  # a newer file version
    items = [examples[0], str(tmp_path / "missing.syn"), examples[1], bad]
    with pytest.raises(kv2wav.BatchError) as caught:
        kv2wav.render_many(items, workers=2, progress=False)
    error = caught.value
    assert sorted(error.errors) == [1, 3]
    assert all(isinstance(e, kv2wav.LoadError) for e in error.errors.values())
    assert error.errors[1].code == 1 and error.errors[1].path.endswith("missing.syn")
    assert error.results[0] == kv2wav.render(examples[0])
    assert error.results[2] == kv2wav.render(examples[1])



def test_renders_in_a_forked_python_process(examples):
    import os
    expected = kv2wav.render(examples[0])
    pid = os.fork()
    if pid == 0:
        os._exit(0 if kv2wav.render(examples[0]) == expected else 1)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    assert kv2wav.render(examples[0]) == expected



def test_a_renderer_carries_its_state_and_a_new_one_starts_fresh(examples):
    twice = []
    for path in examples:
        renderer = kv2wav.Renderer()
        twice.append((renderer.render(path), renderer.render(path)))
    assert all(first == kv2wav.render(path) for path, (first, _) in zip(examples, twice))
    # The acid bass's second render starts from the glide and lines the first left.
    assert any(second != first for first, second in twice)
