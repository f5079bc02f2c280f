"""Renders on a Dask cluster (Debian's python3-dask and python3-distributed,
imported only when this module is).

    from distributed import Client
    import kv2wav.dask
    client = Client("tcp://scheduler-host:8786")   # or Client(LocalCluster(...))
    results = kv2wav.dask.render_many(paths, client)

The caller reads every preset and ships its bytes, never a path, so a worker
needs no access to the caller's files. Each task renders ``batch_size``
presets in one batch call of the library, each on a fresh renderer; the results equal :func:`kv2wav.render_many`'s.
Every worker needs Python with numpy, dask and distributed and this package
installed (the same version, ``pip install --no-index --no-build-isolation
./python`` as for the caller); :func:`kv2wav.dataset.write_dataset` with a
client also needs python3-soundfile and an output folder on a file system
that every worker shares.
"""

from __future__ import annotations

import os
import uuid
from typing import Any, Iterable, List, Optional

import distributed

from ._core import PresetLike, RenderResult, _raise_failures, _read, _render_images, _request


def _render_batch(images: List[Any], key, tempo, single_note) -> List[Any]:
    # A task holds one of its worker's threads: its batch renders on that one.
    return _render_images(images, key, tempo, single_note, 1)


def _batches(items: List[Any], size: int) -> List[List[Any]]:
    if size < 1:
        raise ValueError(f"batch_size must be 1 or more, not {size}")
    return [items[i:i + size] for i in range(0, len(items), size)]


def render_many(presets: Iterable[PresetLike], client: "distributed.Client", *,
                key: Optional[int] = None, tempo: Optional[int] = None,
                single_note: bool = False, batch_size: int = 16) -> List[RenderResult]:
    """:func:`kv2wav.render_many` on the cluster of ``client``: the same
    results in input order, the same :class:`kv2wav.BatchError` when some
    fail."""
    _request(key, tempo, single_note)
    images = [_read(item) for item in presets]
    futures = [client.submit(_render_batch, batch, key, tempo, single_note, pure=False)
               for batch in _batches(images, batch_size)]
    outcomes = [o for batch in client.gather(futures) for o in batch]
    _raise_failures(outcomes)
    return outcomes


def _write_batch(entries, out_dir, fmt, key, tempo, single_note) -> List[Any]:
    from .dataset import render_item
    outcomes = []
    for image, name, source in entries:
        if isinstance(image, BaseException):
            outcomes.append(image)
            continue
        try:
            outcomes.append(render_item(image, name, out_dir, fmt, key, tempo, single_note,
                                        source))
        except Exception as e:  # each failure stays with its item
            outcomes.append(e)
    return outcomes


def _sees_token(path: str, token: str) -> bool:
    try:
        with open(path, encoding="utf-8") as f:
            return f.read() == token
    except OSError:
        return False


def check_shared_folder(client: "distributed.Client", out_dir: str) -> None:
    """Raises OSError unless every worker of the cluster reads a file that
    the caller has just written into ``out_dir``."""
    token = uuid.uuid4().hex
    probe = os.path.join(out_dir, f".kv2wav-probe-{token}")
    with open(probe, "w", encoding="utf-8") as f:
        f.write(token)
    try:
        seen = client.run(_sees_token, probe, token)
    finally:
        os.remove(probe)
    blind = sorted(worker for worker, ok in seen.items() if not ok)
    if blind:
        raise OSError(f"{out_dir} is not on a file system that every worker shares: "
                      f"{', '.join(blind)} cannot read it")


def _write_on_cluster(client, named, out_dir, fmt, key, tempo, single_note,
                      batch_size) -> List[Any]:
    check_shared_folder(client, out_dir)
    futures = [client.submit(_write_batch, batch, out_dir, fmt, key, tempo, single_note,
                             pure=False)
               for batch in _batches(named, batch_size)]
    return [o for batch in client.gather(futures) for o in batch]


__all__ = ["render_many", "check_shared_folder"]
