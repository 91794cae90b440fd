#!/usr/bin/env python3
"""Writes the bundled example piece as a Standard MIDI File.

Eight bars in 4/4 at 96 beats per minute in C major: a melody, chords and a
bass line, each on its own track. korimbal's demo renders it with
`korimbal synth` and transcribes the recording; the notes of this file are
the reference that the transcription is scored against. `--piece waltz`
writes a second piece for the tests: eight bars of a waltz in G major, 3/4
at 150 beats per minute after a one-beat pickup.

usage: make_example_midi.py OUTPUT.mid [--piece example|waltz] [--tempo BPM] [--repeat N]
"""
import argparse
import struct

PPQ = 960

# (bar chord root, quality) for the eight bars: I vi IV V I IV V I
CHORDS = [(60, "maj"), (57, "min"), (65, "maj"), (67, "maj"),
          (60, "maj"), (65, "maj"), (67, "maj"), (60, "maj")]
TRIADS = {"maj": (0, 4, 7), "min": (0, 3, 7)}

# The piece starts after one beat of silence, so that its first notes have
# an onset to find. The chords sound on beats 1 and 3 for one beat each: a
# chord tone that the next chord keeps is struck anew after a rest.
LEAD_IN = 1
CHORD_BEATS = 1.0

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


# The waltz: (root, quality) per bar, I IV V7 I vi IV V7 I in G; the bass on
# beat 1, the chord on beats 2 and 3, the melody from a pickup beat on.
WALTZ_CHORDS = [(67, "maj"), (60, "maj"), (62, "7"), (67, "maj"),
                (64, "min"), (60, "maj"), (62, "7"), (67, "maj")]
WALTZ_TRIADS = {"maj": (0, 4, 7), "min": (0, 3, 7), "7": (0, 4, 10)}
WALTZ_PICKUP = [(0, 1, 74)]
WALTZ_MELODY = [
    [(0, 2, 79), (2, 1, 78)],
    [(0, 1, 76), (1, 1, 79), (2, 1, 76)],
    [(0, 2, 78), (2, 1, 72)],
    [(0, 2, 71), (2, 1, 74)],
    [(0, 1, 79), (1, 1, 78), (2, 1, 76)],
    [(0, 2, 76), (2, 1, 74)],
    [(0, 1, 72), (1, 1, 69), (2, 1, 66)],
    [(0, 3, 67)],
]


def waltz(repeat):
    melody = [(beat, length, pitch, 100) for beat, length, pitch in WALTZ_PICKUP]
    chords, bass = [], []
    for r in range(repeat):
        for bar in range(8):
            at = 1 + (r * 8 + bar) * 3
            for beat, length, pitch in WALTZ_MELODY[bar]:
                melody.append((at + beat, length, pitch, 100))
            root, quality = WALTZ_CHORDS[bar]
            bass.append((at, 0.9, root - 24 if root < 64 else root - 36, 90))
            for beat in (1, 2):
                for step in WALTZ_TRIADS[quality]:
                    chords.append((at + beat, 0.8, root - 12 + step, 70))
    return melody, chords, bass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--piece", choices=("example", "waltz"), default="example")
    parser.add_argument("--tempo", type=float)
    parser.add_argument("--repeat", type=int, default=1)
    args = parser.parse_args()
    waltzing = args.piece == "waltz"
    if args.tempo is None:
        args.tempo = 150.0 if waltzing else 96.0

    melody, chords, bass = [], [], []
    for r in range(0 if waltzing else args.repeat):
        for bar in range(8):
            at = LEAD_IN + (r * 8 + bar) * 4
            for beat, length, pitch in MELODY[bar]:
                melody.append((at + beat, length, pitch, 100))
            root, quality = CHORDS[bar]
            for half in (0, 2):
                for step in TRIADS[quality]:
                    chords.append((at + half, CHORD_BEATS, root - 12 + step, 72))
            for beat in range(4):
                pitch = root - 24 + (7 if beat % 2 else 0)
                bass.append((at + beat, 0.9, pitch, 90))

    if waltzing:
        melody, chords, bass = waltz(args.repeat)

    us = int(round(60_000_000 / args.tempo))
    signature = b"\xff\x58\x04\x03\x02\x18\x08" if waltzing else b"\xff\x58\x04\x04\x02\x18\x08"
    tempo = [(0, 0, signature),
             (0, 0, b"\xff\x51\x03" + us.to_bytes(3, "big"))]
    tracks = [track(tempo), track(notes(0, melody)), track(notes(1, chords)),
              track(notes(2, bass))]
    with open(args.output, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), PPQ))
        for t in tracks:
            f.write(t)


if __name__ == "__main__":
    main()
