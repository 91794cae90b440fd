#!/usr/bin/env python3
"""Writes the bundled example piece as a Standard MIDI File.

Eight bars in 4/4 at 96 beats per minute in C major: a melody, chords and a
bass line, each on its own track. korimbal's demo renders it with
`korimbal synth` and transcribes the recording; the notes of this file are
the reference that the transcription is scored against.

usage: make_example_midi.py OUTPUT.mid [--tempo BPM] [--repeat N]
"""
import argparse
import struct

PPQ = 960

# (bar chord root, quality) for the eight bars: I vi IV V I IV V I
CHORDS = [(60, "maj"), (57, "min"), (65, "maj"), (67, "maj"),
          (60, "maj"), (65, "maj"), (67, "maj"), (60, "maj")]
TRIADS = {"maj": (0, 4, 7), "min": (0, 3, 7)}

# Melody per bar: (beat offset, length in beats, note), a singable line
# over the chords.
MELODY = [
    [(0, 1, 76), (1, 1, 74), (2, 1, 72), (3, 1, 74)],
    [(0, 1.5, 76), (1.5, 0.5, 77), (2, 2, 76)],
    [(0, 1, 77), (1, 1, 76), (2, 1, 74), (3, 1, 72)],
    [(0, 2, 74), (2, 1, 71), (3, 1, 74)],
    [(0, 1, 76), (1, 1, 79), (2, 1, 77), (3, 1, 76)],
    [(0, 1, 77), (1, 1, 81), (2, 1.5, 79), (3.5, 0.5, 77)],
    [(0, 1, 76), (1, 1, 74), (2, 2, 71)],
    [(0, 4, 72)],
]


def varlen(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    return bytes(reversed(out))


def track(events):
    """events: (tick, order, bytes); note-offs (order 0) before note-ons."""
    body = b""
    now = 0
    for tick, _, data in sorted(events, key=lambda e: (e[0], e[1])):
        body += varlen(tick - now) + data
        now = tick
    body += b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body


def notes(channel, items):
    events = []
    for start, length, pitch, velocity in items:
        on, off = int(round(start * PPQ)), int(round((start + length) * PPQ))
        events.append((on, 1, bytes([0x90 | channel, pitch, velocity])))
        events.append((off, 0, bytes([0x80 | channel, pitch, 0])))
    return events


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--tempo", type=float, default=96.0)
    parser.add_argument("--repeat", type=int, default=1)
    args = parser.parse_args()

    melody, chords, bass = [], [], []
    for r in range(args.repeat):
        for bar in range(8):
            at = (r * 8 + bar) * 4
            for beat, length, pitch in MELODY[bar]:
                melody.append((at + beat, length, pitch, 100))
            root, quality = CHORDS[bar]
            for half in (0, 2):
                for step in TRIADS[quality]:
                    chords.append((at + half, 1.9, root - 12 + step, 72))
            for beat in range(4):
                pitch = root - 24 + (7 if beat % 2 else 0)
                bass.append((at + beat, 0.9, pitch, 90))

    us = int(round(60_000_000 / args.tempo))
    tempo = [(0, 0, b"\xff\x58\x04\x04\x02\x18\x08"),
             (0, 0, b"\xff\x51\x03" + us.to_bytes(3, "big"))]
    tracks = [track(tempo), track(notes(0, melody)), track(notes(1, chords)),
              track(notes(2, bass))]
    with open(args.output, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), PPQ))
        for t in tracks:
            f.write(t)


if __name__ == "__main__":
    main()
