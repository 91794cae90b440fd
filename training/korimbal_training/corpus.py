"""Builds the corpus from the committed manifest into a cache folder.

    python3 -m korimbal_training.corpus [--out DIR] [--jobs N] [--smoke]

The manifest (training/manifest.json) fixes every source, count, seed,
soundfont and sample rate; the build expands it into one job per recording,
deterministically, so the same manifest gives the same corpus. Each job
writes DIR/pieces/ID.npz (the mix plane and the truth) and, for validation
pieces, DIR/audio/ID.wav and DIR/midi/ID.mid; an interrupted build resumes
where it stopped. DIR/corpus.json lists every recording with its split.
"""
import argparse
import functools
import hashlib
import json
import multiprocessing
import os
import random
import shutil
import sys
import tempfile
import time

import numpy as np

from . import features, generate, midi, render, sources, textures

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
MANIFEST = os.path.join(REPO, "training", "manifest.json")


def cache_folder(name):
    """The folder NAME of korimbal's cache (under $XDG_CACHE_HOME or ~/.cache)."""
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "korimbal", name)


def default_cache():
    return cache_folder("corpus")


def seed_of(*parts):
    """A 32-bit seed of the parts, the same on every machine and Python."""
    return int.from_bytes(hashlib.sha256(":".join(map(str, parts)).encode()).digest()[:4], "little")


def expand(manifest, smoke=False):
    """The manifest as a list of recording jobs (dicts), in a fixed order."""
    jobs = []
    rates, rate_weights = zip(*manifest["sample_rates"])
    every = manifest["validation_every"]
    grooves = sources.mma_grooves()
    tunes = sources.abc_tunes()
    for source in manifest["sources"]:
        kind = source["kind"]
        renderers = source.get("renderers", manifest["renderers"])
        names, weights = list(renderers), [renderers[n] for n in renderers]
        count = len(tunes) if kind == "abc" else source.get("count", 0)
        if smoke:
            count = min(count, source.get("smoke", 4))
        for index in range(count):
            piece = f"{kind}-{index:05d}"
            split = "validation" if index % every == every // 2 else "training"
            renders = 1 if split == "validation" else source.get("renders", 1)
            for r in range(renders):
                rng = random.Random(seed_of(manifest["seed"], piece, r, "renderer"))
                job = {"id": f"{piece}-r{r}", "piece": piece, "kind": kind, "split": split,
                       "seed": seed_of(manifest["seed"], piece),
                       "render_seed": seed_of(manifest["seed"], piece, r),
                       "renderer": rng.choices(names, weights)[0], "rate": rng.choices(rates, rate_weights)[0]}
                if kind == "mma":
                    job["groove"] = list(grooves[seed_of(piece, "groove") % len(grooves)])
                elif kind == "abc":
                    job["tune"] = [os.path.basename(tunes[index][0]), tunes[index][1]]
                jobs.append(job)
    return jobs


def _write_midi(job, path):
    if job["kind"] == "generated":
        mid, description = generate.generate(job["seed"])
        mid.save(path)
        return description
    if job["kind"] == "textures":
        mid, description = textures.generate_texture(job["seed"])
        mid.save(path)
        return description
    if job["kind"] == "mma":
        text, description = sources.mma_song(job["seed"], [tuple(job["groove"])])
        sources.render_mma(text, path)
        return description
    file, number = job["tune"]
    sources.render_abc(os.path.join(sources.ABC_EXAMPLES, file), number, path, job["seed"])
    return {"tune": f"{file} X:{number}"}


def build_one(args):
    job, out, korimbal = args
    target = os.path.join(out, "pieces", job["id"] + ".npz")
    info_path = os.path.join(out, "pieces", job["id"] + ".json")
    if os.path.exists(target) and os.path.exists(info_path):
        with open(info_path) as f:
            return json.load(f)
    with tempfile.TemporaryDirectory(dir=out) as tmp:
        mid_path = os.path.join(tmp, "piece.mid")
        wav_path = os.path.join(tmp, "piece.wav")
        description = _write_midi(job, mid_path)
        truth = midi.read_truth(mid_path)
        augmentation = render.render(mid_path, wav_path, job["renderer"], job["rate"], job["render_seed"], korimbal)
        pcm, rate = render.read_wav(wav_path)
        plane = features.mix_plane(pcm, rate)
        notes = np.array(truth.notes, dtype=np.float64).reshape(-1, 6)
        np.savez(os.path.join(tmp, "piece.npz"), plane=plane, notes=notes,
                 beats=np.array(truth.beats), downbeats=np.array(truth.downbeats),
                 meters=np.array(truth.meters, dtype=np.float64).reshape(-1, 3),
                 tempi=np.array(truth.tempi, dtype=np.float64).reshape(-1, 2))
        info = dict(job, description=description, augmentation=augmentation, seconds=len(pcm) / rate,
                    frames=int(plane.shape[0]), notes=int(len(notes)))
        if job["split"] == "validation":
            shutil.move(wav_path, os.path.join(out, "audio", job["id"] + ".wav"))
            shutil.move(mid_path, os.path.join(out, "midi", job["id"] + ".mid"))
        os.replace(os.path.join(tmp, "piece.npz"), target)
        with open(info_path + ".part", "w") as f:
            json.dump(info, f)
        os.replace(info_path + ".part", info_path)
    return info


def main(argv=None):
    parser = argparse.ArgumentParser(description="Build the note corpus from training/manifest.json.")
    parser.add_argument("--out", default=default_cache(), help="cache folder (default: %(default)s)")
    parser.add_argument("--jobs", type=int, default=min(10, os.cpu_count() or 1), help="parallel renders")
    parser.add_argument("--smoke", action="store_true", help="a few pieces per source, to try the build")
    parser.add_argument("--manifest", default=MANIFEST)
    parser.add_argument("--korimbal", default=os.path.join(REPO, "build", "release", "tools", "korimbal", "korimbal"))
    args = parser.parse_args(argv)
    with open(args.manifest) as f:
        manifest = json.load(f)
    jobs = expand(manifest, args.smoke)
    for sub in ("pieces", "audio", "midi"):
        os.makedirs(os.path.join(args.out, sub), exist_ok=True)
    return build_all(build_one, jobs, args, manifest, "corpus", "recordings")


def _safe_build(build, args):
    try:
        return build(args)
    except Exception as e:  # one bad piece must not stop a build of thousands
        return {"id": args[0]["id"], "error": f"{type(e).__name__}: {e}"}


def build_all(build, jobs, args, manifest, name, noun):
    """Runs build((job, out, korimbal)) for every job on args.jobs processes
    (a job that fails is recorded, not fatal) and writes the index
    OUT/corpus.json, whose list of what was built is named `noun`, in one
    step. Returns the exit status: 1 when nothing was built."""
    print(f"{name}: {len(jobs)} {noun} into {args.out} with {args.jobs} jobs", flush=True)
    start, infos, failed = time.time(), [], []
    with multiprocessing.Pool(args.jobs) as pool:
        work = [(j, args.out, args.korimbal) for j in jobs]
        for i, result in enumerate(pool.imap_unordered(functools.partial(_safe_build, build), work), 1):
            (failed if "error" in result else infos).append(result)
            if i % 50 == 0 or i == len(jobs):
                print(f"  {i}/{len(jobs)} {noun}, {time.time() - start:.0f} s", flush=True)
    infos.sort(key=lambda i: i["id"])
    with open(os.path.join(args.out, "corpus.json.part"), "w") as f:
        json.dump({"manifest": manifest, "smoke": args.smoke, noun: infos, "failed": failed}, f, indent=1)
    os.replace(os.path.join(args.out, "corpus.json.part"), os.path.join(args.out, "corpus.json"))
    hours = sum(i["seconds"] for i in infos) / 3600
    print(f"{name}: {len(infos)} {noun}, {hours:.1f} h, {len(failed)} failed; index {args.out}/corpus.json")
    for f in failed[:10]:
        print(f"  failed {f['id']}: {f['error']}", file=sys.stderr)
    return 1 if failed and not infos else 0


if __name__ == "__main__":
    sys.exit(main())
