"""Builds the rhythm corpus from training/beats/manifest.json into a cache:
`scripts/beat-corpus --rhythm [--out DIR] [--jobs N] [--smoke]`.

One job per piece, expanded from the manifest in a fixed order, so the same
manifest gives the same corpus; an interrupted build resumes where it
stopped. Each job writes DIR/pieces/ID.npz (the engine's mix plane, the
beats, downbeats and beats per bar from the MIDI file's tempo map) and
DIR/pieces/ID.json (what the piece is: kind, groove family, drums, sound
set, swing, timing); evaluation pieces (validation and the held-out
families) keep their audio in DIR/audio/ID.wav. DIR/corpus.json lists them
all with their split: "training", "validation" (every tenth piece of each
kind, and of the mma pieces every tenth of each groove family, so that every
trained family has some) or "held-out" (every piece of a held-out groove
family). A piece whose cached description differs from its job (another
manifest version) is built again."""

import argparse
import json
import os
import random
import shutil
import sys
import tempfile

import mido
import numpy as np

from korimbal_training import corpus, features, midi, render, sources

from . import rhythm

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
MANIFEST = os.path.join(HERE, "manifest.json")
KINDS = ("mma", "generated", "texture", "melody", "none")


def default_cache():
    return corpus.cache_folder("beat-corpus")


def expand(manifest, smoke=False):
    """The manifest as a list of jobs, in a fixed order."""
    families = rhythm.grooves_by_family()
    names = sorted(families)
    renderers = manifest["renderers"]
    rates, rate_weights = zip(*manifest["sample_rates"])
    every = manifest["validation_every"]
    held = set(manifest["held_out_families"])
    jobs = []
    for kind in KINDS:
        count = manifest["counts"][kind]
        if smoke:
            count = min(count, manifest["smoke"])
        for index in range(count):
            piece = f"{kind}-{index:04d}"
            rng = random.Random(corpus.seed_of(manifest["seed"], piece))
            job = {"id": piece, "kind": kind, "seed": rng.randrange(1 << 30),
                   "renderer": rng.choices(list(renderers), list(renderers.values()))[0],
                   "rate": rng.choices(rates, rate_weights)[0]}
            split = "validation" if index % every == every // 2 else "training"
            if kind == "mma":
                family = names[index % len(names)]
                nth = index // len(names)  # the piece's place among its family's
                split = "validation" if nth % every == every // 2 else "training"
                job["family"] = family
                job["groove"] = list(rng.choice(families[family]))
                job["drums"] = rng.random() < manifest["mma_with_drums"]
                if family in held:
                    split = "held-out"
            job["split"] = split
            job["version"] = manifest["version"]
            jobs.append(job)
    return jobs


def _compose(job, mid_path):
    """Writes the piece's MIDI file; returns its description."""
    rng = random.Random(job["seed"] + 1)
    kind = job["kind"]
    if kind == "mma":
        text, description = rhythm.mma_piece(job["seed"], job["groove"], job["drums"])
        sources.render_mma(text, mid_path)
        mid = mido.MidiFile(mid_path)
        if not job["drums"]:
            rhythm.strip_drums(mid)
    elif kind == "generated":
        mid, description = rhythm.generated(job["seed"])
    elif kind == "texture":
        mid, description = rhythm.texture(job["seed"])
    else:
        mid, description = rhythm.melody(job["seed"])
    description = rhythm.post_process(mid, description, rng)
    mid.save(mid_path)
    return description


def _no_beat(job, wav_path, mid_path):
    """A recording without a beat: white or pink noise, a quiet hiss, or one held chord."""
    rng = random.Random(job["seed"])
    what = ["white", "pink", "hiss", "chord"][job["seed"] % 4]
    rate = job["rate"]
    seconds = rng.uniform(8, 25)
    if what == "chord":
        w = rhythm.Writer(60, 4, 4)
        w.program(0, rng.choice(rhythm.TEXTURE_PROGRAMS))
        root = 48 + rng.randrange(12)
        for n in (root, root + 4, root + 7, root + 12):
            w.note(0, 0, int(seconds * w.ticks), n, 80)
        w.file().save(mid_path)
        render.render(mid_path, wav_path, "fluidr3", rate, job["seed"], None)
    else:
        gen = np.random.default_rng(job["seed"])
        x = gen.standard_normal(int(seconds * rate))
        if what != "white":
            spectrum = np.fft.rfft(x)
            f = np.arange(len(spectrum), dtype=np.float64)
            f[0] = 1
            x = np.fft.irfft(spectrum / np.sqrt(f), n=len(x))
        level = 10 ** (rng.uniform(-50, -40) / 20) if what == "hiss" else 10 ** (rng.uniform(-20, -6) / 20)
        x = x / (np.abs(x).max() + 1e-12) * level * 32767
        render.write_wav(wav_path, np.round(x).astype(np.int16)[:, None], rate)
    return {"kind": "none", "sound": what}


def build_one(args):
    job, out, korimbal = args
    target = os.path.join(out, "pieces", job["id"] + ".npz")
    info_path = os.path.join(out, "pieces", job["id"] + ".json")
    if os.path.exists(target) and os.path.exists(info_path):
        with open(info_path) as f:
            info = json.load(f)
        if all(info.get(k) == v for k, v in job.items()):
            return info
    with tempfile.TemporaryDirectory(dir=out) as tmp:
        mid_path = os.path.join(tmp, "piece.mid")
        wav_path = os.path.join(tmp, "piece.wav")
        if job["kind"] == "none":
            description = _no_beat(job, wav_path, mid_path)
            beats, downbeats, bars, compounds, drums, augmentation = [], [], [], [], False, None
        else:
            description = _compose(job, mid_path)
            mid = mido.MidiFile(mid_path)
            end = midi.read_truth(mid_path).seconds
            mma_time = rhythm.groove_time(*job["groove"])[0] if job["kind"] == "mma" else None
            beats, downbeats, bars, compounds = rhythm.truth(mid, end, mma_time)
            augmentation = render.render(mid_path, wav_path, job["renderer"], job["rate"], job["seed"], korimbal)
            drums = rhythm.has_drums(mid) and job["renderer"] != render.SYNTH
        pcm, rate = render.read_wav(wav_path)
        plane = features.mix_plane(pcm, rate)
        np.savez(os.path.join(tmp, "piece.npz"), plane=plane, beats=np.array(beats, dtype=np.float64),
                 downbeats=np.array(downbeats, dtype=np.float64), bars=np.array(bars, dtype=np.int32),
                 compound=np.array(compounds, dtype=np.int8))
        info = dict(job, description=description, augmentation=augmentation, drums=drums,
                    seconds=len(pcm) / rate, frames=int(plane.shape[0]),
                    soundSet="generated noise" if job["kind"] == "none" and description["sound"] != "chord"
                    else job["renderer"])
        if job["split"] != "training":
            shutil.move(wav_path, os.path.join(out, "audio", job["id"] + ".wav"))
        os.replace(os.path.join(tmp, "piece.npz"), target)
        with open(info_path + ".part", "w") as f:
            json.dump(info, f)
        os.replace(info_path + ".part", info_path)
    return info


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=default_cache(), help="cache folder (default: %(default)s)")
    parser.add_argument("--jobs", type=int, default=min(5, os.cpu_count() or 1), help="parallel renders")
    parser.add_argument("--smoke", action="store_true", help="a few pieces of each kind")
    parser.add_argument("--manifest", default=MANIFEST)
    parser.add_argument("--korimbal", default=os.path.join(REPO, "build", "release", "tools", "korimbal", "korimbal"))
    args = parser.parse_args(argv)
    with open(args.manifest) as f:
        manifest = json.load(f)
    jobs = expand(manifest, args.smoke)
    for sub in ("pieces", "audio"):
        os.makedirs(os.path.join(args.out, sub), exist_ok=True)
    return corpus.build_all(build_one, jobs, args, manifest, "beat corpus", "pieces")


if __name__ == "__main__":
    sys.exit(main())
