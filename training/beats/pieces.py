"""Pieces with known beats: a metre, a tempo course (steady, a step or a
ramp), a chord progression per bar, a bass, a comping part, a melody and,
in some pieces, drums; written as a Standard MIDI File whose tempo map and
time signature carry the truth."""

import math
import random
from dataclasses import dataclass, field

import mido

TICKS = 480  # per quarter

# Metres: beats per bar, the beat's note value (4 quarter, 8 eighth), and
# the beats that are accented after the downbeat (secondary stresses).
METRES = {
    "2/4": (2, 4, ()),
    "3/4": (3, 4, ()),
    "4/4": (4, 4, (2,)),
    "5/4": (5, 4, (3,)),
    "6/8": (6, 8, (3,)),
}

# GM programs (0-based) by role.
KEYS = [0, 1, 2, 4, 5, 6, 7, 11, 12, 13, 16, 19, 24, 25, 26, 46]
PADS = [48, 49, 50, 52, 61, 88, 89, 19, 16]
LEADS = [40, 41, 56, 60, 64, 65, 68, 71, 73, 80, 81, 11, 12, 13, 22, 105]
BASSES = [32, 33, 34, 35, 36, 38, 39, 43, 58]

MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]
PROGRESSIONS = [[0, 5, 3, 4], [0, 3, 4, 0], [0, 4, 5, 3], [0, 3, 0, 4], [5, 3, 0, 4],
                [0, 1, 4, 0], [0, 5, 1, 4], [0, 0, 3, 4]]


@dataclass
class Piece:
    name: str
    metre: str
    bpm: float                 # the starting tempo, beats (of the metre's note value) a minute
    change: str                # "steady", "step" or "ramp"
    end_bpm: float
    bars: int
    pickup_beats: int          # beats of an anacrusis before the first downbeat
    lead_in: float             # seconds of silence before the first note
    drums: bool
    programs: dict = field(default_factory=dict)
    soundfont: str = ""
    seed: int = 0

    @property
    def beats_per_bar(self):
        return METRES[self.metre][0]

    @property
    def beat_ticks(self):
        return TICKS * 4 // METRES[self.metre][1]


def draw_piece(index, rng, soundfonts):
    metre = ["2/4", "3/4", "4/4", "5/4", "6/8"][index % 5]
    if metre == "6/8":
        bpm = math.exp(rng.uniform(math.log(130), math.log(200)))
    else:
        bpm = math.exp(rng.uniform(math.log(60), math.log(180)))
    change = ["steady", "steady", "step", "ramp"][(index // 5) % 4]
    factor = 1.0
    if change == "step":
        factor = rng.choice([-1, 1]) * rng.uniform(0.12, 0.3)
        factor = 1 + factor
    elif change == "ramp":
        factor = 1 + rng.choice([-1, 1]) * rng.uniform(0.1, 0.25)
    # About 28 s of music.
    bars = min(32, max(8, round(28 / (METRES[metre][0] * 60 / bpm))))
    return Piece(
        name=f"piece{index:03d}", metre=metre, bpm=round(bpm, 2), change=change,
        end_bpm=round(bpm * factor, 2), bars=bars,
        pickup_beats=rng.choice([0, 0, 1, 2]) if METRES[metre][0] > 2 else rng.choice([0, 1]),
        lead_in=round(rng.uniform(0.0, 0.8), 3), drums=rng.random() < 0.5,
        programs={"keys": rng.choice(KEYS), "pad": rng.choice(PADS), "lead": rng.choice(LEADS),
                  "bass": rng.choice(BASSES)},
        soundfont=soundfonts[index % len(soundfonts)], seed=rng.randrange(1 << 30))


def beat_tempi(piece):
    """The tempo of every beat, from the first of the pickup to the end."""
    beats = piece.pickup_beats + piece.bars * piece.beats_per_bar
    middle = piece.pickup_beats + (piece.bars // 2) * piece.beats_per_bar
    tempi = []
    for b in range(beats):
        if piece.change == "steady":
            t = piece.bpm
        elif piece.change == "step":
            t = piece.bpm if b < middle else piece.end_bpm
        else:  # a ramp over the middle bars
            start = piece.pickup_beats + (piece.bars // 4) * piece.beats_per_bar
            end = piece.pickup_beats + (3 * piece.bars // 4) * piece.beats_per_bar
            x = min(1.0, max(0.0, (b - start) / max(1, end - start)))
            t = piece.bpm * (piece.end_bpm / piece.bpm) ** x
        tempi.append(t)
    return tempi


def compose(piece):
    """The MIDI file and the truth: beat times, downbeat times (s)."""
    rng = random.Random(piece.seed)
    bpb = piece.beats_per_bar
    bt = piece.beat_ticks
    scale = MAJOR if rng.random() < 0.6 else MINOR
    tonic = 48 + rng.randrange(12)
    progression = rng.choice(PROGRESSIONS)
    tempi = beat_tempi(piece)
    first_tick = int(round(piece.lead_in * piece.bpm / 60 * bt))  # the silence, at the first tempo
    downbeat_tick = first_tick + piece.pickup_beats * bt
    events = []  # (tick, channel, note, velocity, length)

    def chord_tones(degree):
        return [tonic + scale[(degree + k) % 7] + 12 * ((degree + k) // 7) for k in (0, 2, 4)]

    # Ternary metres subdivide the bar as 3+3 (6/8) or 3+2 (5/4).
    groups = {2: [0, 1], 3: [0], 4: [0, 2], 5: [0, 3], 6: [0, 3]}[bpb]
    comp_style = rng.randrange(3)
    for bar in range(piece.bars):
        degree = progression[bar % len(progression)]
        if bar == piece.bars - 1:
            degree = 0
        tones = chord_tones(degree)
        start = downbeat_tick + bar * bpb * bt
        # Bass: the root on the downbeat, the fifth on the other groups.
        for g in groups:
            note = tones[0] - 12 if g == 0 else tones[2] - 24
            events.append((start + g * bt, 2, note, 100 if g == 0 else 80,
                           bt * (groups[1] - groups[0] if len(groups) > 1 else bpb) - 20))
        # Comping, every beat sounding as in most accompaniments: block chords
        # on every beat, "oom-pah" (chords off the groups' first beats, where
        # the bass plays), or arpeggiated eighths; the downbeat accented.
        for b in range(bpb):
            accent = 20 if b == 0 else (8 if b in groups else 0)
            if comp_style == 0:
                for n in tones:
                    events.append((start + b * bt, 1, n + 12, 55 + accent, bt - 30))
            elif comp_style == 1:
                if b not in groups:
                    for n in tones:
                        events.append((start + b * bt, 1, n + 12, 55, bt - 40))
            else:
                events.append((start + b * bt, 1, tones[b % 3] + 12, 55 + accent, bt - 20))
                events.append((start + b * bt + bt // 2, 1, tones[(b + 1) % 3] + 24, 45,
                               bt // 2 - 20))
    # Melody from the pickup on: scale steps in quarter, eighth and longer values.
    t = first_tick
    end = downbeat_tick + piece.bars * bpb * bt
    degree = 7
    while t < end - bt:
        choice = rng.random()
        length = bt // 2 if choice < 0.35 else (bt if choice < 0.8 else 2 * bt)
        rest = rng.random() < 0.12
        degree = max(2, min(12, degree + rng.choice([-2, -1, -1, 0, 1, 1, 2])))
        note = tonic + 12 + scale[degree % 7] + 12 * (degree // 7)
        beat_in_bar = ((t - downbeat_tick) // bt) % bpb if t >= downbeat_tick else -1
        velocity = 85 if beat_in_bar == 0 and (t - downbeat_tick) % bt == 0 else 70
        if not rest:
            events.append((t, 0, note, velocity, max(30, length - 30)))
        t += length
    if piece.drums:
        for bar in range(-1 if piece.pickup_beats else 0, piece.bars):
            start = downbeat_tick + bar * bpb * bt
            for b in range(bpb):
                tick = start + b * bt
                if tick < downbeat_tick:
                    continue
                if b == 0:
                    events.append((tick, 9, 36, 110, 60))  # kick
                    if bar % 4 == 0:
                        events.append((tick, 9, 49, 90, 60))  # crash
                elif b in groups:
                    events.append((tick, 9, 36 if bpb in (2, 3) else 38, 90, 60))
                elif bpb in (3, 6) or b % 2 == 1:
                    events.append((tick, 9, 38 if bpb in (4, 5) else 42, 75, 60))
                events.append((tick, 9, 42, 60 if b else 80, 40))
                if bpb != 6:
                    events.append((tick + bt // 2, 9, 42, 45, 40))
    return events, tempi, first_tick, downbeat_tick


def write_midi(piece, path):
    """Writes the piece; returns the truth (beats and downbeats, s)."""
    events, tempi, first_tick, downbeat_tick = compose(piece)
    bpb, bt = piece.beats_per_bar, piece.beat_ticks
    quarter = bt * 4 // METRES[piece.metre][1] if METRES[piece.metre][1] == 8 else bt
    # Tempo events: one per beat (a beat lasts 60 / tempo s); a quarter lasts
    # bt per quarter ticks of it.
    beat0 = downbeat_tick - piece.pickup_beats * bt  # tick of the first beat
    tempo_events = [(0, tempi[0])]
    for b, t in enumerate(tempi):
        if b == 0 or abs(t - tempi[b - 1]) > 1e-9:
            tempo_events.append((beat0 + b * bt, t))
    def us_per_quarter(beat_bpm):
        return int(round(60e6 / beat_bpm * TICKS / bt))
    tempo_events = [(tick, us_per_quarter(t)) for tick, t in tempo_events]
    # Seconds of a tick through that map.
    def seconds(tick):
        s, last_tick, last_us = 0.0, 0, tempo_events[0][1]
        for et, us in tempo_events[1:]:
            if et >= tick:
                break
            s += (et - last_tick) * last_us / 1e6 / TICKS
            last_tick, last_us = et, us
        return s + (tick - last_tick) * last_us / 1e6 / TICKS
    beats = [seconds(beat0 + b * bt) for b in range(len(tempi))]
    downbeats = [seconds(downbeat_tick + k * bpb * bt) for k in range(piece.bars)]

    mid = mido.MidiFile(type=1, ticks_per_beat=TICKS)
    conductor = mido.MidiTrack()
    mid.tracks.append(conductor)
    num, den = piece.metre.split("/")
    abs_events = [(0, mido.MetaMessage("time_signature", numerator=int(num), denominator=int(den)))]
    for tick, us in tempo_events:
        abs_events.append((tick, mido.MetaMessage("set_tempo", tempo=us)))
    add_track(conductor, abs_events)
    parts = {0: piece.programs["lead"], 1: piece.programs["keys"], 2: piece.programs["bass"]}
    for channel in (0, 1, 2, 9):
        track = mido.MidiTrack()
        mid.tracks.append(track)
        msgs = []
        if channel != 9:
            msgs.append((0, mido.Message("program_change", channel=channel, program=parts[channel])))
        for tick, ch, note, vel, length in events:
            if ch != channel:
                continue
            msgs.append((tick, mido.Message("note_on", channel=ch, note=note, velocity=vel)))
            msgs.append((tick + length, mido.Message("note_off", channel=ch, note=note, velocity=0)))
        add_track(track, msgs)
    mid.save(path)
    return beats, downbeats


def add_track(track, abs_events):
    abs_events.sort(key=lambda e: (e[0], e[1].type == "note_on"))
    now = 0
    for tick, msg in abs_events:
        track.append(msg.copy(time=tick - now))
        now = tick
    track.append(mido.MetaMessage("end_of_track", time=0))
