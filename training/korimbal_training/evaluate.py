"""Scores the note stages on the corpus's validation recordings and on the demo piece.

    python3 -m korimbal_training.evaluate [--corpus DIR] [--weights FILE] [--stages spectral,model]

Both stages are what users run: the built `korimbal transcribe` (its JSON
notes), with `--note-method spectral` for the library's chain and with the
weights file (`--note-model`) and decoder thresholds for the model.
`--tune N` chooses the decoder's thresholds on N recordings of the tuning
split: the engine's posteriors (korimbal.note_posteriors) decoded by the
engine's decoder (korimbal.decode_notes) for every setting of a grid.
Prints markdown tables (overall, per polyphony level, per instrument
family, per note length) and writes them with every figure as JSON to
--out.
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
from .train import TIMBRE_RENDERERS

REPO = corpus_module.REPO
KORIMBAL = os.path.join(REPO, "build", "release", "tools", "korimbal", "korimbal")
WEIGHTS = os.path.join(REPO, "transcription", "data", "note_model.knm")


def transcribed_notes(wav, arguments):
    """The notes `korimbal transcribe` writes into its JSON for one recording."""
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([KORIMBAL, "transcribe", wav, "-o", tmp, "-q", "--threads", "1", "--format", "json"]
                       + arguments, check=True, capture_output=True)
        name = os.path.splitext(os.path.basename(wav))[0]
        with open(os.path.join(tmp, name + ".json")) as f:
            result = json.load(f)
    return [(n["onset"], n["offset"], n["pitch"], n["velocity"], n.get("confidence"), n.get("cents", 0.0),
             n.get("family") or "") for n in result["notes"]]


def _transcribe_job(job):
    wav, arguments = job
    try:
        return transcribed_notes(wav, arguments)
    except subprocess.CalledProcessError as e:
        print(f"  korimbal transcribe failed on {wav}: {e.stderr.decode()[-200:]}", file=sys.stderr)
        return []


def stage_arguments(stage, args):
    if stage == "spectral":
        return ["--note-method", "spectral"]
    return ["--note-method", "model", "--note-model", args.weights, "--onset-threshold", str(args.onset_threshold),
            "--frame-threshold", str(args.frame_threshold), "--offset-threshold", str(args.offset_threshold),
            "--min-confidence", str(args.min_confidence)]


def spectrum_velocity(notes, plane):
    """The notes with their velocity replaced by the plane's level at the onset
    (the largest of the pitch's middle bin over its first 40 ms, log-scaled):
    the alternative to the model's velocity."""
    out = []
    for n in notes:
        t0, k = int(round(n[0] * 100)), 3 * (int(n[2]) - 24) + 1
        level = plane[t0:t0 + 4, k].max() if 0 <= k < plane.shape[1] and t0 < plane.shape[0] else 0
        out.append((n[0], n[1], n[2], float(np.log1p(level))) + tuple(n[4:]))
    return out


def demo_piece(tmp):
    """The demo's piece (examples/make_example_midi.py at 96 bpm, `korimbal synth`): (plane, truth notes, wav)."""
    mid, wav = os.path.join(tmp, "example.mid"), os.path.join(tmp, "example.wav")
    subprocess.run([sys.executable, os.path.join(REPO, "examples", "make_example_midi.py"), mid, "--tempo", "96"],
                   check=True, capture_output=True)
    subprocess.run([KORIMBAL, "synth", mid, wav], check=True, capture_output=True)
    pcm, rate = render.read_wav(wav)
    return features.mix_plane(pcm, rate), midi.read_truth(mid).notes, wav


def lines_of(groups, title, key):
    return table([(s, g[key]) for s, g in groups.items()], title)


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
    parser.add_argument("--offset-threshold", type=float, default=decode.DecodeOptions.offset_threshold)
    parser.add_argument("--min-confidence", type=float, default=decode.DecodeOptions.min_confidence)
    parser.add_argument("--beat-corpus", default=os.path.join(REPO, "build", "beat-corpus"),
                        help="also score the pieces of scripts/beat-corpus (arrangements of another generator, "
                             "never trained on), where it has been built")
    parser.add_argument("--tune", type=int, default=0, metavar="N",
                        help="instead: choose the decoder's thresholds on N recordings of the tuning split "
                             "(training pieces held out from training)")
    parser.add_argument("--grid", nargs="*", default=[], metavar="NAME=V,V",
                        help="with --tune: the values to try of onset, frame, offset or restrike instead of "
                             "TUNE_GRID's (such as restrike=0,0.4,0.5)")
    args = parser.parse_args(argv)
    if args.tune:
        return tune(args)
    stages = args.stages.split(",")
    with open(os.path.join(args.corpus, "corpus.json")) as f:
        recordings = [r for r in json.load(f)["recordings"] if r["split"] == "validation"][:args.limit]
    print(f"evaluation: {len(recordings)} validation recordings, stages {', '.join(stages)}", flush=True)
    truths = [np.load(os.path.join(args.corpus, "pieces", r["id"] + ".npz")) for r in recordings]
    gm = [r["renderer"] not in TIMBRE_RENDERERS for r in recordings]

    estimates = {}
    wavs = [os.path.join(args.corpus, "audio", r["id"] + ".wav") for r in recordings]
    with multiprocessing.Pool(args.jobs) as pool:
        for stage in stages:
            estimates[stage] = pool.map(_transcribe_job, [(w, stage_arguments(stage, args)) for w in wavs])

    results, groups = {}, {}
    drums = {r["id"]: _drums_heard(args.corpus, r) for r in recordings}
    subsets = {"all": lambda r: True, "no drums": lambda r: not drums[r["id"]],
               "with drums": lambda r: drums[r["id"]],
               "our timbres": lambda r: r["renderer"] == "timbres",
               "texture pieces": lambda r: r["kind"] == "textures",
               "round 2's set": lambda r: r["kind"] != "textures"}
    for stage, notes in estimates.items():
        for subset, keep in subsets.items():
            totals = metrics.Totals()
            for r, t, n, f in zip(recordings, truths, notes, gm):
                if keep(r):
                    totals.add(t["notes"], n, f)
            results[(subset, stage)] = totals.summary()
        groups[stage] = results[("all", stage)]
    if "model" in estimates:  # the velocity of the spectrum at the onset, for comparison
        totals = metrics.Totals()
        for t, n in zip(truths, estimates["model"]):
            totals.add(t["notes"], spectrum_velocity(n, t["plane"]), False)
        results[("all", "model, velocity from the spectrum")] = totals.summary()

    beat_truth = os.path.join(args.beat_corpus, "truth.json")
    if os.path.exists(beat_truth):  # another generator's pieces: styles the model never trained on
        with open(beat_truth) as f:
            pieces = json.load(f)
        truths_b = [midi.read_truth(p["midi"]).notes for p in pieces]
        with multiprocessing.Pool(args.jobs) as pool:
            for stage in stages:
                found = pool.map(_transcribe_job, [(p["wav"], stage_arguments(stage, args)) for p in pieces])
                totals = metrics.Totals()
                for t, n in zip(truths_b, found):
                    totals.add(t, n, True)
                results[("beat corpus", stage)] = totals.summary()
                groups[f"{stage}, beat corpus"] = results[("beat corpus", stage)]

    with tempfile.TemporaryDirectory() as tmp:
        _, truth, wav = demo_piece(tmp)
        for stage in estimates:
            totals = metrics.Totals()
            totals.add(truth, transcribed_notes(wav, stage_arguments(stage, args)), True)
            results[("demo", stage)] = totals.summary()

    print(overall_table(results))
    print()
    for (subset, stage), s in results.items():
        if subset in ("all", "beat corpus", "no drums"):
            print(f"{subset}, {stage}: wrong notes {s['wrong']}; recall at five and more notes sounding "
                  f"{s['recall_5_plus']}")
            print(f"{subset}, {stage}: family accuracy {s['family_accuracy']} on {s['family_judged']} matched "
                  f"notes; velocity correlation {s['velocity_correlation']}, within recordings "
                  f"{s['velocity_correlation_within']}")
    if ("all", "model, velocity from the spectrum") in results:
        spectrum = results[('all', 'model, velocity from the spectrum')]
        print(f"velocity from the spectrum: correlation {spectrum['velocity_correlation']}, within recordings "
              f"{spectrum['velocity_correlation_within']}")
    print()
    print(lines_of(groups, "validation, per polyphony level at the onset", "levels"))
    print()
    print(lines_of(groups, "validation, per instrument family", "families"))
    print()
    print(lines_of(groups, "validation, per note length", "lengths"))
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    with open(args.out, "w") as f:
        json.dump({f"{a}/{b}": v for (a, b), v in results.items()}, f, indent=1)
    print(f"\nfigures in {args.out}")
    return 0


_TUNE_DATA = []


def _tune_setting(setting):
    """Scores of one setting of the grid on the tuning data (in a worker)."""
    onset, frame, offset, restrike = setting
    options = decode.DecodeOptions(onset_threshold=onset, frame_threshold=frame, offset_threshold=offset,
                                   restrike_threshold=restrike)
    totals = metrics.Totals()
    for notes, post, plane, gm in _TUNE_DATA:
        totals.add(notes, decode.decode(post, options, plane), gm)
    s = totals.summary()
    return s["note_f1"], s["note_offset_f1"]


TUNE_GRID = {"onset": [0.3, 0.4, 0.5], "frame": [0.2, 0.3, 0.4], "offset": [0.3, 0.5, 1.0],
             "restrike": [0.0, 0.45, 0.55, 0.65]}


def tune(args):
    """Grid of the decoder's thresholds and constants on the tuning split
    (never the validation set or the demo): the engine's posteriors, decoded
    by the engine for each setting (a restrike threshold of 0 is the decoder
    without the rule: every peak while a note sounds starts a new one);
    prints note F1 and F1 with offsets, and the best by their sum."""
    import itertools
    import korimbal
    from .train import split_of
    with open(os.path.join(args.corpus, "corpus.json")) as f:
        recordings = [r for r in json.load(f)["recordings"] if split_of(r) == "tuning"]
    step = max(1, len(recordings) // args.tune)
    recordings = recordings[::step][:args.tune]
    for r in recordings:
        d = np.load(os.path.join(args.corpus, "pieces", r["id"] + ".npz"))
        _TUNE_DATA.append((d["notes"], korimbal.note_posteriors(d["plane"], note_model=args.weights,
                                                                threads=args.jobs),
                           d["plane"], r["renderer"] not in TIMBRE_RENDERERS))
    values = dict(TUNE_GRID)
    for item in args.grid:
        name, _, listed = item.partition("=")
        if name not in values:
            sys.exit(f"--grid {item}: the grid's names are {', '.join(values)}")
        values[name] = [float(v) for v in listed.split(",")]
    grid = list(itertools.product(*values.values()))
    with multiprocessing.Pool(args.jobs) as pool:  # forked: the workers share the posteriors
        scores = pool.map(_tune_setting, grid)
    results = []
    for (onset, frame, offset, restrike), (f1, f1_offsets) in zip(grid, scores):
        results.append((f1 + f1_offsets, f1, f1_offsets, onset, frame, offset, restrike))
        print(f"onset {onset:.2f} frame {frame:.2f} offset {offset:.2f} restrike {restrike:.2f}: "
              f"note F1 {f1:.3f} with offsets {f1_offsets:.3f}")
    best = max(results)
    print(f"best on {len(_TUNE_DATA)} tuning recordings (note F1 plus F1 with offsets): onset {best[3]} "
          f"frame {best[4]} offset {best[5]} restrike {best[6]} (note F1 {best[1]:.3f}, with offsets "
          f"{best[2]:.3f})")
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
