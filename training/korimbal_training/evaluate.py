"""Scores the note stages on the corpus's validation recordings and on the demo piece.

    python3 -m korimbal_training.evaluate [--corpus DIR] [--weights FILE] [--stages spectral,model]

spectral: the library's chain, the built `korimbal transcribe --note-method spectral`
(its JSON notes).
model:    the note model of the weights file, run in PyTorch on the mix plane
          and decoded by decode.py (the C++ decoder's twin).
Prints markdown tables (overall, per polyphony level, per GM family) and
writes them with every figure as JSON to --out.
"""
import argparse
import json
import multiprocessing
import os
import subprocess
import sys
import tempfile

import numpy as np

from . import corpus as corpus_module
from . import decode, features, metrics, midi, render

REPO = corpus_module.REPO
KORIMBAL = os.path.join(REPO, "build", "release", "tools", "korimbal", "korimbal")
WEIGHTS = os.path.join(REPO, "transcription", "data", "note_model.knm")


def spectral_notes(wav):
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([KORIMBAL, "transcribe", wav, "-o", tmp, "-q", "--threads", "1",
                        "--note-method", "spectral"], check=True, capture_output=True)
        name = os.path.splitext(os.path.basename(wav))[0]
        with open(os.path.join(tmp, name + ".json")) as f:
            result = json.load(f)
    return [(n["onset"], n["offset"], n["pitch"], n["velocity"]) for n in result["notes"]]


def _spectral_job(wav):
    try:
        return spectral_notes(wav)
    except subprocess.CalledProcessError as e:
        print(f"  korimbal transcribe failed on {wav}: {e.stderr.decode()[-200:]}", file=sys.stderr)
        return []


class ModelStage:
    def __init__(self, weights, options, threads):
        import torch
        from . import export
        torch.set_num_threads(threads)
        self.model = export.load_torch(weights)
        self.options = options

    def notes(self, plane):
        from .train import posteriors
        post = posteriors(self.model, plane)
        return decode.decode(post[0], post[1], post[2], self.options)


def demo_piece(tmp):
    """The demo's piece (examples/make_example_midi.py at 96 bpm, `korimbal synth`): (plane, truth notes, wav)."""
    mid, wav = os.path.join(tmp, "example.mid"), os.path.join(tmp, "example.wav")
    subprocess.run([sys.executable, os.path.join(REPO, "examples", "make_example_midi.py"), mid, "--tempo", "96"],
                   check=True, capture_output=True)
    subprocess.run([KORIMBAL, "synth", mid, wav], check=True, capture_output=True)
    pcm, rate = render.read_wav(wav)
    return features.mix_plane(pcm, rate), midi.read_truth(mid).notes, wav


def table(rows, title):
    lines = [f"**{title}**", "", "| stage | group | refs | note P | note R | note F1 |", "|---|---|---:|---:|---:|---:|"]
    for stage, groups in rows:
        for name, g in groups.items():
            lines.append(f"| {stage} | {name} | {g['refs']} | {g['precision']:.3f} | {g['recall']:.3f} | {g['f1']:.3f} |")
    return "\n".join(lines)


def overall_table(results):
    lines = ["| set | stage | refs | ests | note P | note R | note F1 | F1 with offsets | onset F1 | frame F1 |",
             "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for (subset, stage), s in results.items():
        lines.append(f"| {subset} | {stage} | {s['references']} | {s['estimates']} | {s['note_precision']:.3f} | "
                     f"{s['note_recall']:.3f} | {s['note_f1']:.3f} | {s['note_offset_f1']:.3f} | "
                     f"{s['onset_f1']:.3f} | {s['frame_f1']:.3f} |")
    return "\n".join(lines)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Evaluate the note stages.")
    parser.add_argument("--corpus", default=corpus_module.default_cache())
    parser.add_argument("--weights", default=WEIGHTS)
    parser.add_argument("--stages", default="spectral,model")
    parser.add_argument("--jobs", type=int, default=10)
    parser.add_argument("--limit", type=int, default=None, help="first N validation recordings only")
    parser.add_argument("--out", default=os.path.join(REPO, "build", "evaluation.json"))
    parser.add_argument("--onset-threshold", type=float, default=decode.DecodeOptions.onset_threshold)
    parser.add_argument("--frame-threshold", type=float, default=decode.DecodeOptions.frame_threshold)
    parser.add_argument("--min-frames", type=int, default=decode.DecodeOptions.min_frames)
    parser.add_argument("--frame-notes", type=int, default=int(decode.DecodeOptions.frame_notes))
    parser.add_argument("--peak-window", type=int, default=decode.DecodeOptions.peak_window)
    parser.add_argument("--tune", type=int, default=0, metavar="N",
                        help="instead: choose the decoder's thresholds on N recordings of the tuning split "
                             "(training pieces held out from training)")
    args = parser.parse_args(argv)
    if args.tune:
        return tune(args)
    stages = args.stages.split(",")
    options = decode.DecodeOptions(onset_threshold=args.onset_threshold, frame_threshold=args.frame_threshold,
                                   min_frames=args.min_frames, frame_notes=bool(args.frame_notes),
                                   peak_window=args.peak_window)

    with open(os.path.join(args.corpus, "corpus.json")) as f:
        recordings = [r for r in json.load(f)["recordings"] if r["split"] == "validation"][:args.limit]
    print(f"evaluation: {len(recordings)} validation recordings, stages {', '.join(stages)}", flush=True)
    truths = [np.load(os.path.join(args.corpus, "pieces", r["id"] + ".npz")) for r in recordings]

    estimates = {}
    if "spectral" in stages:
        wavs = [os.path.join(args.corpus, "audio", r["id"] + ".wav") for r in recordings]
        with multiprocessing.Pool(args.jobs) as pool:
            estimates["spectral"] = pool.map(_spectral_job, wavs)
    model = ModelStage(args.weights, options, args.jobs) if "model" in stages else None
    if model:
        estimates["model"] = [model.notes(t["plane"]) for t in truths]

    results, groups = {}, {}
    drums = {r["id"]: _drums_heard(args.corpus, r) for r in recordings}
    subsets = {"all": lambda r: True, "no drums": lambda r: not drums[r["id"]],
               "with drums": lambda r: drums[r["id"]]}
    for stage, notes in estimates.items():
        for subset, keep in subsets.items():
            totals = metrics.Totals()
            for r, t, n in zip(recordings, truths, notes):
                if keep(r):
                    totals.add(t["notes"], n)
            results[(subset, stage)] = totals.summary()
        groups[stage] = results[("all", stage)]

    with tempfile.TemporaryDirectory() as tmp:
        plane, truth, wav = demo_piece(tmp)
        for stage in estimates:
            n = spectral_notes(wav) if stage == "spectral" else model.notes(plane)
            totals = metrics.Totals()
            totals.add(truth, n)
            results[("demo", stage)] = totals.summary()

    print(overall_table(results))
    print()
    print(table([(s, g["levels"]) for s, g in groups.items()], "validation, per polyphony level at the onset"))
    print()
    print(table([(s, g["families"]) for s, g in groups.items()], "validation, per GM family"))
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    with open(args.out, "w") as f:
        json.dump({f"{a}/{b}": v for (a, b), v in results.items()}, f, indent=1)
    print(f"\nfigures in {args.out}")
    return 0


def tune(args):
    """Grid of decoder thresholds on the tuning split (never the validation
    set or the demo): prints note F1 and F1 with offsets for each setting."""
    import itertools
    from .train import split_of
    with open(os.path.join(args.corpus, "corpus.json")) as f:
        recordings = [r for r in json.load(f)["recordings"] if split_of(r) == "tuning"]
    step = max(1, len(recordings) // args.tune)
    recordings = recordings[::step][:args.tune]
    stage = ModelStage(args.weights, None, args.jobs)
    from .train import posteriors
    data = []
    for r in recordings:
        d = np.load(os.path.join(args.corpus, "pieces", r["id"] + ".npz"))
        data.append((d["notes"], posteriors(stage.model, d["plane"])))
    results = []
    grid = itertools.product([0.15, 0.2, 0.3, 0.4, 0.5], [0.2, 0.3, 0.4, 0.5], [2, 3], [False, True], [1, 2, 3])
    for onset, frame, minimum, frame_notes, window in grid:
        options = decode.DecodeOptions(onset_threshold=onset, frame_threshold=frame, min_frames=minimum,
                                       frame_notes=frame_notes, peak_window=window)
        totals = metrics.Totals()
        for notes, post in data:
            totals.add(notes, decode.decode(post[0], post[1], post[2], options))
        s = totals.summary()
        results.append((s["note_f1"], s["note_offset_f1"], onset, frame, minimum, frame_notes, window))
        print(f"onset {onset:.2f} frame {frame:.2f} min {minimum} frame notes {frame_notes:d} window {window}: "
              f"note F1 {s['note_f1']:.3f} with offsets {s['note_offset_f1']:.3f}", flush=True)
    best = max(results)
    print(f"best on {len(data)} tuning recordings: onset {best[2]} frame {best[3]} min frames {best[4]} "
          f"frame notes {best[5]} peak window {best[6]} (note F1 {best[0]:.3f}, with offsets {best[1]:.3f})")
    return 0


def _drums_heard(corpus, recording):
    """Whether the recording sounds a drum part (korimbal synth renders none)."""
    if recording["renderer"] == render.SYNTH:
        return False
    import mido
    mid = mido.MidiFile(os.path.join(corpus, "midi", recording["id"] + ".mid"))
    return any(m.type == "note_on" and m.channel == midi.DRUM_CHANNEL and m.velocity > 0
               for t in mid.tracks for m in t)


if __name__ == "__main__":
    sys.exit(main())
