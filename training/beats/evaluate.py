"""Evaluates `korimbal transcribe` on the beat corpus:
`scripts/evaluate-beats [--corpus DIR] [--split tuning|held-out|all]`.

Per piece: mir_eval's beat F-measure, CMLt and AMLt, the tempo within 4 %
(strict, and allowing double and half), the metre, and the downbeat
F-measure; then the means per split, metre and tempo course."""

import argparse
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import mir_eval
import numpy as np

from .corpus import DEFAULT_OUT, dominant_tempo

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def transcribe(job):
    cli, piece, out, extra = job
    result = subprocess.run([cli, "transcribe", piece["wav"], "-o", out, "--quiet", "--threads", "1",
                             *extra], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{piece['name']}: {result.stderr.strip()}")
    with open(os.path.join(out, piece["name"] + ".json")) as f:
        return json.load(f)


def within(estimate, reference, factors):
    return any(abs(estimate - reference * k) <= 0.04 * reference * k for k in factors)


def score(piece, report):
    ref_beats = mir_eval.beat.trim_beats(np.array(piece["beats"]))
    est = np.array(report.get("beats") or [], dtype=float)
    est_beats = mir_eval.beat.trim_beats(est)
    cmlc, cmlt, amlc, amlt = mir_eval.beat.continuity(ref_beats, est_beats)
    ref_down = mir_eval.beat.trim_beats(np.array(piece["downbeats"]))
    est_down = mir_eval.beat.trim_beats(np.array(report.get("downbeats") or [], dtype=float))
    tempo = report.get("tempo") or 0.0
    # From the beats, so that a corpus built before the definition changed reads alike.
    truth = dominant_tempo(piece["beats"])
    meter = report.get("meter") or {}
    # The lag of the beats: median distance of each reference beat to the
    # nearest estimate, where one lies within 70 ms.
    lags = [est[np.argmin(abs(est - b))] - b for b in piece["beats"] if len(est)]
    lags = [l for l in lags if abs(l) < 0.07]
    return {
        "name": piece["name"], "split": piece["split"], "metre": piece["metre"],
        "change": piece["change"], "tempo": truth, "estimatedTempo": tempo,
        "beatF": mir_eval.beat.f_measure(ref_beats, est_beats),
        "cmlt": cmlt, "amlt": amlt,
        "tempoStrict": within(tempo, truth, (1,)),
        "tempoOctave": within(tempo, truth, (1, 2, 0.5)),
        # the time signature's numerator: the model's 6/8 is two dotted quarters
        # a bar, this corpus's six eighths
        "metreRight": (meter.get("beatsPerBar") or 0) * meter.get("unitsPerBeat", 1) == piece["beatsPerBar"],
        "estimatedMetre": (meter.get("beatsPerBar") or 0) * meter.get("unitsPerBeat", 1),
        "downbeatF": mir_eval.beat.f_measure(ref_down, est_down),
        "lagMs": 1000 * float(np.median(lags)) if lags else None,
    }


def summary(rows):
    n = len(rows)
    if n == 0:
        return None
    lags = [r["lagMs"] for r in rows if r["lagMs"] is not None]
    return {
        "pieces": n,
        "tempoStrict": sum(r["tempoStrict"] for r in rows) / n,
        "tempoOctave": sum(r["tempoOctave"] for r in rows) / n,
        "beatF": float(np.mean([r["beatF"] for r in rows])),
        "cmlt": float(np.mean([r["cmlt"] for r in rows])),
        "amlt": float(np.mean([r["amlt"] for r in rows])),
        "metre": sum(r["metreRight"] for r in rows) / n,
        "downbeatF": float(np.mean([r["downbeatF"] for r in rows])),
        "lagMs": float(np.median(lags)) if lags else None,
    }


def table(title, groups):
    print(f"\n{title}")
    print("| | pieces | tempo 4 % | tempo ×2, ×½ | beat F | CMLt | AMLt | metre | downbeat F | lag (ms) |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for name, rows in groups:
        s = summary(rows)
        if s is None:
            continue
        lag = f"{s['lagMs']:+.0f}" if s["lagMs"] is not None else "-"
        print(f"| {name} | {s['pieces']} | {100 * s['tempoStrict']:.0f} % | "
              f"{100 * s['tempoOctave']:.0f} % | {s['beatF']:.3f} | {s['cmlt']:.3f} | "
              f"{s['amlt']:.3f} | {100 * s['metre']:.0f} % | {s['downbeatF']:.3f} | {lag} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", default=DEFAULT_OUT)
    parser.add_argument("--split", default="tuning", choices=["tuning", "held-out", "all"])
    parser.add_argument("--cli", default=os.path.join(ROOT, "build", "release", "tools", "korimbal",
                                                      "korimbal"))
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--pieces", action="store_true", help="print every piece")
    parser.add_argument("--json", help="write the per-piece figures here")
    parser.add_argument("extra", nargs="*", help="options passed to korimbal transcribe (after --)")
    args = parser.parse_args()
    with open(os.path.join(args.corpus, "truth.json")) as f:
        truth = [p for p in json.load(f) if args.split == "all" or p["split"] == args.split]
    out = os.path.join(args.corpus, "out")
    os.makedirs(out, exist_ok=True)
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        reports = list(pool.map(transcribe, [(args.cli, p, out, args.extra) for p in truth]))
    rows = [score(p, r) for p, r in zip(truth, reports)]
    if args.pieces:
        for r in rows:
            print(f"{r['name']} {r['metre']:4} {r['change']:6} tempo {r['tempo']:6.1f} -> "
                  f"{r['estimatedTempo']:6.1f}  beatF {r['beatF']:.2f} AMLt {r['amlt']:.2f} "
                  f"metre {r['estimatedMetre']} downF {r['downbeatF']:.2f} lag {r['lagMs']}")
    table(f"All ({args.split})", [(args.split, rows)])
    table("By metre", [(m, [r for r in rows if r["metre"] == m])
                       for m in ("2/4", "3/4", "4/4", "5/4", "6/8")])
    table("By tempo course", [(c, [r for r in rows if r["change"] == c])
                              for c in ("steady", "step", "ramp")])
    table("By tempo", [("below 110 bpm", [r for r in rows if r["tempo"] < 110]),
                       ("110 bpm and above", [r for r in rows if r["tempo"] >= 110])])
    if args.json:
        with open(args.json, "w") as f:
            json.dump(rows, f, indent=1)


if __name__ == "__main__":
    sys.exit(main())
