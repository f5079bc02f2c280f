"""One figure of a render: both channels' waveforms, a spectrogram on a log
frequency axis, and for a preset its envelopes and step grid (matplotlib)."""

from __future__ import annotations

import os
from typing import Optional, Union

import numpy as np

from ._core import SAMPLE_RATE, Preset, PresetLike, RenderResult, render

NOTE_NAMES = ("C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B")
STEPS_PER_BAR = 16
TICKS_PER_STEP = 125
ENVELOPES = ("amplitude", "pitch", "filter")


def note_name(note: int) -> str:
    return f"{NOTE_NAMES[note % 12]}{note // 12}"


def _seconds_per_tick(tempo: int) -> float:
    # A tick is 1 ms at 120 beats per minute.
    return 0.12 / max(tempo, 1)


def _breakpoints(envelope: dict):
    """(ticks, levels) of the points an envelope passes through: up to the
    one after its last non-zero level; the first segment starts at 0."""
    times = list(envelope.get("times", [0, 400]))
    levels = [v & 0xFF for v in envelope.get("levels", [255, 0])]
    n = max(len(times), len(levels))
    times += [0] * (n - len(times))
    levels += [0] * (n - len(levels))
    nonzero = [k for k, v in enumerate(levels) if v != 0]
    end = min(nonzero[-1] + 1, n - 1) if nonzero else 0
    ticks = np.cumsum(np.asarray(times[:end + 1], dtype=np.int64))
    return np.concatenate([[0], ticks]), np.concatenate([[0], levels[:end + 1]])


def _spectrogram(mono: np.ndarray, size: int = 2048, hop: int = 512):
    """Magnitudes in dBFS (a full-scale sine peaks near 0), with the frame
    times and bin frequencies."""
    window = np.hanning(size)
    # Frame k is centred on sample k * hop, from the start to past the end.
    padded = np.pad(mono, (size // 2, size // 2 + hop))
    count = 1 + (len(padded) - size) // hop
    frames = np.lib.stride_tricks.sliding_window_view(padded, size)[::hop][:count]
    spectrum = np.abs(np.fft.rfft(frames * window, axis=1)) * (2.0 / window.sum())
    db = 20.0 * np.log10(np.maximum(spectrum, 1e-6))
    times = np.arange(count) * hop / SAMPLE_RATE
    freqs = np.fft.rfftfreq(size, 1.0 / SAMPLE_RATE)
    return times, freqs, db.T


def _draw_waveform(ax, channel: np.ndarray, label: str, seconds: float):
    t = np.arange(len(channel)) / SAMPLE_RATE
    step = max(1, len(channel) // 2400)
    if step > 1:
        # The extremes of each bucket, so that peaks survive the reduction.
        usable = len(channel) // step * step
        buckets = channel[:usable].reshape(-1, step)
        tb = t[:usable:step]
        ax.fill_between(tb, buckets.min(axis=1), buckets.max(axis=1), color="tab:blue",
                        linewidth=0.4, edgecolor="tab:blue")
    else:
        ax.plot(t, channel, color="tab:blue", linewidth=0.6)
    ax.set_xlim(0, max(seconds, 1e-3))
    ax.set_ylim(-1.05, 1.05)
    ax.set_yticks([-1, -0.5, 0, 0.5, 1])
    ax.set_ylabel(f"{label}\n(full scale)")
    ax.grid(True, alpha=0.3)
    peak = float(np.abs(channel).max()) if len(channel) else 0.0
    text = "silent" if peak == 0 else f"peak {20 * np.log10(peak):.1f} dBFS"
    ax.text(0.995, 0.95, text, transform=ax.transAxes, ha="right", va="top", fontsize=8,
            bbox=dict(boxstyle="round", facecolor="white", alpha=0.8, linewidth=0))


def _draw_spectrogram(fig, ax, bar_ax, audio: np.ndarray, seconds: float):
    mono = audio.astype(np.float64).mean(axis=1) / 32768.0
    times, freqs, db = _spectrogram(mono)
    keep = freqs >= 20.0
    mesh = ax.pcolormesh(times, freqs[keep], db[keep], shading="nearest", cmap="magma",
                         vmin=-100.0, vmax=0.0, rasterized=True)
    ax.set_yscale("log")
    ax.set_ylim(20.0, SAMPLE_RATE / 2)
    ax.set_xlim(0, max(seconds, 1e-3))
    ax.set_ylabel("frequency (Hz)")
    ax.set_xlabel("time (s)")
    bar = fig.colorbar(mesh, cax=bar_ax)
    bar.set_label("level (dBFS)")


def _draw_envelopes(ax, data: dict, tempo: int):
    per_tick = _seconds_per_tick(tempo)
    colors = ("tab:red", "tab:green", "tab:purple")
    envelopes = data.get("envelopes", [])
    for i, name in enumerate(ENVELOPES):
        envelope = envelopes[i] if i < len(envelopes) else {}
        off = i > 0 and envelope.get("off", 1) != 0
        if off:
            ax.plot([], [], color=colors[i], linestyle=":", label=f"{name}: off")
            continue
        ticks, levels = _breakpoints(envelope)
        ax.plot(ticks * per_tick, levels, color=colors[i], marker="o", markersize=3,
                linewidth=1.2, label=name)
    ax.set_ylim(-8, 263)
    ax.set_yticks([0, 64, 128, 192, 255])
    ax.set_xlabel(f"time (s) at {tempo} BPM")
    ax.set_ylabel("level (0-255)")
    ax.set_title("envelopes", fontsize=10)
    ax.grid(True, alpha=0.3)
    ax.legend(fontsize=8, loc="best")


def _draw_steps(ax, data: dict, key: int, bars: int):
    notes = list(data.get("notes", []))
    slides = list(data.get("slide", []))
    accents = list(data.get("accent", []))
    steps = [(i, n) for i, n in enumerate(notes) if n >= 0]
    if data.get("sequenceOff", 0) != 0 or bars <= 0 or not steps:
        ax.text(0.5, 0.5, f"single note at {note_name(key)} ({key})", ha="center",
                va="center", transform=ax.transAxes)
        ax.set_xticks([])
        ax.set_yticks([])
        ax.set_title("step grid", fontsize=10)
        return
    total = bars * STEPS_PER_BAR
    steps = [(i, n) for i, n in steps if i < total]
    low = min(n for _, n in steps) - 2
    high = max(n for _, n in steps) + 3
    height = max(0.8, (high - low) / 30)
    for i, n in steps:
        accent = i < len(accents) and accents[i] != 0
        ax.add_patch(_cell(i, n, height, "tab:orange" if accent else "tab:blue"))
        slide = slides[i] if i < len(slides) else 0
        following = [(j, m) for j, m in steps if j > i]
        if slide != 0 and following:
            j, m = following[0]
            ax.plot([i + 1, j], [n, m], color="black", linewidth=1.0,
                    linestyle="-" if slide == 2 else "--")
    ax.set_xlim(0, total)
    ax.set_ylim(low, high)
    for b in range(1, bars):
        ax.axvline(b * STEPS_PER_BAR, color="gray", linewidth=1.0)
    ax.set_xticks([b * STEPS_PER_BAR + STEPS_PER_BAR / 2 for b in range(bars)])
    ax.set_xticklabels([f"bar {b + 1}" for b in range(bars)])
    ax.set_xticks(np.arange(total), minor=True)
    span = high - low
    every = 1 if span <= 14 else 2 if span <= 28 else 4 if span <= 56 else 12
    ticks = [n for n in range(low, high) if n % every == 0]
    ax.set_yticks(ticks)
    ax.set_yticklabels([note_name(n) for n in ticks], fontsize=8)
    ax.grid(True, axis="x", which="minor", alpha=0.2)
    ax.set_ylabel("note")
    ax.set_title("step grid (orange: accent; line: glide, dashed: tie)", fontsize=10)


def _cell(step: int, note: int, height: float, color: str):
    from matplotlib.patches import Rectangle
    return Rectangle((step + 0.08, note - height / 2), 0.84, height, color=color)


def plot(audio_or_preset: Union[np.ndarray, RenderResult, PresetLike],
         path: Optional[Union[str, "os.PathLike[str]"]] = None, *,
         key: Optional[int] = None, tempo: Optional[int] = None, single_note: bool = False,
         title: Optional[str] = None, dpi: int = 100):
    """Draws audio (an int16 array of shape (frames, 2), or a
    :class:`RenderResult`) or a preset (a :class:`Preset`, its bytes or its
    path, rendered first with ``key``, ``tempo`` and ``single_note``).

    Returns the matplotlib Figure (12 x 8 inches for audio, 12 x 11 for a
    preset), made without pyplot; with ``path`` it is also saved there (PNG at
    ``dpi``, or the format the name's extension gives).
    """
    from matplotlib.figure import Figure

    preset: Optional[Preset] = None
    if isinstance(audio_or_preset, RenderResult):
        result: Optional[RenderResult] = audio_or_preset
        audio = result.audio
    elif isinstance(audio_or_preset, np.ndarray):
        result = None
        audio = np.asarray(audio_or_preset)
        if audio.ndim != 2 or audio.shape[1] != 2:
            raise ValueError(f"audio must have shape (frames, 2), not {audio.shape}")
    else:
        preset = (audio_or_preset if isinstance(audio_or_preset, Preset)
                  else Preset.from_bytes(audio_or_preset)
                  if isinstance(audio_or_preset, (bytes, bytearray))
                  else Preset.load(audio_or_preset))
        result = render(preset, key, tempo, single_note)
        audio = result.audio

    seconds = len(audio) / SAMPLE_RATE
    scaled = audio.astype(np.float64) / 32768.0
    if preset is None:
        fig = Figure(figsize=(12, 8), dpi=dpi, layout="constrained")
        grid = fig.add_gridspec(3, 2, height_ratios=[1, 1, 2.2], width_ratios=[60, 1])
    else:
        fig = Figure(figsize=(12, 11), dpi=dpi, layout="constrained")
        grid = fig.add_gridspec(4, 2, height_ratios=[1, 1, 2.2, 2], width_ratios=[60, 1])
    left = fig.add_subplot(grid[0, 0])
    right = fig.add_subplot(grid[1, 0], sharex=left)
    spectrum = fig.add_subplot(grid[2, 0], sharex=left)
    _draw_waveform(left, scaled[:, 0], "left", seconds)
    _draw_waveform(right, scaled[:, 1], "right", seconds)
    left.tick_params(labelbottom=False)
    right.tick_params(labelbottom=False)
    _draw_spectrogram(fig, spectrum, fig.add_subplot(grid[2, 1]), audio, seconds)

    heading = title
    if preset is not None:
        data = preset.to_dict()
        lower = grid[3, :].subgridspec(1, 2, width_ratios=[1, 1.4])
        used_tempo = result.tempo if result.tempo > 0 else 120
        _draw_envelopes(fig.add_subplot(lower[0, 0]), data, used_tempo)
        bars = result.sequence_bars if result.sequence_bars > 0 else 0
        _draw_steps(fig.add_subplot(lower[0, 1]), data, result.key, bars)
        if heading is None:
            name = os.path.basename(preset.path) if preset.path else "preset"
            comment = data.get("comment")
            heading = name + (f": {comment}" if isinstance(comment, str) and comment else "")
    if result is not None:
        played = ("single note" if result.sequence_bars <= 0 else
                  f"{result.sequence_bars} bar{'s' if result.sequence_bars != 1 else ''}")
        line = (f"{seconds:.3f} s, key {note_name(result.key)} ({result.key}), "
                f"tempo {result.tempo}, {played}")
        heading = f"{heading}\n{line}" if heading else line
    if heading:
        fig.suptitle(heading, fontsize=11)
    if path is not None:
        fig.savefig(path, dpi=dpi)
    return fig
