"""Attribute access to a preset's fields, shaped by the record's own field
list (``_kv2wav.fields()``: every numeric field by its JSON path, with its
range), so that ``preset.filter.cutoff``, ``preset.generators[0].tune``,
``preset.notes[4]`` and ``preset.envelopes[0].times`` follow the record."""

from __future__ import annotations

import operator
from typing import Any, Dict, Iterator, List, NamedTuple, Tuple, Union

from . import _kv2wav


class Field(NamedTuple):
    """One numeric field: its path in the JSON form, its type ("int16",
    "uint16" or "byte"), the range it holds and the range the sound uses
    (``useful_min`` to ``useful_max``, narrower for fields such as
    ``filter.cutoff``: 0 to 255)."""

    path: str
    type: str
    min: int
    max: int
    useful_min: int
    useful_max: int


FIELDS: Tuple[Field, ...] = tuple(Field(*f) for f in _kv2wav.fields())


def _tree() -> Dict[str, Any]:
    """Nested dicts of the paths; a dict whose keys are all digits is a
    list, a Field is a leaf."""
    root: Dict[str, Any] = {}
    for field in FIELDS:
        node = root
        *inner, last = field.path.split(".")
        for part in inner:
            node = node.setdefault(part, {})
        node[last] = field
    return root


TREE = _tree()


def _is_list(node: Any) -> bool:
    return isinstance(node, dict) and bool(node) and all(k.isdigit() for k in node)


def _items(node: Dict[str, Any]) -> List[Any]:
    return [node[str(i)] for i in range(len(node))]


def number(value: Any) -> Union[int, float]:
    if isinstance(value, bool):
        return int(value)
    try:
        return operator.index(value)
    except TypeError:
        pass
    if isinstance(value, float):
        return value
    try:
        return float(value)
    except (TypeError, ValueError):
        raise TypeError(f"a field takes a number, not {type(value).__name__}") from None


def _text_paths() -> Tuple[str, ...]:
    """The texts (``comment``, ``generators.N.waveName``): the strings of the
    JSON form of an empty preset."""
    import json
    found = []

    def walk(value, path):
        if isinstance(value, str):
            found.append(path)
        elif isinstance(value, dict):
            for k, v in value.items():
                walk(v, f"{path}.{k}" if path else k)
        elif isinstance(value, list):
            for i, v in enumerate(value):
                walk(v, f"{path}.{i}")

    walk(json.loads(_kv2wav.Record.from_json("{}").to_json()), "")
    return tuple(found)


TEXTS = frozenset(_text_paths())


def get_text(owner, path: str):
    value: Any = owner.to_dict()
    for part in path.split("."):
        value = value[int(part)] if isinstance(value, list) else value.get(part)
    return value


def set_text(owner, path: str, text: Any) -> None:
    """Through the JSON form, which checks the text."""
    import json
    if not isinstance(text, (str, list, tuple, bytes)):
        raise TypeError(f"{path} takes a str (or its bytes), not {type(text).__name__}")
    data = owner.to_dict()
    node: Any = data
    *inner, last = path.split(".")
    for part in inner:
        node = node[int(part)] if isinstance(node, list) else node[part]
    node[last] = list(text) if isinstance(text, bytes) else text
    object.__setattr__(owner, "_record", _kv2wav.Record.from_json(json.dumps(data)))


def _no_field(path: str) -> AttributeError:
    """The shared mapping's message: the nearest names of a misspelt one."""
    return AttributeError(_kv2wav.unknown_field(path))


def attribute(owner, node: Dict[str, Any], where: str, name: str):
    path = f"{where}.{name}" if where else name
    if name in node:
        return view(owner, node[name], path)
    if _dotted(path) in TEXTS:
        return get_text(owner, _dotted(path))
    raise _no_field(path)


def set_attribute(owner, node: Dict[str, Any], where: str, name: str, value: Any) -> None:
    path = f"{where}.{name}" if where else name
    if name in node:
        assign(owner, node[name], path, value)
    elif _dotted(path) in TEXTS:
        set_text(owner, _dotted(path), value)
    else:
        raise _no_field(path)


def _dotted(where: str) -> str:
    """generators[0].waveName as the path generators.0.waveName."""
    return _kv2wav.dotted_path(where)


def view(owner, node: Any, where: str):
    """What an attribute or an item is: a number for a field, else a view."""
    if isinstance(node, Field):
        return owner._record.get(node.path)
    if _is_list(node):
        return ListView(owner, node, where)
    return GroupView(owner, node, where)


def assign(owner, node: Any, where: str, value: Any) -> None:
    if isinstance(node, Field):
        owner._record.set(node.path, number(value))
        return
    if _is_list(node):
        entries = _items(node)
        values = list(value)
        if len(values) != len(entries):
            raise ValueError(f"{where} holds {len(entries)} entries, not {len(values)}; "
                             f"assign a slice to change some of them")
        _assign_all(owner, [(e, f"{where}[{i}]", v) for i, (e, v) in
                            enumerate(zip(entries, values))])
        return
    if not isinstance(value, dict):
        raise TypeError(f"{where} takes a dict of its fields")
    pairs = []
    for name, v in value.items():
        if name not in node:
            raise _no_field(f"{where}.{name}")
        pairs.append((node[name], f"{where}.{name}", v))
    _assign_all(owner, pairs)


def _assign_all(owner, pairs) -> None:
    """Every value or none: the record is unchanged when one is refused."""
    saved = owner._record.to_bytes()
    try:
        for node, where, value in pairs:
            assign(owner, node, where, value)
    except BaseException:
        object.__setattr__(owner, "_record", _kv2wav.Record.from_bytes(saved))
        raise


def plain(owner, node: Any) -> Any:
    """A node's values as plain ints, lists and dicts."""
    if isinstance(node, Field):
        return owner._record.get(node.path)
    if _is_list(node):
        return [plain(owner, e) for e in _items(node)]
    return {name: plain(owner, child) for name, child in node.items()}


class GroupView:
    """A group of fields (``preset.filter``, ``preset.generators[0]``)."""

    __slots__ = ("_owner", "_node", "_where")

    def __init__(self, owner, node: Dict[str, Any], where: str):
        object.__setattr__(self, "_owner", owner)
        object.__setattr__(self, "_node", node)
        object.__setattr__(self, "_where", where)

    def __getattr__(self, name: str):
        return attribute(self._owner, self._node, self._where, name)

    def __setattr__(self, name: str, value: Any) -> None:
        set_attribute(self._owner, self._node, self._where, name, value)

    def __dir__(self):
        return list(self._node) + [p.rsplit(".", 1)[-1] for p in TEXTS
                                   if p.rsplit(".", 1)[0] == _dotted(self._where)]

    def to_dict(self) -> Dict[str, Any]:
        return plain(self._owner, self._node)

    def __eq__(self, other: object) -> bool:
        if isinstance(other, GroupView):
            return self.to_dict() == other.to_dict()
        return isinstance(other, dict) and self.to_dict() == other

    def __repr__(self) -> str:
        return f"<{self._where} {self.to_dict()}>"


class ListView:
    """A list of fields or of groups (``preset.notes``,
    ``preset.envelopes``, ``preset.envelopes[0].times``): indexing, slices,
    ``len``, iteration, assignment of entries and slices."""

    __slots__ = ("_owner", "_entries", "_where")

    def __init__(self, owner, node: Dict[str, Any], where: str):
        self._owner = owner
        self._entries = _items(node)
        self._where = where

    def __len__(self) -> int:
        return len(self._entries)

    def _index(self, i: Any) -> int:
        i = operator.index(i)
        if not -len(self._entries) <= i < len(self._entries):
            raise IndexError(f"{self._where} has entries 0 to {len(self._entries) - 1}, "
                             f"not {i}")
        return i % len(self._entries)

    def __getitem__(self, i):
        if isinstance(i, slice):
            return [self[k] for k in range(*i.indices(len(self._entries)))]
        k = self._index(i)
        return view(self._owner, self._entries[k], f"{self._where}[{k}]")

    def __setitem__(self, i, value) -> None:
        if isinstance(i, slice):
            indexes = range(*i.indices(len(self._entries)))
            values = list(value)
            if len(values) != len(indexes):
                raise ValueError(f"{self._where}[{i.start}:{i.stop}] holds {len(indexes)} "
                                 f"entries, not {len(values)}")
            _assign_all(self._owner, [(self._entries[k], f"{self._where}[{k}]", v)
                                      for k, v in zip(indexes, values)])
            return
        k = self._index(i)
        assign(self._owner, self._entries[k], f"{self._where}[{k}]", value)

    def __iter__(self) -> Iterator[Any]:
        return (self[k] for k in range(len(self._entries)))

    def tolist(self) -> List[Any]:
        return [plain(self._owner, e) for e in self._entries]

    def __eq__(self, other: object) -> bool:
        if isinstance(other, ListView):
            return self.tolist() == other.tolist()
        return isinstance(other, (list, tuple)) and self.tolist() == list(other)

    def __repr__(self) -> str:
        return f"<{self._where} {self.tolist()}>"
