"""The pieces of the rhythm corpus, each a Standard MIDI File whose tempo map
and time signatures carry the truth:

- mma: a groove of mma's standard library (its family recorded), a random
  chord progression and tempo, sometimes a tempo step or ramp; played with
  its drums or without them;
- generated: the note corpus's generated pieces (korimbal_training.generate);
- texture: sustained organ, strings, choir or pads with no percussion, chords
  held a bar or half a bar, or a chorale whose voices move in quarters and
  halves: only the harmonic rhythm carries the beat;
- melody: a syncopated melody in eighths (ties across the beat, off-beat
  accents) over a bass note per bar, sometimes a pad, often an anacrusis;
- silence-like recordings without a beat (noise, hiss, one held chord) are
  made by the corpus builder.

After composing, any piece may be swung (off-beat eighths moved to a ratio
of 0.55 to 0.70 of the beat), and humanised: every note moved by a random
5 to 30 ms and the tempo drifting slowly by up to 4 %.

The truth (truth()): beats at the quarter note, in compound metres (6/8,
9/8, 12/8) at the dotted quarter; downbeats at the bar lines of the time
signatures; the beats per bar; whether the bar is compound. An mma groove's
bar is its `Time` in MIDI quarter notes whatever its `Timesig` says (68swing
writes 6/8 over bars of six MIDI quarters: its quarter is the eighth), so an
mma piece's beat is read from both.

Every kind draws the beat's tempo alike (beat_bpm()), whatever its style or
sound, so that the tempo cannot be told from the style: log-uniform over
50 ... 200 beats a minute, a third of the pieces slow (50 ... 85); in compound
metres 40 ... 140 dotted quarters a minute."""

import math
import os
import random
import re

import mido

from korimbal_training import generate, midi, sources

# Groove families of mma's standard library, by style file name; the first
# rule that matches names the family.
FAMILY_RULES = [
    ("shuffle", r"shuffle|boggie|boogie"),
    ("bossa", r"bossa"),
    ("waltz", r"waltz"),
    ("march", r"march|polka"),
    ("country", r"country|bluegrass|western|hillcountry|zydeco"),
    ("folk", r"folk|hymn|spiritual|lullaby|desert"),
    ("blues", r"blues"),
    ("latin", r"afro|beguine|bolero|calypso|chacha|cuban|mambo|merengue|rhumba|salsa|samba|son\.|tango|latin|ska"),
    ("swing", r"swing|bigband|charleston|dixie|foxtrot|quickstep|jive|softshoe|strut|showtune|broadway|ragtime"),
    ("jazz", r"jazz|bebop|evansish|gypsy|54"),
    ("funk", r"funk|soul|rb|boneym|lfusion|trance"),
    ("ballad", r"ballad"),
    ("rock", r"rock|8beat|twist|50s|60s"),
]
# Families kept out of training and tuning altogether: the figures on them
# say how the tracker does on a style it never saw.
HELD_OUT_FAMILIES = ("bossa", "march", "country")
# Styles that are no music to learn from: a click, nothing.
SKIP_STYLES = {"metronome.mma", "metronome3.mma", "metronome6.mma", "metronome68.mma", "none.mma"}


def family_of(style):
    for family, pattern in FAMILY_RULES:
        if re.search(pattern, style):
            return family
    return "pop"


def grooves_by_family():
    out = {}
    for style, groove in sources.mma_grooves():
        if style in SKIP_STYLES:
            continue
        out.setdefault(family_of(style), []).append((style, groove))
    return out


def groove_time(style, groove):
    """mma's `Time` (MIDI quarter notes a bar) and `Timesig` in force where the
    style file defines the groove: (time, (numerator, denominator))."""
    time, signature = 4, None
    with open(os.path.join(sources.MMA_STYLES, style), encoding="latin-1") as f:
        for line in f:
            line = line.split("//")[0]
            m = re.match(r"\s*Time\s+(\d+)", line, re.IGNORECASE)
            if m:
                time, signature = int(m.group(1)), None
            m = re.match(r"\s*Timesig\s+(\d+)[\s/]+(\d+)", line, re.IGNORECASE)
            if m:
                signature = (int(m.group(1)), int(m.group(2)))
            m = re.match(r"\s*DefGroove\s+(\S+)", line, re.IGNORECASE)
            if m and m.group(1).lower() == groove.lower():
                return time, signature or (time, 4)
    return time, signature or (time, 4)


def compound(numerator, denominator):
    return denominator == 8 and numerator % 3 == 0 and numerator >= 6


def mma_beat(time, signature):
    """(MIDI quarters a beat, beats a bar) of an mma groove: a compound
    signature's dotted-quarter beats share the bar of `time` quarters;
    otherwise the quarter is the beat."""
    if compound(*signature):
        per_bar = signature[0] // 3
        return time / per_bar, per_bar
    return 1.0, time


def beat_bpm(rng, is_compound=False):
    """The beat's tempo, drawn alike for every kind and style."""
    if is_compound:
        return math.exp(rng.uniform(math.log(40), math.log(140)))
    if rng.random() < 1 / 3:
        return math.exp(rng.uniform(math.log(50), math.log(85)))
    return math.exp(rng.uniform(math.log(50), math.log(200)))


# --- post-processing of a MIDI file in absolute ticks ---------------------------------

def _absolute(track):
    tick, out = 0, []
    for msg in track:
        tick += msg.time
        out.append([tick, msg])
    return out


def _relative(events):
    events.sort(key=lambda e: e[0])
    track, now = mido.MidiTrack(), 0
    for tick, msg in events:
        track.append(msg.copy(time=max(0, tick - now)))
        now = max(now, tick)
    return track


def _is_note(msg):
    return msg.type in ("note_on", "note_off")


def strip_drums(mid):
    for i, track in enumerate(mid.tracks):
        events = [e for e in _absolute(track) if getattr(e[1], "channel", None) != midi.DRUM_CHANNEL]
        mid.tracks[i] = _relative(events)


def has_drums(mid):
    return any(m.type == "note_on" and m.channel == midi.DRUM_CHANNEL for t in mid.tracks for m in t)


def swing(mid, ratio):
    """Every note event on an off-beat eighth moves to `ratio` of the beat."""
    q = mid.ticks_per_beat
    for i, track in enumerate(mid.tracks):
        events = _absolute(track)
        for e in events:
            if _is_note(e[1]) and e[0] % q == q // 2:
                e[0] = e[0] - q // 2 + int(round(ratio * q))
        mid.tracks[i] = _relative(events)


def silence_at_end(mid):
    """Every channel's notes and sound ended after the last event: a note left
    hanging by the moves above would hold a sustained voice (and FluidSynth's
    rendering) for ever."""
    for track in mid.tracks:
        channels = sorted({m.channel for m in track if hasattr(m, "channel")})
        end = [m for m in track if m.type == "end_of_track"]
        kept = [m for m in track if m.type != "end_of_track"]
        track[:] = kept
        for c in channels:
            track.append(mido.Message("control_change", channel=c, control=123, value=0, time=0))
            track.append(mido.Message("control_change", channel=c, control=120, value=0, time=0))
        track.append(end[0] if end else mido.MetaMessage("end_of_track", time=0))


def _tempo_events(mid):
    out = []
    for track in mid.tracks:
        out += [(t, m.tempo) for t, m in _absolute(track) if m.type == "set_tempo"]
    out.sort()
    return out or [(0, 500000)]


def humanise(mid, rng, jitter_ms, drift):
    """Notes moved by a normal jitter of `jitter_ms` (their lengths kept), and a
    tempo that wanders slowly by up to `drift` (a fraction) about the written one,
    one tempo event a beat. The truth follows the tempo map, so it stays exact."""
    q = mid.ticks_per_beat
    written = _tempo_events(mid)
    end = max(sum(m.time for m in t) for t in mid.tracks)
    # A slow random walk: a new target every four beats, followed smoothly.
    phase, values = rng.uniform(0, 2 * math.pi), []
    period = rng.uniform(12, 40)  # beats
    for b in range(end // q + 2):
        values.append(1 + drift * math.sin(phase + 2 * math.pi * b / period))
    new_tempi, k = [], 0
    for b, factor in enumerate(values):
        tick = b * q
        while k + 1 < len(written) and written[k + 1][0] <= tick:
            k += 1
        new_tempi.append((tick, max(1, int(round(written[k][1] * factor)))))
    for i, track in enumerate(mid.tracks):
        events = [e for e in _absolute(track) if e[1].type != "set_tempo"]
        pending = {}
        for e in events:
            msg = e[1]
            if msg.type == "note_on" and msg.velocity > 0:
                us = written[0][1]
                shift = int(round(rng.gauss(0, jitter_ms) / 1000 * 1e6 / us * q))
                shift = max(-q // 4, min(q // 4, shift))
                pending.setdefault((msg.channel, msg.note), []).append(shift)
                e[0] = max(0, e[0] + shift)
            elif _is_note(msg):
                queue = pending.get((msg.channel, msg.note))
                if queue:
                    e[0] = max(0, e[0] + queue.pop(0))
        if i == 0:
            events += [[t, mido.MetaMessage("set_tempo", tempo=us)] for t, us in new_tempi]
        mid.tracks[i] = _relative(events)


# --- the truth ------------------------------------------------------------------------

def beat_unit(numerator, denominator):
    """(ticks of a beat in quarters, beats per bar): the quarter, or in compound
    metres (6, 9, 12 eighths) the dotted quarter."""
    if compound(numerator, denominator):
        return 1.5, numerator // 3
    if denominator == 8:
        return 0.5, numerator
    return 1.0, max(1, numerator * 4 // denominator)


# A bar of an anacrusis is written in 16ths (the corpus's own pieces only).
PICKUP_DENOMINATOR = 16


def truth(mid, end_seconds, mma_time=None):
    """beats, downbeats (s), the beats per bar of each downbeat and whether
    that bar is compound. `mma_time`: an mma groove's bar in MIDI quarters."""
    q = mid.ticks_per_beat
    tmap = midi.TempoMap(_tempo_events(mid), q)
    signatures = []
    for track in mid.tracks:
        signatures += [(t, m.numerator, m.denominator) for t, m in _absolute(track) if m.type == "time_signature"]
    signatures.sort()
    if not signatures or signatures[0][0] != 0:
        signatures.insert(0, (0, 4, 4))
    beats, downbeats, bars, compounds = [], [], [], []
    for i, (start, num, den) in enumerate(signatures):
        if den == PICKUP_DENOMINATOR and i + 1 < len(signatures):
            continue  # an anacrusis: the next signature's beats reach back over it
        stop = signatures[i + 1][0] if i + 1 < len(signatures) else 1 << 40
        unit, per_bar = mma_beat(mma_time, (num, den)) if mma_time else beat_unit(num, den)
        step = unit * q
        k = 0
        if i > 0 and signatures[i - 1][2] == PICKUP_DENOMINATOR:
            first = signatures[i - 1][0]
            k = -int((start - first) // step)
        while True:
            tick = start + k * step
            if tick >= stop:
                break
            s = tmap.seconds(tick)
            if s > end_seconds:
                break
            beats.append(s)
            if k >= 0 and k % per_bar == 0:
                downbeats.append(s)
                bars.append(per_bar)
                compounds.append(compound(num, den))
            k += 1
    return beats, downbeats, bars, compounds


# --- composers --------------------------------------------------------------------

MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]
TEXTURE_PROGRAMS = [16, 17, 19, 20, 48, 49, 50, 51, 52, 53, 54, 88, 89, 90, 91, 94, 95]
LEADS = [0, 4, 11, 24, 40, 56, 65, 68, 71, 73, 80, 81]
BASSES = [32, 33, 35, 38, 42, 43]
COMP_PROGRAMS = [0, 1, 2, 4, 5, 16, 24, 25, 26, 46]
PROGRESSIONS = [[0, 5, 3, 4], [0, 3, 4, 0], [0, 4, 5, 3], [5, 3, 0, 4], [0, 1, 4, 0], [0, 3, 1, 4],
                [0, 2, 5, 4], [0, 6, 5, 4]]
METRES = [(4, 4), (4, 4), (3, 4), (2, 4), (6, 8), (5, 4), (12, 8)]
# The metres of the textures and melodies: the commonest, and the simple
# duple and compound ones that the first corpus had too few of.
PIECE_METRES = [(4, 4), (4, 4), (3, 4), (2, 4), (2, 4), (6, 8), (6, 8), (12, 8), (9, 8)]


class Writer:
    """Notes and meta events of a new file, in absolute ticks."""

    def __init__(self, bpm, numerator, denominator, ticks=480):
        self.ticks = ticks
        self.mid = mido.MidiFile(type=1, ticks_per_beat=ticks)
        self.meta = [(0, mido.MetaMessage("time_signature", numerator=numerator, denominator=denominator)),
                     (0, mido.MetaMessage("set_tempo", tempo=int(round(60e6 / bpm))))]
        self.channels = {}

    def program(self, channel, program):
        self.channels.setdefault(channel, []).append(
            (0, mido.Message("program_change", channel=channel, program=program)))

    def note(self, channel, start, length, pitch, velocity):
        start, length = int(start), max(int(length), self.ticks // 16)
        pitch = max(24, min(107, pitch))
        events = self.channels.setdefault(channel, [])
        events.append((start, mido.Message("note_on", channel=channel, note=pitch, velocity=int(velocity))))
        events.append((start + length, mido.Message("note_off", channel=channel, note=pitch, velocity=0)))

    def tempo(self, tick, bpm):
        self.meta.append((int(tick), mido.MetaMessage("set_tempo", tempo=int(round(60e6 / bpm)))))

    def file(self):
        self.mid.tracks.append(_relative([list(e) for e in self.meta]))
        for channel in sorted(self.channels):
            # note_off before note_on at one tick
            events = sorted(self.channels[channel], key=lambda e: (e[0], e[1].type == "note_on"))
            self.mid.tracks.append(_relative([list(e) for e in events]))
        return self.mid


def _tempo_course(rng, w, bpm, total_quarters, q):
    """A tempo step or ramp in some pieces; returns its kind."""
    kind = rng.choices(["steady", "step", "ramp"], [0.6, 0.2, 0.2])[0]
    if kind == "step":
        w.tempo(q * (total_quarters // 2), bpm * rng.choice([0.8, 0.85, 1.15, 1.25]))
    elif kind == "ramp":
        target = bpm * rng.uniform(0.8, 1.25)
        for k in range(total_quarters // 4, 3 * total_quarters // 4):
            x = (k - total_quarters // 4) / max(1, total_quarters // 2)
            w.tempo(q * k, bpm * (target / bpm) ** x)
    return kind


def _chord(tonic, scale, degree, size=3):
    return [tonic + scale[(degree + 2 * k) % 7] + 12 * ((degree + 2 * k) // 7) for k in range(size)]


def _piece(rng):
    """What a generated piece draws first: its metre, its beat's tempo (in
    compound metres the dotted quarter's), a writer at that tempo, the
    beat's and bar's ticks, about 30 s of bars, the key and a progression."""
    num, den = rng.choice(PIECE_METRES)
    unit, per_bar = beat_unit(num, den)
    bpm = beat_bpm(rng, compound(num, den))
    w = Writer(bpm * unit, num, den)
    q = w.ticks
    beat = int(unit * q)
    bar = beat * per_bar
    bars = max(6, min(24, int(round(30 / (per_bar * 60 / bpm)))))
    scale = MAJOR if rng.random() < 0.6 else MINOR
    tonic = 48 + rng.randrange(12)
    progression = rng.choice(PROGRESSIONS)
    return num, den, unit, per_bar, bpm, w, q, beat, bar, bars, scale, tonic, progression


def texture(seed):
    """Sustained chords or a chorale on organ, strings, choir or pads; no percussion."""
    rng = random.Random(seed)
    num, den, unit, per_bar, bpm, w, q, beat, bar, bars, scale, tonic, progression = _piece(rng)
    style = rng.choice(["held", "half", "chorale"])
    program = rng.choice(TEXTURE_PROGRAMS)
    for c in range(3):
        w.program(c, program if c < 2 or rng.random() < 0.5 else rng.choice(TEXTURE_PROGRAMS))
    course = _tempo_course(rng, w, bpm * unit, bars * bar // q, q)
    for b in range(bars):
        start = b * bar
        if style == "chorale":
            # four voices, a chord each beat (sometimes two beats), the soprano moving
            span = rng.choice([1, 1, 2])
            for k in range(0, per_bar, span):
                degree = progression[(b * per_bar + k) // (2 * span) % 4] if k else progression[b % 4]
                notes = _chord(tonic, scale, (degree + rng.choice([0, 0, 5])) % 7, 4)
                for j, n in enumerate(sorted(notes)):
                    pitch = n - 12 if j == 0 else n + (12 if j == 3 else 0)
                    w.note(j % 3, start + k * beat, span * beat - 10, pitch, rng.randint(60, 90))
        else:
            halves = 2 if style == "half" and per_bar % 2 == 0 else 1
            for h in range(halves):
                degree = progression[(2 * b + h) % 4] if halves == 2 else progression[b % 4]
                length = bar // halves
                for n in _chord(tonic, scale, degree, rng.choice([3, 4])):
                    w.note(0, start + h * length, length - 5, n + 12, rng.randint(55, 85))
                if rng.random() < 0.7:
                    w.note(1, start + h * length, length - 5, tonic - 12 + scale[degree % 7], 80)
    return w.file(), {"kind": "texture", "style": style, "metre": f"{num}/{den}", "bpm": round(bpm, 2),
                      "tempo": course, "program": program}


def melody(seed):
    """A syncopated melody in eighths over a bass note per bar; sometimes a pad,
    or chords struck on every beat or every other beat with the harmony
    changing once a bar; often an anacrusis."""
    rng = random.Random(seed)
    num, den, unit, per_bar, bpm, w, q, beat, bar, bars, scale, tonic, progression = _piece(rng)
    w.program(0, rng.choice(LEADS))
    w.program(1, rng.choice(BASSES))
    accompaniment = rng.choice(["bass", "pad", "pad", "comp", "comp"])
    pad = accompaniment == "pad"
    if pad:
        w.program(2, rng.choice(TEXTURE_PROGRAMS))
    elif accompaniment == "comp":
        w.program(2, rng.choice(COMP_PROGRAMS))
    comp_span = rng.choice([1, 2]) if per_bar % 2 == 0 else 1
    pickup = rng.choice([0, 0, 1, 2]) * (beat // 2 if den == 8 else beat) if per_bar > 1 else 0
    pickup = min(pickup, bar - beat // 2)
    # The first downbeat after the pickup: the time signature's bars begin
    # there, so the pickup is a bar of its own with its own signature.
    if pickup:
        w.meta[0] = (0, mido.MetaMessage("time_signature", numerator=max(1, pickup * 4 // q),
                                         denominator=PICKUP_DENOMINATOR))
        w.meta.append((pickup, mido.MetaMessage("time_signature", numerator=num, denominator=den)))
    eighth = q // 2
    course = _tempo_course(rng, w, bpm * unit, (pickup + bars * bar) // q, q)
    degree = 7
    t = 0
    end = pickup + bars * bar
    while t < end - eighth:
        r = rng.random()
        length = eighth if r < 0.55 else (2 * eighth if r < 0.8 else 3 * eighth)
        # syncopation: a note on an off-beat tied over the next beat
        if (t % beat) != 0 and rng.random() < 0.35:
            length = 3 * eighth
        degree = max(2, min(13, degree + rng.choice([-2, -1, -1, 1, 1, 2, 0])))
        pitch = tonic + 12 + scale[degree % 7] + 12 * (degree // 7)
        accent = 90 if (t - pickup) % beat != 0 and rng.random() < 0.3 else 75
        if rng.random() > 0.1:
            w.note(0, t, length - 20, pitch, accent)
        t += length
    for b in range(bars):
        start = pickup + b * bar
        degree = progression[b % 4]
        w.note(1, start, bar - 30, tonic - 12 + scale[degree % 7], 95)
        if pad:
            for n in _chord(tonic, scale, degree):
                w.note(2, start, bar - 10, n, 50)
        elif accompaniment == "comp":
            for k in range(0, per_bar, comp_span):
                for n in _chord(tonic, scale, degree):
                    w.note(2, start + k * beat, comp_span * beat - 20, n, rng.randint(55, 70))
    return w.file(), {"kind": "melody", "metre": f"{num}/{den}", "bpm": round(bpm, 2), "tempo": course,
                      "pickupTicks": pickup, "accompaniment": accompaniment,
                      "compBeats": comp_span if accompaniment == "comp" else None}


def mma_song(seed, groove):
    """An mma song of the groove: a random chord progression, the beat's tempo
    drawn by beat_bpm() (mma's `Tempo` counts its MIDI quarters), a tempo step
    or ramp in about a third. Returns (song text, description)."""
    rng = random.Random(seed)
    style, name = groove
    time, signature = groove_time(style, name)
    quarters, _ = mma_beat(time, signature)
    bpm = beat_bpm(rng, compound(*signature))
    tempo = max(30, min(400, int(round(bpm * quarters))))
    bars = rng.randint(8, 16)
    key = rng.randrange(12)
    degrees = [0, 2, 4, 5, 7, 9, 10]
    lines = [f"Groove {name}", f"Tempo {tempo}"]
    if rng.random() < 0.3:
        lines.append(f"Transpose {rng.randint(-5, 6)}")
    tempo_kind = "fixed"
    change_at = rng.randint(3, bars - 2) if rng.random() < 0.35 else None
    for bar in range(1, bars + 1):
        if bar == change_at:
            if rng.random() < 0.5:
                tempo_kind = "step"
                lines.append(f"Tempo {max(30, min(400, int(tempo * rng.choice([0.75, 0.8, 1.25, 1.33]))))}")
            else:
                tempo_kind = "ramp"
                lines.append(f"Tempo {max(30, min(400, int(tempo * rng.uniform(0.7, 1.4))))} {rng.randint(2, 4)}")
        root = sources.ROOTS[(key + rng.choice(degrees)) % 12]
        chord = root + rng.choice(sources.CHORD_QUALITIES)
        if rng.random() < 0.3:
            second = sources.ROOTS[(key + rng.choice(degrees)) % 12] + rng.choice(sources.CHORD_QUALITIES)
            lines.append(f"{bar} {chord} {second}")
        else:
            lines.append(f"{bar} {chord}")
    return "\n".join(lines) + "\n", {"style": style, "groove": name, "tempo": tempo_kind, "bpm": round(bpm, 2),
                                      "mmaTime": time, "timesig": f"{signature[0]}/{signature[1]}"}


def mma_piece(seed, groove, drums):
    """An mma song of the groove; its drums stripped unless `drums`."""
    text, description = mma_song(seed, tuple(groove))
    return text, dict(description, kind="mma", family=family_of(groove[0]), drums=drums)


def generated(seed):
    mid, description = generate.generate(seed)
    return mid, dict(description, kind="generated")


def post_process(mid, description, rng):
    """Swing (generated and melody pieces in simple metres) and human timing."""
    simple = all(m.denominator == 4 for t in mid.tracks for m in t if m.type == "time_signature")
    if description["kind"] in ("generated", "melody") and simple and rng.random() < 0.35:
        ratio = round(rng.uniform(0.55, 0.70), 3)
        swing(mid, ratio)
        description["swing"] = ratio
    if rng.random() < 0.5:
        jitter = round(rng.uniform(5, 30), 1)
        drift = round(rng.uniform(0.0, 0.04), 3)
        humanise(mid, rng, jitter, drift)
        description["jitterMs"], description["drift"] = jitter, drift
    silence_at_end(mid)
    return description
