import json

import pytest

import kv2wav
from conftest import tool


def walk(preset, path):
    """Follows a field path (generators.0.tune) through attributes and items."""
    node = preset
    for part in path.split("."):
        node = node[int(part)] if part.isdigit() else getattr(node, part)
    return node


def json_value(data, path):
    node = data
    for part in path.split("."):
        if part.isdigit():
            if int(part) >= len(node):
                return None  # trimmed: the fill
            node = node[int(part)]
        elif part not in node:
            return None
        else:
            node = node[part]
    return node


def test_every_listed_field_reads_as_the_json_form_has_it(examples):
    assert len(kv2wav.FIELDS) > 1000
    for path in examples:
        preset = kv2wav.Preset.load(path)
        data = preset.to_dict()
        for field in kv2wav.FIELDS:
            value = walk(preset, field.path)
            assert field.min <= value <= field.max, field
            stored = json_value(data, field.path)
            if stored is not None:
                assert value == stored, field.path


SETS = [
    (lambda p: setattr(p.filter, "cutoff", 90), {"filter": {"cutoff": 90}}),
    (lambda p: setattr(p.generators[0], "tune", -1200), {"generators": [{"tune": -1200}]}),
    (lambda p: p.notes.__setitem__(4, 43), {"notes": [-1, -1, -1, -1, 43]}),
    (lambda p: p.envelopes[0].times.__setitem__(slice(0, 3), [0, 100, 400]),
     {"envelopes": [{"times": [0, 100, 400]}]}),
    (lambda p: setattr(p, "renderOptions", 65535), {"renderOptions": 65535}),
    (lambda p: p.extraBytesA.__setitem__(-8, 255), {"extraBytesA": [255]}),
    (lambda p: setattr(p.effects, "fxMix", 20.0), {"effects": {"fxMix": 20}}),
    (lambda p: setattr(p, "filter", {"cutoff": 10, "resonance": 7}),
     {"filter": {"cutoff": 10, "resonance": 7}}),
    (lambda p: setattr(p, "comment", "réglé"), {"comment": "réglé"}),
    (lambda p: setattr(p.generators[1], "waveName", "SAW"), {"generators": [{}, {"waveName": "SAW"}]}),
]


@pytest.mark.parametrize("change, same_as", SETS, ids=[json.dumps(s) for _, s in SETS])
def test_assignments_equal_the_tools_build_of_the_json(tmp_path, change, same_as):
    preset = kv2wav.Preset.from_json({})
    change(preset)
    source = tmp_path / "p.json"
    source.write_text(json.dumps(same_as))
    tool("preset", "build", source, "-o", tmp_path / "p.syn")
    assert preset.to_bytes() == (tmp_path / "p.syn").read_bytes()


REFUSED = [
    (lambda p: setattr(p.filter, "cutoff", 40000), "filter.cutoff",
     "40000 is out of range -32768..32767; the useful range is 0..255"),
    (lambda p: setattr(p.filter, "cutoff", 10**30), "filter.cutoff",
     "is out of range -32768..32767; the useful range is 0..255"),
    (lambda p: setattr(p, "renderOptions", -1), "renderOptions", "0..65535"),
    (lambda p: p.extraBytesA.__setitem__(0, 256), "extraBytesA.0", "0..255"),
    (lambda p: p.notes.__setitem__(4, 1.5), "notes.4", ""),
    (lambda p: p.envelopes[0].times.__setitem__(slice(0, 2), [5, 99999]),
     "envelopes.0.times.1", "-32768..32767"),
    (lambda p: setattr(p, "filter", {"cutoff": 5, "drive": -40000}), "filter.drive", ""),
]


@pytest.mark.parametrize("change, field, limits", REFUSED, ids=[r[1] for r in REFUSED])
def test_out_of_range_values_are_refused_and_change_nothing(examples, change, field, limits):
    preset = kv2wav.Preset.load(examples[0])
    before = preset.to_bytes()
    with pytest.raises(ValueError) as caught:
        change(preset)
    assert isinstance(caught.value, kv2wav.PresetError)
    assert field in str(caught.value) and limits in str(caught.value)
    assert preset.to_bytes() == before


def test_fields_name_the_range_the_sound_uses():
    by_path = {f.path: f for f in kv2wav.FIELDS}
    assert by_path["filter.cutoff"][2:] == (-32768, 32767, 0, 255)
    assert by_path["envelopes.1.levels.7"].useful_max == 255
    assert by_path["renderOptions"][2:] == (0, 65535, 0, 65535)
    assert all(f.min <= f.useful_min <= f.useful_max <= f.max for f in kv2wav.FIELDS)


@pytest.mark.parametrize("change, error", [
    (lambda p: p.filter.no_such_field, AttributeError),
    (lambda p: setattr(p, "no_such_field", 1), AttributeError),
    (lambda p: p.notes[128], IndexError),
    (lambda p: p.generators[4], IndexError),
    (lambda p: setattr(p.filter, "cutoff", "high"), TypeError),
    (lambda p: setattr(p, "notes", [1, 2]), ValueError),
])
def test_wrong_names_indexes_and_types(change, error):
    with pytest.raises(error):
        change(kv2wav.Preset.from_json({}))


def test_paths_in_either_form_as_the_tool_and_the_page_take_them(examples):
    preset = kv2wav.Preset.load(examples[0])
    assert preset.get("notes[3]") == preset.get("notes.3") == preset.notes[3]
    preset.set("generators[1].tune", -700)
    assert preset.generators[1].tune == preset.get("generators.1.tune") == -700
    preset.set("generators[1].waveName", "saw")
    assert preset.get("generators.1.waveName") == "saw"
    with pytest.raises(kv2wav.PresetError, match="the useful range is 0..255"):
        preset.set("filter.cutoff", 40000)


@pytest.mark.parametrize("change, message", [
    (lambda p: p.filter.cutof,
     'unknown field "filter.cutof"; did you mean "filter.cutoff"?'),
    (lambda p: setattr(p.generators[0], "tnue", 1),
     'unknown field "generators[0].tnue"; did you mean "generators.0.tune"?'),
    (lambda p: setattr(p, "filter", {"cutof": 1}),
     'unknown field "filter.cutof"; did you mean "filter.cutoff"?'),
    (lambda p: p.get("generators.7.tune"), "generators.7.tune: generators has entries 0 to 3"),
    (lambda p: p.set("notes[128]", 1), "notes[128]: notes has entries 0 to 127"),
    (lambda p: p.get("tune"),
     'unknown field "tune"; did you mean "generators.0.tune", "generators.1.tune" or '
     '"generators.2.tune"?'),
])
def test_misspelt_names_get_the_nearest_ones(change, message):
    with pytest.raises((AttributeError, kv2wav.PresetError)) as caught:
        change(kv2wav.Preset.from_json({}))
    assert str(caught.value) == message


def test_views_read_through_to_the_preset_and_copies_are_independent(examples):
    preset = kv2wav.Preset.load(examples[0])
    filt = preset.filter
    twin = preset.copy()
    preset.filter.cutoff = 17
    assert filt.cutoff == 17 and twin.filter.cutoff != 17
    assert len(preset.notes) == 128 and len(preset.envelopes) == 3
    assert preset.envelopes[0].times[:2] == list(preset.envelopes[0].times)[:2]
    assert preset.generators[0].to_dict()["tune"] == preset.generators[0].tune


def test_a_changed_preset_renders_as_its_file(examples, tmp_path):
    preset = kv2wav.Preset.load(examples[0])
    preset.filter.cutoff = 30
    preset.notes[0] = 36
    preset.save(tmp_path / "changed.syn")
    assert kv2wav.render(preset) == kv2wav.render(tmp_path / "changed.syn")
    assert kv2wav.render(preset) != kv2wav.render(examples[0])
