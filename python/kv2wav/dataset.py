"""Datasets of renders with their provenance.

:func:`write_dataset` writes, for each preset, ``NAME.flac`` (or ``.wav``),
``NAME.syn`` (the preset file), ``NAME.json`` (its JSON form) and one line of
``manifest.jsonl`` (the names the tool's ``render --manifest`` uses, where
they mean the same)::

    {"name": "000000", "output": "000000.flac", "preset": "000000.syn",
     "json": "000000.json", "preset_sha256": "...", "pcm_sha256": "...",
     "frames": 176400, "seconds": 4.0, "peak": 30211, "peak_dbfs": -0.7,
     "key": 36, "tempo": 120, "single_note": false, "sequence_bars": 2,
     "legacy": false, "flags": 4,
     "request": {"key": null, "tempo": null, "single_note": false},
     "library_version": "...", "source": "the path it came from, or null"}

``pcm_sha256`` is the SHA-256 of the frames as 16-bit little-endian
interleaved PCM (channel 0 first), exactly the bytes a render gives, so
:func:`verify_dataset` (or anyone) can re-render each preset file and check
the dataset bit for bit. The manifest lists the items in input order.
"""

from __future__ import annotations

import hashlib
import json
import os
from typing import Any, Dict, Iterable, List, Optional, Union

from ._core import (LIBRARY_VERSION, Preset, PresetLike, RenderResult, Renderer, _image_of, _name_of,
                    _raise_failures, _request, _run_batch)
from ._errors import BatchError

AUDIO_FORMATS = ("flac", "wav")
MANIFEST = "manifest.jsonl"


def pcm_sha256(audio) -> str:
    """SHA-256 of frames as 16-bit little-endian interleaved PCM."""
    import numpy as np
    return hashlib.sha256(np.ascontiguousarray(audio, dtype="<i2").tobytes()).hexdigest()


def _write_whole(path: str, data: Union[bytes, str]) -> None:
    temporary = f"{path}.{os.getpid()}.part"
    with open(temporary, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)
    os.replace(temporary, path)


def _write_audio(path: str, result: RenderResult, fmt: str) -> None:
    import soundfile
    temporary = f"{path}.{os.getpid()}.part"
    try:
        soundfile.write(temporary, result.audio, 44100, subtype="PCM_16", format=fmt.upper())
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise


def render_item(image: bytes, name: str, out_dir: str, fmt: str, key: Optional[int],
                tempo: Optional[int], single_note: bool,
                source: Optional[str] = None) -> Dict[str, Any]:
    """Renders one preset file image and writes its files; its manifest entry."""
    result = Renderer().render(image, key, tempo, single_note)
    preset = Preset.from_bytes(image)
    stored = preset.to_bytes()
    output, preset_name, json_name = f"{name}.{fmt}", f"{name}.syn", f"{name}.json"
    _write_audio(os.path.join(out_dir, output), result, fmt)
    _write_whole(os.path.join(out_dir, preset_name), stored)
    _write_whole(os.path.join(out_dir, json_name), preset.to_json() + "\n")
    peak = result.peak_dbfs
    return {
        "name": name, "output": output, "preset": preset_name, "json": json_name,
        "preset_sha256": hashlib.sha256(stored).hexdigest(),
        "pcm_sha256": pcm_sha256(result.audio),
        "frames": result.frames, "seconds": round(result.seconds, 6), "peak": result.peak,
        "peak_dbfs": None if peak == float("-inf") else round(peak, 2),
        "key": result.key, "tempo": result.tempo, "single_note": single_note,
        "sequence_bars": result.sequence_bars, "legacy": result.legacy, "flags": result.flags,
        "request": {"key": key, "tempo": tempo, "single_note": single_note},
        "library_version": LIBRARY_VERSION, "source": source,
    }


def _check_format(fmt: str) -> str:
    fmt = fmt.lower()
    if fmt not in AUDIO_FORMATS:
        raise ValueError(f"format must be one of {', '.join(AUDIO_FORMATS)}, not {fmt!r}")
    return fmt


def write_manifest(out_dir: str, entries: List[Dict[str, Any]]) -> str:
    path = os.path.join(out_dir, MANIFEST)
    _write_whole(path, "".join(json.dumps(e) + "\n" for e in entries))
    return path


def write_dataset(presets: Iterable[PresetLike], out_dir: Union[str, "os.PathLike[str]"], *,
                  workers: Optional[int] = None, format: str = "flac",
                  key: Optional[int] = None, tempo: Optional[int] = None,
                  single_note: bool = False, progress: bool = True, client=None,
                  batch_size: int = 16) -> List[Dict[str, Any]]:
    """Renders each preset (a :class:`Preset`, its bytes or a path) and writes
    its audio (FLAC or WAV, 16-bit), preset file and JSON into ``out_dir``,
    named by position (``000000``...), then ``manifest.jsonl``. Returns the
    manifest entries.

    ``workers`` threads render at once. With a Dask ``client`` the renders
    run on the cluster instead, in batches of ``batch_size``, and each worker
    writes its files itself: ``out_dir`` must then be a folder that every
    worker sees at the same path (a shared file system); this is checked
    before any render starts.

    Every preset is tried; when some fail, the manifest holds the others and
    :class:`BatchError` is raised at the end."""
    fmt = _check_format(format)
    _request(key, tempo, single_note)
    out = os.path.abspath(os.fspath(out_dir))
    os.makedirs(out, exist_ok=True)
    items = list(presets)
    width = max(6, len(str(max(len(items) - 1, 0))))
    named = [(_image_of_or_error(item), f"{i:0{width}d}", _name_of(item))
             for i, item in enumerate(items)]

    if client is not None:
        from .dask import _write_on_cluster
        outcomes = _write_on_cluster(client, named, out, fmt, key, tempo, single_note,
                                     batch_size)
    else:
        def task(entry):
            image, name, source = entry
            if isinstance(image, BaseException):
                raise image
            return render_item(image, name, out, fmt, key, tempo, single_note, source)
        outcomes = _run_batch(named, task, workers, progress)
    write_manifest(out, [o for o in outcomes if not isinstance(o, BaseException)])
    _raise_failures(outcomes)
    return outcomes


def _image_of_or_error(item: PresetLike):
    try:
        return _image_of(item)
    except Exception as e:  # reported with its item at the end
        return e


def read_manifest(out_dir: Union[str, "os.PathLike[str]"]) -> List[Dict[str, Any]]:
    with open(os.path.join(os.fspath(out_dir), MANIFEST), encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def verify_dataset(out_dir: Union[str, "os.PathLike[str]"], *,
                   workers: Optional[int] = None, progress: bool = False) -> List[str]:
    """Re-renders every preset file of a dataset and compares it with the
    manifest and the stored audio; the names of the items that differ."""
    import numpy as np
    import soundfile
    folder = os.fspath(out_dir)
    entries = read_manifest(folder)

    def check(entry) -> bool:
        with open(os.path.join(folder, entry["preset"]), "rb") as f:
            image = f.read()
        request = entry.get("request") or {}
        result = Renderer().render(image, request.get("key"), request.get("tempo"),
                                   bool(request.get("single_note")))
        stored, _ = soundfile.read(os.path.join(folder, entry["output"]), dtype="int16",
                                   always_2d=True)
        return (hashlib.sha256(image).hexdigest() == entry["preset_sha256"]
                and pcm_sha256(result.audio) == entry["pcm_sha256"]
                and np.array_equal(stored, result.audio)
                and result.frames == entry["frames"])

    outcomes = _run_batch(entries, check, workers, progress)
    return [e["name"] for e, ok in zip(entries, outcomes) if ok is not True]


__all__ = ["write_dataset", "read_manifest", "verify_dataset", "pcm_sha256", "BatchError"]
