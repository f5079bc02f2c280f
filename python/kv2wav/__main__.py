"""python -m kv2wav: the tool's subcommands from Python.

    python -m kv2wav render PRESET... [-o OUT] [--key KEY] [--tempo BPM]
                     [--single-note] [--format wav|flac|aiff|raw] [-j N] [--quiet]
    python -m kv2wav plot PRESET [-o FIGURE.png] [--key KEY] [--tempo BPM] [--single-note]
    python -m kv2wav preset show PRESET
    python -m kv2wav preset build JSON -o PRESET
"""

from __future__ import annotations

import argparse
import os
import sys
from typing import List, Optional

from . import _kv2wav
from ._core import Preset, RenderResult, key_number, render_many
from ._errors import BatchError, LoadError, PresetError
from .plotting import note_name

FORMATS = ("wav", "flac", "aiff", "raw")


def _ranged(low: int, high: int, what: str):
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{what} must be an integer, not {text!r}")
        if not low <= value <= high:
            raise argparse.ArgumentTypeError(f"{what} must be from {low} to {high}, not {value}")
        return value
    return parse


def _key(text: str) -> int:
    try:
        return key_number(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{_kv2wav.KEY_RULE}, not {text}") from None


def write_audio(path: str, result: RenderResult, fmt: str) -> None:
    """Writes the frames as 16-bit PCM, under a temporary name first so that
    only a whole file appears."""
    if fmt == "raw":
        data = result.audio.astype("<i2").tobytes()
        if path == "-":
            sys.stdout.buffer.write(data)
            sys.stdout.buffer.flush()
            return
    temporary = f"{path}.{os.getpid()}.part"
    try:
        if fmt == "raw":
            with open(temporary, "wb") as f:
                f.write(data)
        else:
            import soundfile
            soundfile.write(temporary, result.audio, 44100, subtype="PCM_16", format=fmt.upper())
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise


def _format_of(path: Optional[str], chosen: Optional[str]) -> str:
    if chosen:
        return chosen
    ext = os.path.splitext(path or "")[1].lower().lstrip(".")
    return {"aif": "aiff"}.get(ext, ext) if ext in FORMATS + ("aif",) else "wav"


def _outputs(presets: List[str], output: Optional[str], fmt: Optional[str]):
    def named(preset: str, folder: str, f: str) -> str:
        stem = os.path.splitext(os.path.basename(preset))[0]
        return os.path.join(folder, f"{stem}.{f}")

    if output == "-":
        if len(presets) != 1:
            raise SystemExit("kv2wav: -o - takes one preset")
        return [("-", fmt or "raw")]
    if output is None:
        f = fmt or "wav"
        return [(named(p, ".", f), f) for p in presets]
    if len(presets) > 1 or os.path.isdir(output) or output.endswith(os.sep):
        os.makedirs(output, exist_ok=True)
        f = fmt or "wav"
        return [(named(p, output, f), f) for p in presets]
    return [(output, _format_of(output, fmt))]


def _summary(preset: str, out: str, result: RenderResult, single_note: bool) -> str:
    bars = result.sequence_bars
    played = ("single note (--single-note)" if single_note and bars <= 0 else
              "single note" if bars <= 0 else "1 bar" if bars == 1 else f"{bars} bars")
    peak = result.peak_dbfs
    line = (f"{preset} -> {'stdout' if out == '-' else out}: {result.frames} frames, "
            f"{result.seconds:.3f} s, peak {'-inf' if peak == float('-inf') else f'{peak:.1f}'}"
            f" dBFS, key {note_name(result.key)} ({result.key}), tempo {result.tempo}, {played}")
    if result.legacy:
        line += "; older file version, rendered by the legacy stand-in"
    return line


def cmd_render(args) -> int:
    outputs = _outputs(args.presets, args.output, args.format)
    results = []
    try:
        results = render_many(args.presets, workers=args.jobs, key=args.key, tempo=args.tempo,
                              single_note=args.single_note,
                              progress=not args.quiet and sys.stderr.isatty())
    except BatchError as e:
        results = e.results
    status = 0
    for preset, (out, fmt), result in zip(args.presets, outputs, results):
        if isinstance(result, BaseException):
            reason = result.reason if hasattr(result, "reason") else str(result)
            print(f"{preset}: {reason}", file=sys.stderr)
            status = 1
            continue
        try:
            write_audio(out, result, fmt)
        except Exception as e:
            print(f"{preset}: cannot write {out} ({e})", file=sys.stderr)
            status = 1
            continue
        if not args.quiet:
            print(_summary(preset, out, result, args.single_note), file=sys.stderr)
    return status


def cmd_plot(args) -> int:
    from .plotting import plot
    out = args.output or os.path.splitext(os.path.basename(args.preset))[0] + ".png"
    try:
        plot(Preset.load(args.preset), out, key=args.key, tempo=args.tempo,
             single_note=args.single_note)
    except LoadError as e:
        print(f"{args.preset}: {e.reason}", file=sys.stderr)
        return 1
    if not args.quiet:
        print(f"{args.preset} -> {out}", file=sys.stderr)
    return 0


def cmd_show(args) -> int:
    try:
        print(Preset.load(args.preset).to_json())
    except LoadError as e:
        print(f"{args.preset}: {e.reason}", file=sys.stderr)
        return 1
    return 0


def cmd_build(args) -> int:
    try:
        text = sys.stdin.read() if args.json == "-" else open(args.json, encoding="utf-8").read()
        data = Preset.from_json(text).to_bytes()
    except (OSError, UnicodeDecodeError, PresetError) as e:
        print(f"{args.json}: {e}", file=sys.stderr)
        return 1
    if args.output == "-":
        sys.stdout.buffer.write(data)
        return 0
    temporary = f"{args.output}.{os.getpid()}.part"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, args.output)
    return 0


def parser() -> argparse.ArgumentParser:
    top = argparse.ArgumentParser(prog="python -m kv2wav",
                                  description="Renders synthesizer preset files to 16-bit "
                                              "stereo 44,100 Hz audio.")
    sub = top.add_subparsers(dest="command", required=True)

    def request_options(p):
        p.add_argument("--key", type=_key,
                       help="key to play at: 0 (C0) to 108 (C9), or a name such as F#2")
        p.add_argument("--tempo", type=_ranged(1, 32767, "--tempo"),
                       help="tempo in beats per minute")
        p.add_argument("--single-note", action="store_true",
                       help="play one note at the key even if the preset has a sequence")
        p.add_argument("-q", "--quiet", action="store_true", help="print nothing but errors")

    r = sub.add_parser("render", help="render presets to audio files")
    r.add_argument("presets", nargs="+", metavar="PRESET")
    r.add_argument("-o", "--output",
                   help="output file; a folder for several presets; - for standard output")
    r.add_argument("--format", choices=FORMATS,
                   help="wav, flac, aiff or raw (default: wav, or the -o name)")
    r.add_argument("-j", "--jobs", type=_ranged(1, 1024, "--jobs"),
                   help="renders at once (default: number of cores)")
    request_options(r)
    r.set_defaults(run=cmd_render)

    p = sub.add_parser("plot", help="draw a preset's render, envelopes and step grid")
    p.add_argument("preset", metavar="PRESET")
    p.add_argument("-o", "--output", help="figure file (default: PRESET's name .png)")
    request_options(p)
    p.set_defaults(run=cmd_plot)

    preset = sub.add_parser("preset", help="convert between preset files and JSON")
    conv = preset.add_subparsers(dest="conversion", required=True)
    show = conv.add_parser("show", help="print a preset file as JSON")
    show.add_argument("preset", metavar="PRESET")
    show.set_defaults(run=cmd_show)
    build = conv.add_parser("build", help="write a preset file from JSON")
    build.add_argument("json", metavar="JSON", help="JSON file; - for standard input")
    build.add_argument("-o", "--output", required=True,
                       help="preset file to write; - for standard output")
    build.set_defaults(run=cmd_build)
    return top


def main(argv: Optional[List[str]] = None) -> int:
    args = parser().parse_args(argv)
    return args.run(args)


if __name__ == "__main__":
    sys.exit(main())
