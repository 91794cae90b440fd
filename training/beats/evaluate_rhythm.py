"""Evaluates the beat methods of `korimbal transcribe` on the rhythm corpus's
evaluation pieces: `scripts/evaluate-beats --rhythm [--split held-out|validation|all]
[--methods model,onsets] [--essentia]`.

Per piece and method: mir_eval's beat F-measure (±70 ms), CMLt and AMLt
after its usual trim of the first 5 s, the tempo within 4 % (strict, and
allowing double and half), the metre (beats per bar, and whether the beat
is a dotted quarter: 6/8 is two beats a bar, compound; the onsets' six
eighths a bar count as that too), the downbeat
F-measure, and whether the beats sit at the right tempo but the wrong phase
(strict tempo, beat F below 0.3). Then the figures per method, side by side:
in all, per groove family, per kind of piece, per metre, per tempo course,
with drums and without, per sound set. Pieces without a beat count as right
when the method reports none. With --essentia, Essentia's rhythm extractor
(essentia.js from npm, a yardstick only) as one more column."""

import argparse
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import mir_eval
import numpy as np

from .corpus import dominant_tempo
from .rhythm_corpus import REPO, default_cache


def transcribe(job):
    cli, wav, out, method = job
    name = os.path.splitext(os.path.basename(wav))[0]
    folder = os.path.join(out, method)
    os.makedirs(folder, exist_ok=True)
    if method == "essentia":
        # the yardstick does not change: its figures are kept between runs
        kept = os.path.join(folder, name + ".json")
        if os.path.exists(kept):
            with open(kept) as f:
                return json.load(f)
        result = subprocess.run(["node", os.path.join(os.path.dirname(__file__), "essentia_rhythm.mjs"), wav],
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError(f"{name}: essentia: {result.stderr.strip()[-300:]}")
        with open(kept, "w") as f:
            f.write(result.stdout)
        return json.loads(result.stdout)
    result = subprocess.run([cli, "transcribe", wav, "-o", folder, "--quiet", "--threads", "1",
                             "--beat-method", method], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{name}: {result.stderr.strip()}")
    with open(os.path.join(folder, name + ".json")) as f:
        return json.load(f)


def within(estimate, reference, factors):
    return any(abs(estimate - reference * k) <= 0.04 * reference * k for k in factors)


def estimated_metre(meter):
    """(beats a bar, compound) of a report's meter."""
    if not meter:
        return None
    per_bar, unit, units = meter.get("beatsPerBar"), meter.get("beatUnit", 4), meter.get("unitsPerBeat", 1)
    if unit == 8 and units == 1 and per_bar in (6, 9, 12):
        return per_bar // 3, True
    return per_bar, units == 3


def true_metre_of(truth):
    bars = list(truth["bars"])
    if not bars:
        return None
    per_bar = int(max(set(bars), key=bars.count))
    compound = truth["compound"] if "compound" in truth else np.zeros(len(bars))
    return per_bar, bool(np.mean(compound) >= 0.5) if len(compound) else False


def score(piece, truth, report):
    est = np.array(report.get("beats") or [], dtype=float)
    tempo = report.get("tempo") or 0.0
    meter = report.get("meter") or {}
    if len(truth["beats"]) < 2:  # no beat to find
        none = tempo == 0.0
        return {"beatF": float(none), "cmlt": float(none), "amlt": float(none), "tempoStrict": none,
                "tempoOctave": none, "metreRight": none, "downbeatF": float(none), "wrongPhase": False,
                "tempo": 0.0, "estimatedTempo": tempo, "estimatedMetre": meter.get("beatsPerBar")}
    ref = mir_eval.beat.trim_beats(np.array(truth["beats"]))
    est_trim = mir_eval.beat.trim_beats(est)
    _, cmlt, _, amlt = mir_eval.beat.continuity(ref, est_trim)
    beat_f = mir_eval.beat.f_measure(ref, est_trim)
    true_tempo = dominant_tempo(list(truth["beats"]))
    strict = bool(within(tempo, true_tempo, (1,)))
    down = report.get("downbeats")
    true_metre = true_metre_of(truth)
    return {"beatF": beat_f, "cmlt": cmlt, "amlt": amlt, "tempoStrict": strict,
            "tempoOctave": bool(within(tempo, true_tempo, (1, 2, 0.5))),
            "metreRight": bool(estimated_metre(meter) == true_metre),
            "downbeatF": mir_eval.beat.f_measure(mir_eval.beat.trim_beats(np.array(truth["downbeats"])),
                                                 mir_eval.beat.trim_beats(np.array(down or [], dtype=float)))
            if down is not None else None,
            "wrongPhase": bool(strict and beat_f < 0.3), "tempo": true_tempo, "estimatedTempo": tempo,
            "estimatedMetre": estimated_metre(meter), "metre": true_metre}


TEMPO_RANGES = [(0, 80, "below 80 bpm"), (80, 120, "80 … 120 bpm"), (120, 160, "120 … 160 bpm"),
                (160, 1000, "160 bpm and above")]


def groups_of(piece, truth):
    d = piece["description"]
    metre = true_metre_of(truth)
    tempo = d.get("tempo") if d.get("tempo") in ("step", "ramp") else ("none" if piece["kind"] == "none" else "steady")
    bpm = dominant_tempo(list(truth["beats"])) if len(truth["beats"]) >= 2 else 0
    tempo_range = next((name for lo, hi, name in TEMPO_RANGES if lo <= bpm < hi), "no beat") if bpm else "no beat"
    out = {"all": "all", "kind": piece["kind"], "family": piece.get("family") or f"({piece['kind']})",
           "metre": (f"{metre[0]} a bar" + (", compound" if metre[1] else "")) if metre else "no beat",
           "tempo course": tempo, "tempo range": tempo_range,
           "drums": "with drums" if piece["drums"] else "without drums", "sound set": piece["soundSet"],
           "timing": "humanised" if "jitterMs" in d else "exact", "swing": "swung" if "swing" in d else "straight"}
    return out


def summary(rows):
    n = len(rows)
    downs = [r["downbeatF"] for r in rows if r["downbeatF"] is not None]
    return {"pieces": n, "tempoStrict": sum(r["tempoStrict"] for r in rows) / n,
            "tempoOctave": sum(r["tempoOctave"] for r in rows) / n,
            "beatF": float(np.mean([r["beatF"] for r in rows])), "cmlt": float(np.mean([r["cmlt"] for r in rows])),
            "amlt": float(np.mean([r["amlt"] for r in rows])), "metre": sum(r["metreRight"] for r in rows) / n,
            "downbeatF": float(np.mean(downs)) if downs else None, "wrongPhase": sum(r["wrongPhase"] for r in rows)}


def table(title, key, pieces, rows, methods):
    print(f"\n{title}\n")
    print("| | method | pieces | tempo 4 % | ×2, ×½ | beat F | CMLt | AMLt | metre | downbeat F | wrong phase |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    names = sorted({p["groups"][key] for p in pieces})
    for name in names:
        for m in methods:
            sel = [rows[m][i] for i, p in enumerate(pieces) if p["groups"][key] == name]
            s = summary(sel)
            down = f"{s['downbeatF']:.3f}" if s["downbeatF"] is not None else "–"
            print(f"| {name} | {m} | {s['pieces']} | {100 * s['tempoStrict']:.0f} % | {100 * s['tempoOctave']:.0f} % | "
                  f"{s['beatF']:.3f} | {s['cmlt']:.3f} | {s['amlt']:.3f} | {100 * s['metre']:.0f} % | {down} | "
                  f"{s['wrongPhase']} |")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", default=default_cache())
    parser.add_argument("--split", default="held-out", choices=["held-out", "validation", "all"])
    parser.add_argument("--methods", default="model,onsets")
    parser.add_argument("--essentia", action="store_true", help="Essentia's rhythm extractor as a yardstick")
    parser.add_argument("--cli", default=os.path.join(REPO, "build", "release", "tools", "korimbal", "korimbal"))
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--out", help="where the transcriptions go (default: the corpus's out/; another "
                        "build's --cli wants another folder)")
    parser.add_argument("--pieces", action="store_true", help="print every piece")
    parser.add_argument("--json", help="write the per-piece figures here")
    parser.add_argument("--by", default="kind,family,metre,tempo course,tempo range,drums,sound set,timing,swing")
    args = parser.parse_args(argv)
    with open(os.path.join(args.corpus, "corpus.json")) as f:
        index = json.load(f)
    pieces = [p for p in index["pieces"] if p["split"] != "training" and (args.split == "all" or p["split"] == args.split)]
    methods = args.methods.split(",") + (["essentia"] if args.essentia else [])
    truths = [np.load(os.path.join(args.corpus, "pieces", p["id"] + ".npz")) for p in pieces]
    for p, t in zip(pieces, truths):
        p["groups"] = groups_of(p, t)
    out = args.out or os.path.join(args.corpus, "out")
    rows = {}
    for m in methods:
        jobs = [(args.cli, os.path.join(args.corpus, "audio", p["id"] + ".wav"), out, m) for p in pieces]
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            reports = list(pool.map(transcribe, jobs))
        rows[m] = [dict(score(p, t, r), name=p["id"]) for p, t, r in zip(pieces, truths, reports)]
    if args.pieces:
        for i, p in enumerate(pieces):
            line = " ".join(f"{m}: {rows[m][i]['estimatedTempo'] or 0:6.1f} F {rows[m][i]['beatF']:.2f} "
                            f"m{rows[m][i]['estimatedMetre']} dF {rows[m][i]['downbeatF'] or 0:.2f}" for m in methods)
            print(f"{p['id']} {p['groups']['family']:10} tempo {rows[methods[0]][i]['tempo']:6.1f} "
                  f"m{rows[methods[0]][i].get('metre')} | {line}")
    print(f"Split: {args.split}, {len(pieces)} pieces")
    table("All", "all", pieces, rows, methods)
    for key in args.by.split(","):
        table(f"By {key}", key, pieces, rows, methods)
    if "model" in rows and "onsets" in rows:
        worse = [(p["id"], rows["model"][i]["beatF"], rows["onsets"][i]["beatF"]) for i, p in enumerate(pieces)
                 if rows["model"][i]["beatF"] < rows["onsets"][i]["beatF"] - 0.05]
        print(f"\nPieces whose beat F with the model is more than 0.05 below the onsets' grid: {len(worse)} "
              f"of {len(pieces)}")
        for name, m, o in worse:
            print(f"  {name}: model {m:.2f}, onsets {o:.2f}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"pieces": [p["id"] for p in pieces], "rows": rows}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
