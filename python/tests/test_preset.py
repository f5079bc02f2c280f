import json
import struct

import pytest

import kv2wav
from conftest import ROOT, tool

HEADER = 9  # "SYNTH", version, revision


def put16(data, at, value):
    return data[:at] + struct.pack("<h", value) + data[at + 2:]


def test_bytes_round_trip_is_byte_exact(examples, golden):
    for path in list(examples) + [p for _, p, *_ in golden]:
        data = path.read_bytes()
        assert kv2wav.Preset.from_bytes(data).to_bytes() == data
        assert kv2wav.Preset.load(path).to_bytes() == data


def test_json_equals_the_tools_show_and_build(examples, tmp_path):
    for path in examples:
        preset = kv2wav.Preset.load(path)
        _, shown, _ = tool("preset", "show", path)
        assert preset.to_json() == shown.decode().rstrip("\n")
        again = kv2wav.Preset.from_json(preset.to_json())
        assert again.to_bytes() == path.read_bytes()
        assert kv2wav.Preset.from_json(json.loads(shown)).to_bytes() == path.read_bytes()
        source = ROOT / "examples" / f"{path.stem}.json"
        built = tmp_path / "built.syn"
        tool("preset", "build", source, "-o", built)
        assert kv2wav.Preset.from_json(source.read_text()).to_bytes() == built.read_bytes()


def test_hand_written_json_takes_the_defaults():
    preset = kv2wav.Preset.from_json({"comment": "short", "filter": {"cutoff": 90}})
    data = preset.to_dict()
    assert data["version"] == 2 and data["revision"] == 15
    assert data["comment"] == "short" and data["filter"]["cutoff"] == 90
    assert data["tempo"] == 120
    assert len(preset.to_bytes()) == 6763


@pytest.mark.parametrize("text, words", [
    ('{"filter": {"cutoff": 40000}}', "cutoff"),
    ('{"notes": [1, "x"]}', "notes"),
    ('{"no such field": 1}', "no such field"),
    ('{"version": 3}', "newer"),
    ('{"revision": 0, "comment": "x"}', "comment"),
    ('{"filter": ', "malformed"),
    ('[1, 2]', "object"),
])
def test_bad_json_names_the_fault(text, words):
    with pytest.raises(kv2wav.PresetError) as caught:
        kv2wav.Preset.from_json(text)
    assert words in str(caught.value)
    assert isinstance(caught.value, ValueError)


def test_copy_is_independent_and_equal(examples):
    preset = kv2wav.Preset.load(examples[0])
    twin = preset.copy()
    assert twin == preset and twin is not preset
    assert twin.to_bytes() == preset.to_bytes()


def test_a_preset_is_mutable_so_unhashable(examples):
    preset = kv2wav.Preset.load(examples[0])
    with pytest.raises(TypeError):
        hash(preset)
    with pytest.raises(TypeError):
        {preset}
    twin = preset.copy()
    twin.tempo = preset.tempo + 1
    assert twin != preset


def test_presets_pickle(examples):
    import pickle
    preset = kv2wav.Preset.load(examples[0])
    assert pickle.loads(pickle.dumps(preset)) == preset


# The bad-file table: what a file holds, the load code.
BAD_FILES = [
    ("4 bytes", lambda b: b[:4], 0),
    ("8 bytes: revision missing", lambda b: b[:8], 0),
    ("wrong magic", lambda b: b[:4] + b"h" + b[5:], 2),
    ("file version 3", lambda b: put16(b, 5, 3), 2),
    ("ends inside the body", lambda b: b[:4000], 3),
    ("revision 5 ends inside the comment", lambda b: put16(b, 7, 5)[:6500], 3),
]


@pytest.mark.parametrize("what, edit, code", BAD_FILES, ids=[c[0] for c in BAD_FILES])
def test_bad_files_raise_load_errors_with_the_tools_reason(examples, tmp_path, what, edit,
                                                           code):
    path = tmp_path / "bad.syn"
    path.write_bytes(edit(examples[0].read_bytes()))
    status, _, stderr = tool("render", path, "-o", tmp_path / "out.wav", "--quiet", check=False)
    assert status == 1
    reason = stderr.strip().split(f"{path}: ", 1)[1]
    for attempt in (lambda: kv2wav.Preset.load(path),
                    lambda: kv2wav.Preset.from_bytes(path.read_bytes()),
                    lambda: kv2wav.render(path)):
        with pytest.raises(kv2wav.LoadError) as caught:
            attempt()
        assert isinstance(caught.value, ValueError)
        assert caught.value.code == code
        assert caught.value.reason == reason


def test_a_missing_file(tmp_path):
    with pytest.raises(kv2wav.LoadError) as caught:
        kv2wav.Preset.load(tmp_path / "missing.syn")
    assert caught.value.code == 1 and "cannot be opened" in caught.value.reason
    assert str(tmp_path / "missing.syn") in str(caught.value)


def test_an_older_file_version_loads_and_renders_through_the_legacy_library(examples):
    old = put16(examples[0].read_bytes(), 5, 1)
    preset = kv2wav.Preset.from_bytes(old)
    assert preset.to_bytes() == old
    assert "legacyBody" in preset.to_dict()
    assert kv2wav.render(preset).legacy


@pytest.mark.parametrize("edit, why", [
    ({"tailTicks": -1}, "a negative tail, repeat count or added echo delay"),
    ({"repeatCount": -1}, "a negative tail, repeat count or added echo delay"),
    ({"tempo": -1}, "the tempo is 0 or below"),
], ids=str)
def test_a_render_that_fails_raises_render_error_with_the_tools_reason(tmp_path, edit, why):
    preset = kv2wav.Preset.from_json({"sequenceOff": 1, **edit})
    with pytest.raises(kv2wav.RenderError) as caught:
        kv2wav.render(preset)
    assert caught.value.reason == f"render failed: {why}"
    # The tool gives the same words and adds the field.
    path = tmp_path / "bad.syn"
    preset.save(path)
    status, _, stderr = tool("render", path, "-o", tmp_path / "out.wav", "--quiet", check=False)
    assert status == 1
    assert f"{path}: render failed: {why} (" in stderr
