"""MIDI from Debian's packages: mma accompaniment styles and abcmidi's tunes."""
import glob
import os
import random
import re
import subprocess
import tempfile

import mido

MMA_STYLES = "/usr/share/mma/lib/stdlib"
ABC_EXAMPLES = "/usr/share/doc/abcmidi/examples"
# tunes that retune the scale or hold only drums: their notes are not the labels' pitches
ABC_SKIP = {"detune.abc", "temperament.abc", "drums.abc"}


def mma_grooves():
    """(style file, groove name) of every groove the stdlib defines, sorted."""
    grooves = []
    for path in sorted(glob.glob(os.path.join(MMA_STYLES, "*.mma"))):
        with open(path, encoding="latin-1") as f:
            for line in f:
                m = re.match(r"\s*DefGroove\s+(\S+)", line, re.IGNORECASE)
                if m:
                    grooves.append((os.path.basename(path), m.group(1)))
    return grooves


CHORD_QUALITIES = ["", "", "m", "7", "m7", "maj7", "6", "sus4", "dim", "9", "m6", "7sus4"]
ROOTS = ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"]


def mma_song(seed, grooves):
    """An mma song: a random groove, tempo and chord progression (with a tempo step
    or ramp in some songs). Returns (song text, description)."""
    rng = random.Random(seed)
    style, groove = rng.choice(grooves)
    bpm = rng.randint(60, 200)
    bars = rng.randint(8, 16)
    key = rng.randrange(12)
    degrees = [0, 2, 4, 5, 7, 9, 10]
    lines = [f"Groove {groove}", f"Tempo {bpm}"]
    if rng.random() < 0.3:
        lines.append(f"Transpose {rng.randint(-5, 6)}")
    tempo_kind = "fixed"
    change_at = rng.randint(3, bars - 2) if rng.random() < 0.35 else None
    for bar in range(1, bars + 1):
        if bar == change_at:
            if rng.random() < 0.5:
                tempo_kind = "step"
                lines.append(f"Tempo {max(50, min(220, int(bpm * rng.choice([0.75, 0.8, 1.25, 1.33]))))}")
            else:
                tempo_kind = "ramp"
                lines.append(f"Tempo {max(50, min(220, int(bpm * rng.uniform(0.7, 1.4))))} {rng.randint(2, 4)}")
        root = ROOTS[(key + rng.choice(degrees)) % 12]
        chord = root + rng.choice(CHORD_QUALITIES)
        if rng.random() < 0.3:
            second = ROOTS[(key + rng.choice(degrees)) % 12] + rng.choice(CHORD_QUALITIES)
            lines.append(f"{bar} {chord} {second}")
        else:
            lines.append(f"{bar} {chord}")
    return "\n".join(lines) + "\n", {"style": style, "groove": groove, "tempo": tempo_kind, "bpm": bpm}


def render_mma(text, out_mid):
    with tempfile.TemporaryDirectory() as tmp:
        song = os.path.join(tmp, "song.mma")
        with open(song, "w") as f:
            f.write(text)
        result = subprocess.run(["mma", "-f", out_mid, song], capture_output=True, text=True)
    if result.returncode != 0 or not os.path.exists(out_mid):
        raise RuntimeError(f"mma failed: {result.stdout[-300:]} {result.stderr[-300:]}")


def abc_tunes():
    """(file, tune number) of every tune in abcmidi's examples that carries pitched notes."""
    tunes = []
    for path in sorted(glob.glob(os.path.join(ABC_EXAMPLES, "*.abc"))):
        if os.path.basename(path) in ABC_SKIP:
            continue
        with open(path, encoding="latin-1") as f:
            for line in f:
                m = re.match(r"X:\s*(\d+)", line)
                if m:
                    tunes.append((path, int(m.group(1))))
    return tunes


def render_abc(path, number, out_mid, seed):
    """abc2midi's MIDI of one tune, its melody programs replaced by random ones."""
    with tempfile.TemporaryDirectory() as tmp:
        target = os.path.join(tmp, "tune.mid")
        result = subprocess.run(["abc2midi", path, str(number), "-o", target, "-silent"],
                                capture_output=True, text=True)
        if not os.path.exists(target):
            raise RuntimeError(f"abc2midi failed on {path} X:{number}: {result.stdout[-300:]}")
        mid = mido.MidiFile(target)
    rng = random.Random(seed)
    programs = {}
    for track in mid.tracks:
        for i, msg in enumerate(track):
            if msg.type == "program_change" and msg.channel != 9:
                programs.setdefault(msg.channel, rng.randrange(120))
                track[i] = msg.copy(program=programs[msg.channel])
    for track in mid.tracks:  # channels that never got a program start on a random one
        channels = {m.channel for m in track if m.type == "note_on" and m.channel != 9}
        for c in sorted(channels - set(programs)):
            programs[c] = rng.randrange(120)
            track.insert(0, mido.Message("program_change", channel=c, program=programs[c], time=0))
    mid.save(out_mid)
