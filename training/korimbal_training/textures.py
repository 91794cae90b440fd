"""Texture pieces: General MIDI files aimed at what transcribers miss most.

Each piece of one seed lays two to four parts over a chord progression,
each part one texture:
    strum      guitar chords strummed down and up, 4 to 6 strings a few
               milliseconds apart, some palm-muted (short) or let ring
    pluck      fingerpicked guitar patterns (bass string and treble notes)
    organ      held organ chords that change by voice leading, a melody
    ensemble   string, choir or brass ensemble chords with doubled octaves
    block      dense piano (or keys) chords of 5 to 10 notes over several
               octaves, octave doublings included
    run        fast scale runs and arpeggios, notes of 30 to 100 ms
    repeat     one pitch struck again and again (tremolo, repeated chords)
    staccato   short notes down to 30 ms
    bass       a bass line on the chord roots
A drum part on channel 10 sounds in about half of the pieces; the truth
never lists it.
"""
import random

import mido

from .generate import DRUM_KITS, MAJOR, MINOR, PPQ, Piece, _progression, _write_track

GUITARS = list(range(24, 32))
ORGANS = list(range(16, 24))
ENSEMBLES = list(range(48, 56)) + [40, 41, 42, 44, 45, 60, 61]
KEYS = list(range(0, 16)) + [16, 19, 46]
LEADS = [0, 4, 11, 24, 26, 40, 56, 57, 64, 65, 68, 71, 73, 74, 80, 81, 104, 105]
BASSES = list(range(32, 40)) + [43, 58]
TEXTURES = ["strum", "pluck", "organ", "ensemble", "block", "run", "repeat", "staccato"]


def _ms_ticks(ms, bpm):
    return max(1, int(round(ms / 1000 * bpm / 60 * PPQ)))


def generate_texture(seed):
    """Returns (mido.MidiFile, description dict) of the texture piece of this seed."""
    rng = random.Random(seed)
    numerator, denominator = rng.choice([(4, 4), (4, 4), (3, 4), (6, 8), (2, 4)])
    beat = PPQ * 4 // denominator
    bar = numerator * beat
    bars = rng.randint(4, 10)
    bpm = rng.uniform(60, 180)
    tonic = rng.randint(0, 11)
    scale = rng.choice([MAJOR, MINOR])
    chords = _progression(rng, bars, scale)
    textures = rng.sample(TEXTURES, rng.choice([1, 2, 2, 3]))
    if rng.random() < 0.6:
        textures.append("bass")
    drums = rng.random() < 0.5
    piece = Piece()
    parts = []
    channels = [c for c in range(16) if c != 9]
    for index, texture in enumerate(textures):
        channel = channels[index]
        program = rng.choice({"strum": GUITARS, "pluck": GUITARS, "organ": ORGANS, "ensemble": ENSEMBLES,
                              "block": KEYS, "run": LEADS + KEYS, "repeat": LEADS + KEYS + GUITARS,
                              "staccato": LEADS + KEYS + [45], "bass": BASSES}[texture])
        piece.add(channel, 0, mido.Message("program_change", channel=channel, program=program))
        piece.add(channel, 0, mido.Message("control_change", channel=channel, control=7, value=rng.randint(80, 127)))
        piece.add(channel, 0, mido.Message("control_change", channel=channel, control=10, value=rng.randint(20, 107)))
        parts.append({"role": texture, "program": program, "channel": channel})
        centre, spread = rng.uniform(45, 115), rng.uniform(5, 30)

        def vel():
            return max(1, min(127, int(rng.gauss(centre, spread))))

        _TEXTURE_WRITERS[texture](piece, rng, channel, chords, tonic, scale, bars, bar, beat, bpm, vel)

    if drums:
        piece.add(9, 0, mido.Message("program_change", channel=9, program=rng.choice(DRUM_KITS)))
        sub = beat // rng.choice([2, 4])
        for b in range(bars):
            for t in range(0, bar, sub):
                at = b * bar + t
                if t % bar == 0 or (t % (2 * beat) == 0 and rng.random() < 0.5):
                    piece.note(9, at, sub, 36, rng.randint(80, 127))
                elif t % beat == 0 and (t // beat) % 2 == 1:
                    piece.note(9, at, sub, rng.choice([38, 40]), rng.randint(70, 120))
                piece.note(9, at, sub // 2, rng.choice([42, 42, 44, 46, 51]), rng.randint(30, 100))

    piece.note_events()
    mid = mido.MidiFile(type=1, ticks_per_beat=PPQ)
    meta = mido.MidiTrack()
    _write_track(meta, [(0, 0, mido.MetaMessage("time_signature", numerator=numerator, denominator=denominator)),
                        (0, 1, mido.MetaMessage("set_tempo", tempo=int(round(60e6 / bpm))))])
    mid.tracks.append(meta)
    for channel in sorted(piece.events):
        track = mido.MidiTrack()
        _write_track(track, piece.events[channel])
        mid.tracks.append(track)
    return mid, {"meter": f"{numerator}/{denominator}", "tempo": "fixed", "bpm": round(bpm, 1),
                 "texture": "+".join(textures), "parts": parts, "drums": drums}


def _voicing(chord, tonic, low, count, rng):
    """count chord tones from `low` upwards, chord tones repeated in higher octaves."""
    pcs = [(tonic + c) % 12 for c in chord]
    notes, n = [], low
    while len(notes) < count and n <= 107:
        if n % 12 in pcs and (not notes or rng.random() < 0.85):
            notes.append(n)
        n += 1
    return notes


def _strum(piece, rng, ch, chords, tonic, scale, bars, bar, beat, bpm, vel):
    pattern = rng.choice([[0, 2, 3, 5, 6], [0, 2, 4, 6], [0, 3, 6], [0, 1, 2, 3, 4, 5, 6, 7]])
    muted = rng.random() < 0.3
    ring = rng.random() < 0.4
    gap = rng.uniform(5, 25)
    eighth = beat // 2
    for b in range(bars):
        notes = _voicing(chords[b], tonic, rng.randint(40, 52), rng.randint(4, 6), rng)
        for k in pattern:
            at = b * bar + k * eighth
            if at >= (b + 1) * bar:
                continue
            down = k % 2 == 0
            order = notes if down else notes[::-1]
            strings = order if down else order[:rng.randint(3, len(order))]
            v = vel()
            length = _ms_ticks(rng.uniform(40, 110), bpm) if muted else (
                (b + 1) * bar - at if ring else eighth * rng.uniform(0.7, 1.6))
            for i, n in enumerate(strings):
                piece.note(ch, at + i * _ms_ticks(gap, bpm), length, n, max(1, min(127, v - 3 * i + rng.randint(-5, 5))))


def _pluck(piece, rng, ch, chords, tonic, scale, bars, bar, beat, bpm, vel):
    unit = beat // rng.choice([2, 3, 4])
    for b in range(bars):
        notes = _voicing(chords[b], tonic, rng.randint(40, 50), 6, rng)
        seq = [notes[0]] + [rng.choice(notes[2:]) for _ in range(7)]
        for k, at in enumerate(range(0, bar, unit)):
            n = notes[0] if at % beat == 0 and rng.random() < 0.5 else seq[k % len(seq)]
            piece.note(ch, b * bar + at, unit * rng.uniform(1.0, 4.0), n, vel())


def _organ(piece, rng, ch, chords, tonic, scale, bars, bar, beat, bpm, vel):
    for b in range(bars):
        v = vel()
        for n in _voicing(chords[b], tonic, rng.randint(48, 55), rng.randint(3, 5), rng):
            piece.note(ch, b * bar, bar * 0.98, n, v)
        t = 0
        while t < bar:
            length = rng.choice([beat // 2, beat, beat, 2 * beat])
            pitch = 12 * rng.randint(5, 7) + (tonic + rng.choice(scale)) % 12
            piece.note(ch, b * bar + t, length * 0.95, min(107, pitch), v)
            t += length


def _ensemble(piece, rng, ch, chords, tonic, scale, bars, bar, beat, bpm, vel):
    swells = rng.random() < 0.5
    for b in range(bars):
        base = _voicing(chords[b], tonic, rng.randint(43, 55), rng.randint(3, 4), rng)
        voices = sorted(set(base + [n + 12 for n in base if n + 12 <= 96 and rng.random() < 0.6]))
        starts = [0] if swells else [0, bar // 2]
        for s in starts:
            v = vel()
            for n in voices:
                piece.note(ch, b * bar + s, (bar - s if swells else bar // 2) * 0.97, n, v)


def _block(piece, rng, ch, chords, tonic, scale, bars, bar, beat, bpm, vel):
    rhythm = rng.choice([[0], [0, 2], [0, 1, 2, 3], [0, 1.5, 3]])
    for b in range(bars):
        count = rng.randint(5, 10)
        notes = _voicing(chords[b], tonic, rng.randint(28, 45), count, rng)
        for r in rhythm:
            at = int(b * bar + r * beat)
            if at >= (b + 1) * bar:
                continue
            v = vel()
            length = min((b + 1) * bar - at, beat * rng.uniform(0.5, 2.0))
            for n in notes:
                piece.note(ch, at, length, n, max(1, min(127, v + rng.randint(-10, 10))))


def _run(piece, rng, ch, chords, tonic, scale, bars, bar, beat, bpm, vel):
    for b in range(bars):
        t = 0
        while t < bar:
            ms = rng.uniform(30, 110)
            step = max(PPQ // 32, _ms_ticks(ms, bpm))
            count = rng.randint(4, 16)
            pitch = rng.randint(48, 84)
            direction = rng.choice([-1, 1])
            arpeggio = rng.random() < 0.4
            for _ in range(count):
                if t >= bar:
                    break
                piece.note(ch, b * bar + t, max(_ms_ticks(30, bpm), step * rng.uniform(0.6, 1.0)),
                           min(107, max(24, pitch)), vel())
                if arpeggio:
                    pitch += direction * rng.choice([3, 4, 5])
                else:
                    degree = (pitch - tonic) % 12
                    nxt = [d for d in scale if (d - degree) % 12 in (1, 2)] if direction > 0 else \
                          [d for d in scale if (degree - d) % 12 in (1, 2)]
                    pitch += direction * (1 if not nxt else min((direction * (d - degree)) % 12 for d in nxt))
                t += step
            t += beat * rng.choice([0, 0, 1])


def _repeat(piece, rng, ch, chords, tonic, scale, bars, bar, beat, bpm, vel):
    for b in range(bars):
        notes = _voicing(chords[b], tonic, rng.randint(48, 72), rng.choice([1, 1, 2, 3]), rng)
        ms = rng.uniform(60, 250)
        step = _ms_ticks(ms, bpm)
        legato = rng.random() < 0.5
        t = 0
        while t < bar:
            v = vel()
            for n in notes:
                piece.note(ch, b * bar + t, step * (1.0 if legato else rng.uniform(0.3, 0.7)), n, v)
            t += step


def _staccato(piece, rng, ch, chords, tonic, scale, bars, bar, beat, bpm, vel):
    unit = beat // rng.choice([1, 2, 2, 4])
    for b in range(bars):
        for t in range(0, bar, unit):
            if rng.random() < 0.2:
                continue
            pitch = 12 * rng.randint(4, 7) + (tonic + rng.choice(scale)) % 12
            piece.note(ch, b * bar + t, _ms_ticks(rng.uniform(30, 100), bpm), min(107, pitch), vel())


def _bass(piece, rng, ch, chords, tonic, scale, bars, bar, beat, bpm, vel):
    unit = beat * rng.choice([1, 1, 2]) // rng.choice([1, 2])
    for b in range(bars):
        root = 28 + (tonic + chords[b][0] - 28) % 12
        for t in range(0, bar, unit):
            n = root if t == 0 or rng.random() < 0.6 else min(55, root + rng.choice([7, 12, 5]))
            piece.note(ch, b * bar + t, unit * rng.uniform(0.5, 0.95), n, vel())


_TEXTURE_WRITERS = {"strum": _strum, "pluck": _pluck, "organ": _organ, "ensemble": _ensemble, "block": _block,
                    "run": _run, "repeat": _repeat, "staccato": _staccato, "bass": _bass}
