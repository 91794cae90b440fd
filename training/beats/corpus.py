"""Builds the beat corpus: `scripts/beat-corpus [--out DIR] [--pieces N]`.

Every piece is written as MIDI (pieces.py), rendered with FluidSynth through
one of the Debian GM soundfonts into a 22.05 kHz WAV, and described in
DIR/truth.json: its metre, beats, downbeats, tempo and split. Of the first
90 pieces every third is held out; the others, and the 210 drawn after them
from a seed of their own (so that the first 90 stay as they were), are for
tuning."""

import argparse
import json
import os
import random
import shutil
import subprocess
from concurrent.futures import ProcessPoolExecutor

from . import pieces

SOUNDFONTS = ["/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2",
              "/usr/share/sounds/sf3/MuseScore_General.sf3"]
DEFAULT_OUT = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "build", "beat-corpus")


# The pieces of the held-out part: every third of the first 90.
FIRST = 90


def split_of(index):
    return "held-out" if index < FIRST and index % 3 == 2 else "tuning"


def dominant_tempo(beats):
    """The tempo that lasts longest: that of the beat interval at which the
    intervals, shortest first, reach half the beats' time. Where the tempo
    steps, the part that lasts longer, not whichever half of the beats the
    median interval falls in."""
    intervals = sorted(b - a for a, b in zip(beats, beats[1:]))
    half, covered = sum(intervals) / 2, 0.0
    for d in intervals:
        covered += d
        if covered >= half:
            return 60 / d
    return 0.0


def render(job):
    piece, folder = job
    midi = os.path.join(folder, piece.name + ".mid")
    wav = os.path.join(folder, piece.name + ".wav")
    beats, downbeats = pieces.write_midi(piece, midi)
    subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.5", "-r", "22050", "-F", wav,
                    piece.soundfont, midi], check=True, capture_output=True)
    return {
        "name": piece.name, "wav": wav, "midi": midi, "metre": piece.metre,
        "beatsPerBar": piece.beats_per_bar, "change": piece.change,
        "startBpm": piece.bpm, "endBpm": piece.end_bpm,
        "tempo": dominant_tempo(beats), "drums": piece.drums,
        "soundfont": os.path.basename(piece.soundfont), "programs": piece.programs,
        "beats": beats, "downbeats": downbeats,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=DEFAULT_OUT)
    parser.add_argument("--pieces", type=int, default=FIRST)
    parser.add_argument("--extra", type=int, default=210, help="tuning pieces after the first 90")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--seed", type=int, default=19)
    args = parser.parse_args()
    fonts = [f for f in SOUNDFONTS if os.path.exists(f)]
    if not fonts or not shutil.which("fluidsynth"):
        raise SystemExit("beat-corpus: needs fluidsynth and a GM soundfont "
                         "(apt-get install fluidsynth fluid-soundfont-gm timgm6mb-soundfont "
                         "musescore-general-soundfont)")
    os.makedirs(args.out, exist_ok=True)
    rng = random.Random(args.seed)
    jobs = [(pieces.draw_piece(i, rng, fonts), args.out) for i in range(args.pieces)]
    if args.pieces == FIRST:
        extra = random.Random(args.seed + 1)
        jobs += [(pieces.draw_piece(i, extra, fonts), args.out)
                 for i in range(FIRST, FIRST + args.extra)]
    with ProcessPoolExecutor(max_workers=args.jobs) as pool:
        truth = list(pool.map(render, jobs))
    for i, t in enumerate(truth):
        t["split"] = split_of(i)
    with open(os.path.join(args.out, "truth.json"), "w") as f:
        json.dump(truth, f, indent=1)
    print(f"{len(truth)} pieces in {args.out}")


if __name__ == "__main__":
    main()
