#!/usr/bin/env python3
"""Writes the MIDI fixtures of the tool's tests into the folder given.

Each file is written here event by event, so the bytes are known without any
MIDI library. notes_test.cpp holds the steps each file must give."""
import struct
import sys
from pathlib import Path


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def track(events, running_status=False):
    """events: (tick, bytes) in any order; running status drops repeated status bytes."""
    data = b""
    now = 0
    last = None
    for tick, msg in sorted(events, key=lambda e: e[0]):
        data += vlq(tick - now)
        now = tick
        if running_status and msg[0] < 0xF0 and msg[0] == last:
            msg = msg[1:]
        else:
            last = msg[0] if msg[0] < 0xF0 else None
        data += msg
    data += vlq(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data


def midi(fmt, division, tracks):
    return b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), division) + b"".join(tracks)


def tempo(bpm):
    return b"\xff\x51\x03" + struct.pack(">I", round(60_000_000 / bpm))[1:]


def note(channel, key, start, end, velocity=80, off_as_on=False):
    off = bytes([0x90 | channel, key, 0]) if off_as_on else bytes([0x80 | channel, key, 64])
    return [(start, bytes([0x90 | channel, key, velocity])), (end, off)]


def main(folder):
    out = Path(folder)
    out.mkdir(parents=True, exist_ok=True)
    q = 96  # ticks per quarter note; a step is 24
    basic = [(0, tempo(120)), (0, b"\xff\x03\x05basic")]
    basic += note(0, 60, 0, 4 * 24)
    basic += note(0, 62, 8 * 24, 10 * 24, velocity=110)
    basic += note(0, 64, 12 * 24 + 5, 13 * 24 - 3)  # off the grid by less than half a step
    (out / "basic.mid").write_bytes(midi(0, q, [track(basic)]))

    q = 480  # a step is 120
    conductor = [(0, tempo(100)), (1920 * 2, tempo(140))]
    legato = note(0, 57, 0, 360, off_as_on=True) + note(0, 59, 240, 480, off_as_on=True)
    legato += [(480, b"\xf0\x03\x7e\x7f\xf7")]  # a system exclusive message to skip
    (out / "legato.mid").write_bytes(
        midi(1, q, [track(conductor), track(legato, running_status=True)]))

    q = 96
    channels = note(0, 62, 4 * 24, 5 * 24)
    channels += note(1, 60, 0, 24) + note(1, 64, 0, 48)  # a chord: the later one sounds
    channels += note(1, 100, 6 * 24, 7 * 24)  # above C6: one octave down
    channels += note(1, 10, 7 * 24, 8 * 24)  # below C0: up to C0 and above
    (out / "channels.mid").write_bytes(midi(0, q, [track(channels)]))

    long_notes = []
    for bar in range(10):
        long_notes += note(0, 48 + bar, bar * 16 * 24, bar * 16 * 24 + 24)
    (out / "long.mid").write_bytes(midi(0, 96, [track(long_notes)]))

    # 25 frames of 40 ticks: 1000 ticks a second, a step is 125 at 120 BPM.
    timecode = note(0, 72, 0, 250) + note(0, 74, 500, 625)
    (out / "timecode.mid").write_bytes(midi(0, 0xE728, [track(timecode)]))


if __name__ == "__main__":
    main(sys.argv[1])
