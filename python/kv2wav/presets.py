"""The preset library: the presets the package carries, by category.

>>> from kv2wav import presets
>>> presets.categories()              # ['bass', 'effects', 'keys', ...]
>>> presets.names("bass")             # ['bass/acid_squelch', ...]
>>> bass = presets.load("bass/acid_squelch")   # a Preset; "@bass/acid_squelch" too
>>> presets.entries()[0].tags         # ['acid', 'resonant', 'slide', 'accent']
>>> presets.load_all()                # {"bass/acid_squelch": Preset, ...}

Each preset is the JSON of ``kv2wav preset show``, the same as the tool's
``kv2wav presets`` lists and ``@bass/acid_squelch`` names; its title and tags
come from its comment.
"""

from __future__ import annotations

import functools
from pathlib import Path
from typing import Dict, List, NamedTuple, Optional

from . import _kv2wav
from ._core import Preset

FOLDER = Path(__file__).resolve().parent / "library"


class LibraryPreset(NamedTuple):
    """A library preset: ``name`` ("bass/acid_squelch"), ``category``, ``title``
    (the comment's first line) and ``tags``."""
    name: str
    category: str
    title: str
    tags: List[str]


@functools.lru_cache(maxsize=None)
def _texts() -> Dict[str, str]:
    found = {}
    for path in sorted(FOLDER.glob("*/*.json")):
        name = f"{path.parent.name}/{path.stem}"
        if _kv2wav.library_name(name):
            found[name] = path.read_text(encoding="utf-8")
    return found


def names(category: Optional[str] = None) -> List[str]:
    """The presets' names, by category and name; only `category`'s when given."""
    return [n for n in _texts() if category is None or n.split("/")[0] == category]


def categories() -> List[str]:
    """The categories, in order."""
    return sorted({n.split("/")[0] for n in _texts()})


def load(name: str) -> Preset:
    """The preset `name` ("bass/acid_squelch" or "@bass/acid_squelch"), a new
    :class:`~kv2wav.Preset` at each call; ``KeyError`` for a name that is not
    in the library, with the nearest names."""
    key = _kv2wav.library_name(name)
    if not key:
        raise ValueError(f"{name!r}: a library preset is named category/name "
                         "(such as bass/acid_squelch)")
    text = _texts().get(key)
    if text is None:
        hint = _kv2wav.nearest_names(key, names())
        raise KeyError(f"{name}: no such preset in the library{hint}")
    return Preset.from_json(text)


def entries(category: Optional[str] = None) -> List[LibraryPreset]:
    """Every preset's name, category, title and tags."""
    out = []
    for name in names(category):
        title, tags = _kv2wav.library_entry(load(name).comment)
        out.append(LibraryPreset(name, name.split("/")[0], title, list(tags)))
    return out


def load_all() -> Dict[str, Preset]:
    """Every preset by name."""
    return {name: load(name) for name in names()}
