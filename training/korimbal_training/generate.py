"""Generated pieces: General MIDI files written from one seed each.

A piece has a key, a metre (2/4, 3/4, 4/4, 5/4 or 6/8), a tempo map (one
tempo, a step, or a ramp), a chord progression and one to six parts. Each
part has a role (melody, chords, pad, arpeggio, bass, free polyphony), a
program from any General MIDI family, a velocity range and an articulation
(staccato to legato, re-struck notes); about half the pieces carry a drum
part on channel 10, which the truth never lists.
"""
import random

import mido

PPQ = 480
METERS = [(2, 4), (3, 4), (4, 4), (5, 4), (6, 8)]
METER_WEIGHTS = [2, 3, 5, 1, 2]
MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]
# GM families of eight programs; 120..127 (sound effects) carry no pitch worth labelling.
FAMILIES = list(range(15))
ROLE_RANGES = {  # lowest and highest MIDI note a role uses before a random shift
    "melody": (55, 96), "chords": (48, 84), "pad": (43, 84), "arpeggio": (43, 91),
    "bass": (28, 55), "free": (24, 107),
}
DRUM_KITS = [0, 8, 16, 24, 25, 32, 40, 48]


def _clamp_note(n):
    return max(24, min(107, n))


class Piece:
    def __init__(self):
        self.events = {}  # channel -> list of (tick, order, message)
        self.notes = {}   # (channel, pitch) -> list of [start, end, velocity]

    def add(self, channel, tick, msg, order=1):
        self.events.setdefault(channel, []).append((tick, order, msg))

    def note(self, channel, start, length, pitch, velocity):
        length = max(int(length), PPQ // 32)
        self.notes.setdefault((channel, pitch), []).append([int(start), int(start) + length, velocity])

    def note_events(self):
        """Note messages; a note struck again while it still sounds ends where
        the new one starts, so no two notes of one pitch and channel overlap."""
        for (channel, pitch), notes in self.notes.items():
            notes.sort()
            for i, (start, end, velocity) in enumerate(notes):
                if i + 1 < len(notes):
                    end = min(end, notes[i + 1][0])
                if end <= start:
                    continue
                self.add(channel, start, mido.Message("note_on", channel=channel, note=pitch, velocity=velocity))
                self.add(channel, end, mido.Message("note_off", channel=channel, note=pitch, velocity=0), order=0)


def _tempo_map(rng, total_ticks, bar_ticks):
    """(tick, bpm) events: one tempo, a step, or a ramp of per-beat steps."""
    bpm = rng.uniform(50, 220)
    kind = rng.choices(["fixed", "step", "ramp"], [6, 2, 2])[0]
    events = [(0, bpm)]
    if kind == "step":
        at = bar_ticks * rng.randint(2, max(2, total_ticks // bar_ticks - 2))
        events.append((at, min(220, max(50, bpm * rng.choice([0.67, 0.75, 0.8, 1.25, 1.33, 1.5])))))
    elif kind == "ramp":
        start = bar_ticks * rng.randint(1, max(1, total_ticks // bar_ticks // 2))
        end = min(total_ticks, start + bar_ticks * rng.randint(2, 6))
        target = min(220, max(50, bpm * rng.uniform(0.6, 1.5)))
        step = PPQ
        for tick in range(start, end + 1, step):
            f = (tick - start) / max(1, end - start)
            events.append((tick, bpm + (target - bpm) * f))
    return kind, events


def _progression(rng, bars, scale):
    degrees = [0]
    for _ in range(bars - 1):
        degrees.append(rng.choice([0, 1, 2, 3, 4, 5, 6, 3, 4, 0]))
    chords = []
    for d in degrees:
        size = rng.choice([3, 3, 3, 4, 4, 5])
        chords.append([scale[(d + 2 * k) % 7] + 12 * ((d + 2 * k) // 7) for k in range(size)])
    return chords


def _duration_factor(rng):
    kind = rng.choices(["staccato", "normal", "legato"], [2, 4, 3])[0]
    return {"staccato": rng.uniform(0.15, 0.5), "normal": rng.uniform(0.6, 0.9),
            "legato": rng.uniform(0.92, 1.0)}[kind]


def _velocity(rng, low, high):
    return max(1, min(127, int(rng.uniform(low, high))))


def _rhythm(rng, bar_ticks, beat_ticks, density):
    """Onsets within one bar (ticks), denser for higher density."""
    grid = [beat_ticks * 2, beat_ticks, beat_ticks // 2, beat_ticks // 4, beat_ticks // 3]
    weights = [[3, 4, 2, 0, 0], [1, 4, 4, 1, 1], [0, 2, 4, 3, 1]][density]
    onsets, t = [], 0
    while t < bar_ticks:
        onsets.append(t)
        t += rng.choices(grid, weights)[0]
    return onsets


def generate(seed):
    """Returns (mido.MidiFile, description dict) of the piece of this seed."""
    rng = random.Random(seed)
    numerator, denominator = rng.choices(METERS, METER_WEIGHTS)[0]
    beat_ticks = PPQ * 4 // denominator
    bar_ticks = numerator * beat_ticks
    bars = rng.randint(4, 12)
    lead_in = rng.choice([0, 0, beat_ticks, bar_ticks])
    total = lead_in + bars * bar_ticks
    tempo_kind, tempi = _tempo_map(rng, total, bar_ticks)
    tonic = rng.randint(0, 11)
    scale = rng.choice([MAJOR, MINOR])
    chords = _progression(rng, bars, scale)
    texture = rng.choices(["solo", "duo", "band", "dense", "free"], [3, 3, 5, 2, 2])[0]
    roles = {
        "solo": lambda: [rng.choice(["melody", "chords", "arpeggio", "bass", "pad"])],
        "duo": lambda: rng.sample(["melody", "chords", "arpeggio", "bass", "pad"], 2),
        "band": lambda: ["melody", "bass"] + rng.sample(["chords", "arpeggio", "pad"], rng.randint(1, 2)),
        "dense": lambda: ["melody", "chords", "arpeggio", "bass", "pad"] + rng.sample(["melody", "free"], 1),
        "free": lambda: ["free"] * rng.randint(1, 3),
    }[texture]()
    drums = rng.random() < {"solo": 0.25, "duo": 0.4, "band": 0.6, "dense": 0.6, "free": 0.3}[texture]

    piece = Piece()
    parts = []
    channels = [c for c in range(16) if c != 9]
    for index, role in enumerate(roles):
        channel = channels[index]
        family = rng.choice(FAMILIES)
        program = family * 8 + rng.randint(0, 7)
        low, high = ROLE_RANGES[role]
        shift = rng.choice([-12, 0, 0, 0, 12]) if role != "free" else 0
        low, high = _clamp_note(low + shift), _clamp_note(high + shift)
        vel_center = rng.uniform(35, 115)
        vel_spread = rng.uniform(0, 30)
        piece.add(channel, 0, mido.Message("program_change", channel=channel, program=program))
        piece.add(channel, 0, mido.Message("control_change", channel=channel, control=7,
                                           value=rng.randint(70, 127)))
        piece.add(channel, 0, mido.Message("control_change", channel=channel, control=10,
                                           value=rng.randint(20, 107)))
        parts.append({"role": role, "program": program, "channel": channel})
        factor = _duration_factor(rng)
        density = rng.randint(0, 2)
        restrike = rng.random() < 0.35
        poly = rng.randint(2, 10)
        vel = lambda: _velocity(rng, vel_center - vel_spread, vel_center + vel_spread)
        previous = None
        for bar in range(bars):
            bar_start = lead_in + bar * bar_ticks
            chord = [tonic + c for c in chords[bar]]

            def fit(pc_note, lo=low, hi=high):
                # the chord tone's pitch class placed inside the role's range
                n = lo + ((pc_note - lo) % 12)
                return n if n <= hi else n - 12

            if role == "melody":
                onsets = _rhythm(rng, bar_ticks, beat_ticks, density)
                for k, on in enumerate(onsets):
                    nxt = onsets[k + 1] if k + 1 < len(onsets) else bar_ticks
                    if rng.random() < 0.1:
                        continue  # a rest
                    if previous is not None and restrike and rng.random() < 0.4:
                        pitch = previous
                    elif previous is None or rng.random() < 0.3:
                        pitch = fit(rng.choice(chord) + 12 * rng.randint(0, 2))
                    else:
                        pitch = previous + rng.choice([-2, -1, -1, 1, 1, 2, 3, -3, 4, -4, 7, -5])
                        if (pitch - tonic) % 12 not in scale and rng.random() < 0.9:
                            pitch += 1  # mostly stay in the key
                    pitch = min(high, max(low, pitch))
                    previous = pitch
                    piece.note(channel, bar_start + on, (nxt - on) * factor, pitch, vel())
            elif role in ("chords", "pad"):
                if role == "pad":
                    onsets = [0] if rng.random() < 0.7 else [0, bar_ticks // 2]
                    f = max(factor, 0.9)
                else:
                    onsets = _rhythm(rng, bar_ticks, beat_ticks, min(density, 1))
                    f = factor
                voicing = sorted({fit(c) for c in chord})
                if rng.random() < 0.3:
                    voicing = sorted(set(voicing + [min(high, voicing[0] + 12)]))
                for k, on in enumerate(onsets):
                    nxt = onsets[k + 1] if k + 1 < len(onsets) else bar_ticks
                    v = vel()
                    for n in voicing:
                        piece.note(channel, bar_start + on, (nxt - on) * f, n, max(1, min(127, v + rng.randint(-8, 8))))
            elif role == "arpeggio":
                tones = sorted({fit(c) for c in chord})
                tones = tones + [min(high, t + 12) for t in tones]
                pattern = rng.choice(["up", "down", "updown", "random"])
                unit = rng.choice([beat_ticks // 2, beat_ticks // 4, beat_ticks // 3, beat_ticks])
                seq = {"up": tones, "down": tones[::-1], "updown": tones + tones[-2:0:-1],
                       "random": rng.sample(tones, len(tones))}[pattern]
                hold = rng.random() < 0.3  # let arpeggio notes ring through the bar
                for k, on in enumerate(range(0, bar_ticks, unit)):
                    length = (bar_ticks - on) * 0.98 if hold else unit * factor
                    piece.note(channel, bar_start + on, length, seq[k % len(seq)], vel())
            elif role == "bass":
                root = fit(chord[0])
                fifth = min(high, root + 7)
                onsets = _rhythm(rng, bar_ticks, beat_ticks, min(density, 1))
                for k, on in enumerate(onsets):
                    nxt = onsets[k + 1] if k + 1 < len(onsets) else bar_ticks
                    pitch = root if k == 0 or rng.random() < 0.6 else rng.choice([fifth, root + 12 if root + 12 <= high else root, fit(chord[1])])
                    piece.note(channel, bar_start + on, (nxt - on) * factor, pitch, vel())
            else:  # free polyphony: random pitches anywhere, up to `poly` at once
                t = 0
                while t < bar_ticks:
                    count = rng.randint(1, poly)
                    centre = rng.randint(low + 12, high - 12)
                    pitches = rng.sample(range(max(low, centre - 18), min(high, centre + 18) + 1), count)
                    length = rng.choice([beat_ticks // 4, beat_ticks // 2, beat_ticks, 2 * beat_ticks])
                    for p in pitches:
                        piece.note(channel, bar_start + t, length * rng.uniform(0.3, 1.0) * 1.0, p, vel())
                    t += rng.choice([beat_ticks // 4, beat_ticks // 2, beat_ticks, beat_ticks * 2])

    if drums:
        piece.add(9, 0, mido.Message("program_change", channel=9, program=rng.choice(DRUM_KITS)))
        style = rng.random()
        for bar in range(bars + (1 if lead_in else 0)):
            bar_start = lead_in + (bar - (1 if lead_in else 0)) * bar_ticks
            if bar_start < 0:
                continue
            for b in range(numerator):
                at = bar_start + b * beat_ticks
                if b == 0 or (numerator == 4 and b == 2 and style < 0.7) or (numerator == 6 and b == 3):
                    piece.note(9, at, beat_ticks // 4, rng.choice([35, 36]), _velocity(rng, 80, 127))
                elif (numerator in (2, 4) and b % 2 == 1) or (numerator == 3 and b > 0) or (numerator == 5 and b in (2, 4)):
                    piece.note(9, at, beat_ticks // 4, rng.choice([38, 40, 37, 39]), _velocity(rng, 60, 120))
                hat = rng.choice([42, 44, 46, 51, 53])
                for sub in range(0, beat_ticks, beat_ticks // 2 if style < 0.5 else beat_ticks // 4):
                    piece.note(9, at + sub, beat_ticks // 8, hat, _velocity(rng, 30, 100))
                if rng.random() < 0.08:
                    piece.note(9, at, beat_ticks // 2, rng.choice([41, 43, 45, 47, 48, 50, 49, 57, 52, 55, 54, 56, 60, 61, 62, 63, 64, 69, 70, 75, 76, 77]), _velocity(rng, 50, 120))

    piece.note_events()
    mid = mido.MidiFile(type=1, ticks_per_beat=PPQ)
    meta = mido.MidiTrack()
    meta_events = [(0, 0, mido.MetaMessage("time_signature", numerator=numerator, denominator=denominator))]
    for tick, bpm in tempi:
        meta_events.append((tick, 1, mido.MetaMessage("set_tempo", tempo=int(round(60e6 / bpm)))))
    _write_track(meta, meta_events)
    mid.tracks.append(meta)
    for channel in sorted(piece.events):
        track = mido.MidiTrack()
        _write_track(track, piece.events[channel])
        mid.tracks.append(track)
    description = {"meter": f"{numerator}/{denominator}", "tempo": tempo_kind, "texture": texture,
                   "parts": parts, "drums": drums}
    return mid, description


def _write_track(track, events):
    now = 0
    for tick, _, msg in sorted(events, key=lambda e: (e[0], e[1])):
        track.append(msg.copy(time=tick - now))
        now = tick
    track.append(mido.MetaMessage("end_of_track", time=0))
