"""Presets, renderers and batches on threads."""

from __future__ import annotations

import concurrent.futures
import json
import os
import sys
from dataclasses import dataclass
from typing import Any, Callable, Iterable, List, Optional, Union

import numpy as np

from . import _fields, _kv2wav
from ._errors import BatchError, LoadError, PresetError, RenderError

SAMPLE_RATE: int = _kv2wav.SAMPLE_RATE
LIBRARY_VERSION: str = _kv2wav.LIBRARY_VERSION
FLAG_LEGACY: int = _kv2wav.FLAG_LEGACY
FLAG_RELEASE_PASS: int = _kv2wav.FLAG_RELEASE_PASS
FLAG_SEQUENCE: int = _kv2wav.FLAG_SEQUENCE
KEY_HIGHEST: int = _kv2wav.KEY_HIGHEST

PathLike = Union[str, "os.PathLike[str]"]
Progress = Callable[[int, int], Any]


def _read_file(path: PathLike) -> bytes:
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        why = _kv2wav.load_error_text(1)
        raise LoadError(1, f"{why} ({e.strerror or e})", os.fspath(path)) from None


class Preset:
    """A preset record, as stored in a preset file.

    Make one with :meth:`load`, :meth:`from_bytes` or :meth:`from_json`;
    :meth:`to_bytes` and :meth:`to_json` give the file image and the JSON
    form of ``kv2wav preset build`` and ``kv2wav preset show``.

    Every field of the JSON form is an attribute, nested as there:
    ``p.filter.cutoff = 90``, ``p.generators[0].tune``, ``p.notes[4] = 43``,
    ``p.envelopes[0].times[:3] = [0, 100, 400]``, ``p.comment``. A value out
    of the field's range raises :class:`PresetError` (a ``ValueError``)
    naming the field and its range, and leaves the preset as it was.
    ``kv2wav.FIELDS`` lists the numeric fields with their ranges.
    """

    __slots__ = ("_record", "_path")

    def __init__(self, record: "_kv2wav.Record", path: Optional[str] = None):
        object.__setattr__(self, "_record", record)
        object.__setattr__(self, "_path", path)

    @classmethod
    def load(cls, path: PathLike) -> "Preset":
        """Reads a preset file; :class:`LoadError` when it cannot be loaded."""
        try:
            return cls.from_bytes(_read_file(path), _path=os.fspath(path))
        except LoadError as e:
            e.path = os.fspath(path)
            raise

    @classmethod
    def from_bytes(cls, data: bytes, *, _path: Optional[str] = None) -> "Preset":
        """A preset from the bytes of a preset file; :class:`LoadError` when
        the library would not load them."""
        data = bytes(data)
        _kv2wav.check_load(data)
        return cls(_kv2wav.Record.from_bytes(data), _path)

    @classmethod
    def from_json(cls, text_or_dict: Union[str, bytes, dict]) -> "Preset":
        """A preset from the tool's JSON form, as text or as a dict; missing
        fields take their defaults. :class:`PresetError` names a bad key."""
        if isinstance(text_or_dict, dict):
            text = json.dumps(text_or_dict)
        elif isinstance(text_or_dict, bytes):
            text = text_or_dict.decode("utf-8")
        else:
            text = text_or_dict
        return cls(_kv2wav.Record.from_json(text))

    def to_bytes(self) -> bytes:
        """The preset file image, byte for byte what ``kv2wav preset build``
        writes for :meth:`to_json`."""
        return self._record.to_bytes()

    def to_json(self) -> str:
        """The JSON text of ``kv2wav preset show``."""
        return self._record.to_json()

    def to_dict(self) -> dict:
        """:meth:`to_json` as a dict."""
        return json.loads(self.to_json())

    def save(self, path: PathLike) -> None:
        """Writes the preset file."""
        with open(path, "wb") as f:
            f.write(self.to_bytes())

    def copy(self) -> "Preset":
        """An independent copy."""
        return Preset(_kv2wav.Record.from_bytes(self.to_bytes()), self._path)

    @property
    def path(self) -> Optional[str]:
        """The file it was loaded from, if any."""
        return self._path

    def get(self, path: str):
        """The field at a path of the JSON form, as the page's
        ``kvEditor.get`` and the tool's ``--set`` take it: ``"filter.cutoff"``,
        ``"notes.3"`` or ``"notes[3]"``, ``"generators[0].waveName"``."""
        dotted = _kv2wav.dotted_path(path)
        if dotted in _fields.TEXTS:
            return _fields.get_text(self, dotted)
        return self._record.get(path)

    def set(self, path: str, value) -> None:
        """Sets the field at a path (as :meth:`get` takes it); a value out of
        range raises :class:`PresetError` and changes nothing."""
        dotted = _kv2wav.dotted_path(path)
        if dotted in _fields.TEXTS:
            _fields.set_text(self, dotted, value)
        else:
            self._record.set(path, _fields.number(value))

    def __getattr__(self, name: str):
        if name.startswith("_"):
            raise AttributeError(name)
        return _fields.attribute(self, _fields.TREE, "", name)

    def __setattr__(self, name: str, value) -> None:
        _fields.set_attribute(self, _fields.TREE, "", name, value)

    def __dir__(self):
        return sorted(set(object.__dir__(self)) | set(_fields.TREE)
                      | {p for p in _fields.TEXTS if "." not in p})

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Preset) and self.to_bytes() == other.to_bytes()

    # Mutable, so unhashable: a hash of its bytes would change with a field.
    __hash__ = None  # type: ignore[assignment]

    def __reduce__(self):
        return (_preset_from_image, (self.to_bytes(), self._path))

    def __repr__(self) -> str:
        return f"<kv2wav.Preset{' ' + repr(self._path) if self._path else ''}>"


def _preset_from_image(data: bytes, path: Optional[str]) -> Preset:
    return Preset(_kv2wav.Record.from_bytes(data), path)


PresetLike = Union[Preset, bytes, str, "os.PathLike[str]"]


def _image_of(item: PresetLike) -> bytes:
    if isinstance(item, Preset):
        return item.to_bytes()
    if isinstance(item, (bytes, bytearray, memoryview)):
        return bytes(item)
    if isinstance(item, (str, os.PathLike)):
        return _read_file(item)
    # An int would open a file descriptor.
    raise TypeError(f"a preset is a kv2wav.Preset, the bytes of a preset file or its path "
                    f"(str or os.PathLike), not {type(item).__name__}")


def _name_of(item: PresetLike) -> Optional[str]:
    if isinstance(item, Preset):
        return item.path
    if isinstance(item, (str, os.PathLike)):
        return os.fspath(item)
    return None


@dataclass(frozen=True, eq=False)
class RenderResult:
    """A render: ``audio`` is int16 of shape (frames, 2), channel 0 first,
    at :data:`SAMPLE_RATE`; the rest are the request's outputs (the key and
    tempo played, the bars of the sequence played or -1 for a single note,
    and the ``FLAG_*`` bits)."""

    audio: np.ndarray
    key: int
    tempo: int
    sequence_bars: int
    flags: int

    @property
    def frames(self) -> int:
        return int(self.audio.shape[0])

    @property
    def seconds(self) -> float:
        return self.frames / SAMPLE_RATE

    @property
    def peak(self) -> int:
        """Largest absolute sample value (0 to 32768)."""
        if self.audio.size == 0:
            return 0
        return int(np.abs(self.audio.astype(np.int32)).max())

    @property
    def peak_dbfs(self) -> float:
        peak = self.peak
        return float("-inf") if peak == 0 else 20.0 * float(np.log10(peak / 32768.0))

    @property
    def legacy(self) -> bool:
        """The older file version, rendered by the legacy library."""
        return bool(self.flags & FLAG_LEGACY)

    def __array__(self, dtype=None):
        return self.audio if dtype is None else self.audio.astype(dtype)

    def __eq__(self, other: object) -> bool:
        return (isinstance(other, RenderResult)
                and (self.key, self.tempo, self.sequence_bars, self.flags)
                == (other.key, other.tempo, other.sequence_bars, other.flags)
                and np.array_equal(self.audio, other.audio))

    def __repr__(self) -> str:
        return (f"RenderResult(frames={self.frames}, key={self.key}, tempo={self.tempo}, "
                f"sequence_bars={self.sequence_bars}, flags={self.flags})")


def key_number(key: Union[int, str]) -> int:
    """A key as the tool's ``--key`` takes it: a note number 0 (C0) to 108
    (C9) or a note name such as ``"C4"``, ``"F#2"`` or ``"Eb3"``; a
    ``ValueError`` for anything else."""
    number = None
    if isinstance(key, str):
        number = _kv2wav.parse_key(key)
    elif isinstance(key, (int, np.integer)) and 0 <= key <= KEY_HIGHEST:
        number = int(key)
    if number is None:
        raise ValueError(f"key must be {_kv2wav.KEY_RULE}, not {key!r}")
    return number


def _request(key: Optional[Union[int, str]], tempo: Optional[int], single_note: bool):
    key_in = -1 if key is None else key_number(key)
    if tempo is None:
        tempo_in = -1
    elif isinstance(tempo, (int, np.integer)) and 1 <= tempo <= 32767:
        tempo_in = int(tempo)
    else:
        raise ValueError(f"tempo must be from 1 to 32767 beats per minute, not {tempo!r}")
    return key_in, tempo_in, 0 if single_note else 1


class Renderer:
    """A renderer context of the library. Successive renders on one renderer
    carry its state over (glides, modulators, effect lines), as successive
    renders of one process do; the first render on a new renderer equals the
    tool's render of that preset. :func:`render` and :func:`render_many` use
    a fresh renderer per preset. Renders release the GIL: renders on
    different renderers run at the same time, renders on one take turns."""

    def __init__(self) -> None:
        self._native = _kv2wav.Renderer()

    def render(self, preset: PresetLike, key: Optional[Union[int, str]] = None,
               tempo: Optional[int] = None, single_note: bool = False,
               progress: Optional[Progress] = None) -> RenderResult:
        """Renders a preset (a :class:`Preset`, the bytes of a preset file, or
        its path). ``key`` (0 to 108, or a name such as ``"C4"``) and
        ``tempo`` override the preset's;
        ``single_note`` plays one note even for a preset with a sequence;
        ``progress(frames_done, frames_total)`` is called as it goes.

        Raises :class:`LoadError` for a preset the library does not load and
        :class:`RenderError` for a render that fails."""
        request = _request(key, tempo, single_note)
        name = _name_of(preset)
        try:
            out = self._native.render(_image_of(preset), *request, progress)
        except (LoadError, RenderError) as e:
            e.path = e.path or name
            raise
        return RenderResult(out.audio, out.key, out.tempo, out.sequence_bars, out.flags)


def render(preset: PresetLike, key: Optional[Union[int, str]] = None,
           tempo: Optional[int] = None,
           single_note: bool = False, progress: Optional[Progress] = None) -> RenderResult:
    """One render on a fresh renderer: the samples the ``kv2wav`` tool writes."""
    return Renderer().render(preset, key, tempo, single_note, progress)


def _progress_bar(total: Optional[int], wanted: bool, unit: str = "preset"):
    # A bar redraws itself with control characters: only for a terminal.
    if not wanted or not sys.stderr.isatty():
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm(total=total, unit=unit, dynamic_ncols=True)


def _run_batch(items: List[Any], task: Callable[[Any], Any], workers: Optional[int],
               progress: bool) -> List[Any]:
    """Runs task over items on a thread pool; outcomes in input order, an
    exception standing for each failure."""
    workers = workers or os.cpu_count() or 1
    if workers < 1:
        raise ValueError(f"workers must be 1 or more, not {workers}")
    outcomes: List[Any] = [None] * len(items)
    bar = _progress_bar(len(items), progress)
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
            futures = {pool.submit(task, item): i for i, item in enumerate(items)}
            for future in concurrent.futures.as_completed(futures):
                i = futures[future]
                try:
                    outcomes[i] = future.result()
                except Exception as e:  # each failure stays with its item
                    outcomes[i] = e
                if bar is not None:
                    bar.update(1)
    finally:
        if bar is not None:
            bar.close()
    return outcomes


def _raise_failures(outcomes: List[Any]) -> None:
    errors = {i: o for i, o in enumerate(outcomes) if isinstance(o, BaseException)}
    if errors:
        raise BatchError(errors, outcomes)


def _read(item: PresetLike):
    try:
        return _image_of(item)
    except Exception as e:  # each failure stays with its item
        return e


# The most threads the library's batch call starts.
_MOST_THREADS = 256


def _render_images(images: List[Any], key, tempo, single_note, threads: int,
                   names: Optional[List[Optional[str]]] = None,
                   progress: Optional[Callable[[int], Any]] = None) -> List[Any]:
    """Renders the images (bytes, or an exception standing for an item that
    could not be read) in one batch call of the library, each on a fresh
    renderer, with the GIL released; outcomes in input order, an exception
    standing for each failure. ``progress(items_done)`` is called now and
    then while it renders."""
    request = _request(key, tempo, single_note)
    todo = [i for i, image in enumerate(images) if not isinstance(image, BaseException)]
    native = _kv2wav.render_batch([images[i] for i in todo], *request,
                                  min(threads, _MOST_THREADS), progress)
    outcomes = list(images)
    for i, out in zip(todo, native):
        if isinstance(out, BaseException):
            out.path = names[i] if names else None
            outcomes[i] = out
        else:
            outcomes[i] = RenderResult(out.audio, out.key, out.tempo, out.sequence_bars,
                                       out.flags)
    return outcomes


def render_many(presets: Iterable[PresetLike], *, workers: Optional[int] = None,
                key: Optional[Union[int, str]] = None, tempo: Optional[int] = None,
                single_note: bool = False, progress: bool = True) -> List[RenderResult]:
    """Renders presets (or their bytes, or paths) on ``workers`` threads
    (default: the number of cores), each on a fresh renderer, so each result
    equals :func:`render` of that preset alone. Results come in input order.
    The presets render in one batch call of the library, which releases the
    GIL.

    Every preset is tried. When some fail, :class:`BatchError` is raised at
    the end: its ``errors`` maps indexes to exceptions and its ``results``
    holds every outcome. ``progress`` shows a tqdm bar when tqdm is installed
    and standard error is a terminal.
    """
    _request(key, tempo, single_note)
    workers = workers or os.cpu_count() or 1
    if workers < 1:
        raise ValueError(f"workers must be 1 or more, not {workers}")
    items = list(presets)
    images = [_read(item) for item in items]
    bar = _progress_bar(len(items), progress)
    try:
        update = None if bar is None else (lambda done: bar.update(done - bar.n))
        outcomes = _render_images(images, key, tempo, single_note, workers,
                                  [_name_of(item) for item in items], update)
        if bar is not None:
            bar.update(len(items) - bar.n)
    finally:
        if bar is not None:
            bar.close()
    _raise_failures(outcomes)
    return outcomes
