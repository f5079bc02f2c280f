"""The package's preset library against the tool's: the same names, files,
titles and tags."""

import json

import pytest

import kv2wav
from kv2wav import presets

from conftest import BUILD, tool


@pytest.fixture(scope="module")
def listed():
    return json.loads(tool("presets", "--json")[1])


def test_the_same_presets_as_the_tool_lists(listed):
    assert presets.names() == [p["name"] for p in listed]
    assert len(presets.names()) >= 48
    assert presets.categories() == sorted({p["category"] for p in listed})
    assert presets.names("pad") == [p["name"] for p in listed if p["category"] == "pad"]
    assert presets.entries() == [
        presets.LibraryPreset(p["name"], p["category"], p["title"], p["tags"]) for p in listed]


def test_each_is_the_file_the_build_made(listed):
    for p in listed:
        preset = presets.load(p["name"])
        assert isinstance(preset, kv2wav.Preset)
        assert preset.to_bytes() == (BUILD / "presets" / f"{p['name']}.syn").read_bytes(), p["name"]
    loaded = presets.load_all()
    assert list(loaded) == presets.names()
    assert loaded["bass/acid_squelch"] == presets.load("@bass/acid_squelch")


def test_each_load_is_a_preset_of_its_own():
    a = presets.load("bass/acid_squelch")
    a.filter.cutoff = 200
    assert presets.load("bass/acid_squelch").filter.cutoff != 200


def test_names_outside_the_library():
    with pytest.raises(KeyError, match='bass/acid_squelc: no such preset in the library; '
                                       'did you mean "bass/acid_squelch"'):
        presets.load("bass/acid_squelc")
    for bad in ["../bass/acid_squelch", "bass", "Bass/acid_squelch", "bass/acid_squelch.json", ""]:
        with pytest.raises(ValueError, match="category/name"):
            presets.load(bad)
