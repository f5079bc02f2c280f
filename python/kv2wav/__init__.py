"""kv2wav: bit-exact renders of synthesizer preset files as numpy arrays.

>>> import kv2wav
>>> preset = kv2wav.Preset.load("acid_bass.syn")
>>> result = kv2wav.render(preset)          # int16 frames, shape (frames, 2)
>>> results = kv2wav.render_many(paths)     # on threads, in input order

``kv2wav.dataset`` writes datasets with a manifest;
``kv2wav.dask`` renders on a Dask cluster; :func:`plot` draws a render or a
preset.
"""

from ._core import (LIBRARY_VERSION, FLAG_LEGACY, FLAG_RELEASE_PASS, FLAG_SEQUENCE, SAMPLE_RATE, Preset,
                    RenderResult, Renderer, render, render_many)
from ._errors import BatchError, LoadError, PresetError, RenderError
from ._fields import FIELDS, Field

__version__ = "1.0.0"

__all__ = [
    "SAMPLE_RATE", "LIBRARY_VERSION", "FLAG_LEGACY", "FLAG_RELEASE_PASS", "FLAG_SEQUENCE",
    "Preset", "Field", "FIELDS", "Renderer", "RenderResult", "render", "render_many", "plot",
    "LoadError", "RenderError", "PresetError", "BatchError",
]


def plot(audio_or_preset, path=None, **options):
    """Draws a render (or a preset, rendered first): see :func:`kv2wav.plotting.plot`."""
    from .plotting import plot as draw
    return draw(audio_or_preset, path, **options)
