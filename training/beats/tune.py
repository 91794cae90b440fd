"""The learned beat stage on the rhythm corpus's cached features, without the
rest of the transcription: `scripts/train-beats --tune [--weights FILE]
[--split validation]`. The activation and the decoding are the engine's own
(korimbal._core._beat_activation, _beat_grid); the figures are those of
scripts/evaluate-beats --rhythm for the model, in seconds instead of
minutes, for choosing a checkpoint and the decoder's constants on the
validation pieces (never on the held-out families)."""
import argparse
import json
import os
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from .evaluate_rhythm import groups_of, score, summary
from .rhythm_corpus import default_cache
from .train import features_of


_ACTIVATIONS = {}


def activation(piece, corpus, weights):
    """The network's activation of a piece, kept between the decoder's runs."""
    from korimbal import _core

    key = (piece["id"], weights)
    if key not in _ACTIVATIONS:
        _ACTIVATIONS[key] = _core._beat_activation(features_of(corpus, piece), weights)
    return _ACTIVATIONS[key]


def run(piece, corpus, weights, decoder=None):
    from korimbal import _core

    grid = _core._beat_grid(activation(piece, corpus, weights), decoder=decoder or {})
    report = {"beats": grid["beats"], "downbeats": grid["downbeats"], "tempo": grid["tempo"] or None,
              "meter": {"beatsPerBar": grid["beatsPerBar"], "beatUnit": grid["beatUnit"],
                        "unitsPerBeat": grid["unitsPerBeat"]} if grid["beats"] else None}
    return report, grid["confidence"]


def parse_decoder(text):
    """'name=v1/v2,name2=v' as a list of every combination of the constants."""
    combos = [{}]
    for item in filter(None, (text or "").split(",")):
        name, values = item.split("=")
        combos = [dict(c, **{name: float(v)}) for c in combos for v in values.split("/")]
    return combos


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", default=default_cache())
    parser.add_argument("--weights", default="", help="a weights file (default: the built-in weights)")
    parser.add_argument("--split", default="validation", choices=["validation", "held-out"])
    parser.add_argument("--by", default="kind,family,tempo range,metre")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--decoder", default="", help="the decoder's constants, each a value or values "
                        "a/b/c tried in turn: tempo_change_cost, prior_centre, prior_width, tempo_prior_weight, "
                        "duplex_cost, sextuple_cost, quintuple_cost, compound_share (e.g. tempo_prior_weight=0.5/1/2)")
    args = parser.parse_args(argv)
    with open(os.path.join(args.corpus, "corpus.json")) as f:
        pieces = [p for p in json.load(f)["pieces"] if p["split"] == args.split]
    truths = [np.load(os.path.join(args.corpus, "pieces", p["id"] + ".npz")) for p in pieces]
    groups = [groups_of(p, t) for p, t in zip(pieces, truths)]
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        list(pool.map(lambda p: activation(p, args.corpus, args.weights), pieces))
        for decoder in parse_decoder(args.decoder):
            results = list(pool.map(lambda p: run(p, args.corpus, args.weights, decoder), pieces))
            rows = [score(p, t, r) for p, t, (r, _) in zip(pieces, truths, results)]
            if decoder:
                s = summary(rows)
                print(f"{json.dumps(decoder)}: tempo {100 * s['tempoStrict']:.0f} % (x2 {100 * s['tempoOctave']:.0f} %) "
                      f"beatF {s['beatF']:.3f} metre {100 * s['metre']:.0f} % downF {s['downbeatF']:.3f}", flush=True)
    if len(parse_decoder(args.decoder)) > 1:
        return 0
    for key in ["all"] + args.by.split(","):
        for name in sorted({g[key] for g in groups}):
            s = summary([r for r, g in zip(rows, groups) if g[key] == name])
            down = f"{s['downbeatF']:.3f}" if s["downbeatF"] is not None else "-"
            print(f"{key:8} {name:14} {s['pieces']:4}  tempo {100 * s['tempoStrict']:3.0f} % "
                  f"(x2 {100 * s['tempoOctave']:3.0f} %)  beatF {s['beatF']:.3f}  CMLt {s['cmlt']:.3f}  "
                  f"metre {100 * s['metre']:3.0f} %  downF {down}")
    confidence = [(c, p["kind"] == "none") for (_, c), p in zip(results, pieces)]
    print("confidence, pieces without a beat:", sorted(round(c, 3) for c, n in confidence if n))
    print("confidence, lowest with a beat:", sorted(round(c, 3) for c, n in confidence if not n)[:8])
    return 0


if __name__ == "__main__":
    sys.exit(main())
