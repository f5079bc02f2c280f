import hashlib
import json

import numpy as np
import pytest
import soundfile

import kv2wav
from kv2wav import dataset


def check_entries(entries, presets, out):
    assert [e["name"] for e in entries] == [f"{i:06d}" for i in range(len(presets))]
    for entry, preset in zip(entries, presets):
        result = kv2wav.render(preset)
        image = (out / entry["preset"]).read_bytes()
        assert image == kv2wav.Preset.load(preset).to_bytes()
        assert entry["preset_sha256"] == hashlib.sha256(image).hexdigest()
        pcm = np.ascontiguousarray(result.audio, dtype="<i2").tobytes()
        assert entry["pcm_sha256"] == hashlib.sha256(pcm).hexdigest()
        assert entry["frames"] == result.frames and entry["peak"] == result.peak
        audio, _ = soundfile.read(out / entry["output"], dtype="int16")
        assert np.array_equal(audio, result.audio)
        assert kv2wav.Preset.from_json((out / entry["json"]).read_text()).to_bytes() == image


@pytest.mark.parametrize("fmt", ["flac", "wav"])
def test_write_dataset_and_verify(examples, tmp_path, fmt):
    presets = list(examples[:3])
    entries = dataset.write_dataset(presets, tmp_path, workers=2, format=fmt, progress=False)
    assert dataset.read_manifest(tmp_path) == json.loads(json.dumps(entries))
    check_entries(entries, presets, tmp_path)
    assert dataset.verify_dataset(tmp_path) == []
    # One changed sample is found.
    audio, _ = soundfile.read(tmp_path / entries[1]["output"], dtype="int16")
    audio[100, 1] ^= 1
    soundfile.write(tmp_path / entries[1]["output"], audio, 44100, subtype="PCM_16")
    assert dataset.verify_dataset(tmp_path) == [entries[1]["name"]]


def test_write_dataset_keeps_the_good_items_of_a_failing_batch(examples, tmp_path):
    items = [examples[0], tmp_path / "missing.syn", examples[1]]
    with pytest.raises(kv2wav.BatchError) as caught:
        dataset.write_dataset(items, tmp_path / "out", workers=2, progress=False)
    assert list(caught.value.errors) == [1]
    manifest = dataset.read_manifest(tmp_path / "out")
    assert [e["name"] for e in manifest] == ["000000", "000002"]


def test_write_dataset_refuses_an_unknown_format(examples, tmp_path):
    with pytest.raises(ValueError):
        dataset.write_dataset(examples[:1], tmp_path, format="mp3")
