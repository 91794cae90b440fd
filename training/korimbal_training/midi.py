"""Note truth, beats and metre read back from a Standard MIDI File.

Every source of the corpus (generated pieces, mma arrangements, abc tunes)
ends as a MIDI file, and the truth is always read from that file, so that
the labels are exactly what the synthesiser was told to play. Channel 10
(index 9) is percussion: rendered, never labelled.
"""
from dataclasses import dataclass, field

import mido

DRUM_CHANNEL = 9


@dataclass
class Truth:
    # one row per note: onset s, offset s, MIDI pitch, velocity, GM program, channel
    notes: list = field(default_factory=list)
    beats: list = field(default_factory=list)       # seconds, every pulse of the metre
    downbeats: list = field(default_factory=list)   # seconds, first pulse of every bar
    meters: list = field(default_factory=list)      # (seconds, numerator, denominator)
    tempi: list = field(default_factory=list)       # (seconds, quarter notes per minute)
    seconds: float = 0.0                            # end of the last event


def _merged_events(mid):
    """(absolute tick, track index, message) of all tracks, in file order per tick."""
    events = []
    for index, track in enumerate(mid.tracks):
        tick = 0
        for order, msg in enumerate(track):
            tick += msg.time
            events.append((tick, index, order, msg))
    events.sort(key=lambda e: (e[0], e[1], e[2]))
    return [(tick, msg) for tick, _, _, msg in events]


class TempoMap:
    def __init__(self, changes, ppq):
        # changes: sorted (tick, microseconds per quarter)
        self.ppq = ppq
        self.points = []  # (tick, seconds, us per quarter)
        seconds, last_tick, tempo = 0.0, 0, 500000
        for tick, us in changes:
            seconds += (tick - last_tick) * tempo / (ppq * 1e6)
            last_tick, tempo = tick, us
            self.points.append((tick, seconds, us))
        if not self.points or self.points[0][0] != 0:
            self.points.insert(0, (0, 0.0, 500000))

    def seconds(self, tick):
        point = self.points[0]
        for p in self.points:
            if p[0] > tick:
                break
            point = p
        return point[1] + (tick - point[0]) * point[2] / (self.ppq * 1e6)


def read_truth(path):
    mid = mido.MidiFile(path)
    if mid.type == 2:
        raise ValueError(f"{path}: MIDI format 2 is not supported")
    events = _merged_events(mid)
    tempo_changes, signatures = [], []
    for tick, msg in events:
        if msg.type == "set_tempo":
            if tempo_changes and tempo_changes[-1][0] == tick:
                tempo_changes[-1] = (tick, msg.tempo)
            else:
                tempo_changes.append((tick, msg.tempo))
        elif msg.type == "time_signature":
            if signatures and signatures[-1][0] == tick:
                signatures[-1] = (tick, msg.numerator, msg.denominator)
            else:
                signatures.append((tick, msg.numerator, msg.denominator))
    tmap = TempoMap(tempo_changes, mid.ticks_per_beat)

    truth = Truth()
    programs = [0] * 16
    sounding = {}  # (channel, pitch) -> list of (onset tick, velocity, program), first in first out
    last_tick = 0
    for tick, msg in events:
        last_tick = max(last_tick, tick)
        if msg.type == "program_change":
            programs[msg.channel] = msg.program
        elif msg.type == "note_on" and msg.velocity > 0:
            if msg.channel == DRUM_CHANNEL:
                continue
            sounding.setdefault((msg.channel, msg.note), []).append((tick, msg.velocity, programs[msg.channel]))
        elif msg.type == "note_off" or (msg.type == "note_on" and msg.velocity == 0):
            queue = sounding.get((msg.channel, msg.note))
            if queue:
                on, velocity, program = queue.pop(0)
                truth.notes.append((tmap.seconds(on), tmap.seconds(tick), msg.note, velocity, program, msg.channel))
    for (channel, pitch), queue in sounding.items():  # notes never released end with the file
        for on, velocity, program in queue:
            truth.notes.append((tmap.seconds(on), tmap.seconds(last_tick), pitch, velocity, program, channel))
    truth.notes.sort()
    truth.notes = [n for n in truth.notes if n[1] > n[0]]
    truth.seconds = tmap.seconds(last_tick)
    truth.tempi = [(s, 60e6 / us) for _, s, us in tmap.points]

    # Pulses of the metre: one beat per denominator unit, a downbeat per bar,
    # counted from each time signature's own tick (4/4 when there is none).
    if not signatures or signatures[0][0] != 0:
        signatures.insert(0, (0, 4, 4))
    for i, (start, numerator, denominator) in enumerate(signatures):
        end = signatures[i + 1][0] if i + 1 < len(signatures) else last_tick
        step = mid.ticks_per_beat * 4 // denominator
        truth.meters.append((tmap.seconds(start), numerator, denominator))
        tick, count = start, 0
        while tick < end or (i + 1 == len(signatures) and tick <= end and count == 0):
            seconds = tmap.seconds(tick)
            truth.beats.append(seconds)
            if count % numerator == 0:
                truth.downbeats.append(seconds)
            tick += step
            count += 1
    return truth


def read_drums(path):
    """(onset s, key, velocity) of every channel-10 hit: rendered, never labelled."""
    mid = mido.MidiFile(path)
    events = _merged_events(mid)
    tmap = TempoMap([(t, m.tempo) for t, m in events if m.type == "set_tempo"], mid.ticks_per_beat)
    return [(tmap.seconds(t), m.note, m.velocity) for t, m in events
            if m.type == "note_on" and m.velocity > 0 and m.channel == DRUM_CHANNEL]
