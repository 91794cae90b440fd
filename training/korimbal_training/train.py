"""Trains the note model on the corpus.

    python3 -m korimbal_training.train [--corpus DIR] [--run DIR] [--steps N] [--threads N]

Seeded: the segments of step k are drawn from a generator seeded with
(seed, k), so a run resumed from its last checkpoint (DIR/checkpoint.pt,
written every --checkpoint-every steps) continues exactly as it would have.
Checkpoints are scored on the tuning split (every 20th training piece,
held out from training) and the best is kept as DIR/best.pt, which
export.py writes to the weights file and the test fixture. The validation
split is only for scripts/evaluate.
"""
import argparse
import json
import math
import os
import sys
import time

import numpy as np
import torch

from . import corpus as corpus_module
from . import decode, metrics
from .model import Geometry, NoteModel, parameter_count, macs_per_frame, SEMITONES

LOWEST = 24


def label_rolls(notes, frames, onset_width=0.0):
    """onset, frame and velocity rolls (frames, 84, uint8) of a note list.

    onset: 255 at the onset's frame, or with onset_width w > 0 a triangle
    255 * (1 - |t - onset| / w) around the exact onset time, so that one
    attack is one confident peak where the frame it falls in is a toss-up;
    frame: 1 while the note sounds; velocity: the MIDI velocity at the
    onset's frame only."""
    onset = np.zeros((frames, SEMITONES), np.uint8)
    frame = np.zeros((frames, SEMITONES), np.uint8)
    velocity = np.zeros((frames, SEMITONES), np.uint8)
    reach = int(math.ceil(onset_width))
    for on, off, pitch, vel, *_ in notes:
        p = int(pitch) - LOWEST
        if not 0 <= p < SEMITONES:
            continue
        t0 = int(round(on * 100))
        t1 = max(t0 + 1, int(round(off * 100)))
        if t0 >= frames:
            continue
        if reach:
            for t in range(max(0, t0 - reach), min(frames, t0 + reach + 1)):
                v = int(round(255 * max(0.0, 1 - abs(t - on * 100) / onset_width)))
                onset[t, p] = max(onset[t, p], v)
        else:
            onset[t0, p] = 255
        frame[t0:min(t1, frames), p] = 1
        velocity[t0, p] = int(vel)
    return onset, frame, velocity


TUNING_EVERY = 20


def split_of(recording):
    """The corpus's split, with every 20th training piece held out as the
    tuning split: checkpoints and the decoder's thresholds are chosen there,
    never on validation."""
    if recording["split"] == "training" and int(recording["piece"].rsplit("-", 1)[1]) % TUNING_EVERY == 0:
        return "tuning"
    return recording["split"]


class Corpus:
    def __init__(self, folder, split, limit=None, onset_width=0.0, dense=None):
        """dense: sample a recording whose notes sound more than `dense` at a
        time on average (over frames with any note) in proportion to dense /
        that mean, not to its length alone."""
        with open(os.path.join(folder, "corpus.json")) as f:
            index = json.load(f)
        self.recordings = [r for r in index["recordings"] if split_of(r) == split][:limit]
        self.planes, self.rolls, self.notes = [], [], []
        weights = []
        for r in self.recordings:
            data = np.load(os.path.join(folder, "pieces", r["id"] + ".npz"))
            plane = data["plane"]
            self.planes.append(plane)
            self.notes.append(data["notes"])
            rolls = label_rolls(data["notes"], plane.shape[0], onset_width)
            self.rolls.append(rolls)
            weight = float(plane.shape[0])
            if dense:
                sounding = rolls[1].sum(axis=1)
                mean = sounding[sounding > 0].mean() if (sounding > 0).any() else 0.0
                weight *= min(1.0, dense / mean) if mean > 0 else 1.0
            weights.append(weight)
        self.lengths = np.array([p.shape[0] for p in self.planes])
        self.weights = np.array(weights) / np.sum(weights)

    def batch(self, rng, count, length):
        """count segments of length frames (zero-padded past a recording's end):
        levels, targets (onset, frame, velocity / 127), valid frames."""
        pieces = rng.choice(len(self.planes), size=count, p=self.weights)
        x = np.zeros((count, length, 252), np.uint16)
        y = np.zeros((count, 3, length, SEMITONES), np.float32)
        valid = np.zeros((count, length), np.float32)
        for i, k in enumerate(pieces):
            n = self.lengths[k]
            start = int(rng.integers(-length // 4, max(1, n - 3 * length // 4)))
            a, b = max(0, start), min(n, start + length)
            x[i, a - start:b - start] = self.planes[k][a:b]
            for c in range(3):
                y[i, c, a - start:b - start] = self.rolls[k][c][a:b]
            y[i, 0] /= 255.0
            y[i, 2] /= 127.0
            valid[i, a - start:b - start] = 1
        return torch.from_numpy(x.astype(np.float32)), torch.from_numpy(y), torch.from_numpy(valid)


def loss_terms(logits, y, valid, halo, pos_weight):
    """Weighted BCE of onsets and sounding notes, BCE of velocity at true onsets,
    over the segment's frames that are away from its cut edges."""
    mask = valid.clone()
    mask[:, :halo] = 0
    mask[:, -halo:] = 0
    mask = mask[:, None, :, None].expand(-1, 1, -1, SEMITONES)
    bce = torch.nn.functional.binary_cross_entropy_with_logits
    m = mask[:, 0]
    norm = m.sum().clamp(min=1)
    onset = (bce(logits[:, 0], y[:, 0], reduction="none", pos_weight=torch.tensor(pos_weight[0])) * m).sum() / norm
    frame = (bce(logits[:, 1], y[:, 1], reduction="none", pos_weight=torch.tensor(pos_weight[1])) * m).sum() / norm
    vm = (y[:, 2] > 0) * m
    velocity = (bce(logits[:, 2], y[:, 2], reduction="none") * vm).sum() / vm.sum().clamp(min=1)
    return onset, frame, velocity


def posteriors(model, plane, chunk=2000):
    """Sigmoid outputs (3, T, 84) of a whole recording, computed in overlapping chunks
    whose results equal one whole pass (each keeps a halo of context)."""
    halo = model.geometry.halo()
    n = plane.shape[0]
    out = np.zeros((3, n, SEMITONES), np.float32)
    with torch.no_grad():
        for start in range(0, n, chunk):
            a, b = max(0, start - halo), min(n, start + chunk + halo)
            x = torch.from_numpy(plane[a:b].astype(np.float32))[None]
            y = torch.sigmoid(model(x))[0].numpy()
            out[:, start:min(n, start + chunk)] = y[:, start - a:start - a + min(chunk, n - start)]
    return out


CHECK_ONSET_THRESHOLDS = (0.15, 0.25, 0.35, 0.5)


def validate(model, recordings, limit=None):
    """Scores on the first `limit` recordings at the check's onset threshold
    that gives the best note F1 (a timid early model and a confident late one
    are compared at their own best), with that threshold."""
    model.eval()
    totals = [metrics.Totals() for _ in CHECK_ONSET_THRESHOLDS]
    for k in range(len(recordings.planes) if limit is None else min(limit, len(recordings.planes))):
        post = posteriors(model, recordings.planes[k])
        for threshold, total in zip(CHECK_ONSET_THRESHOLDS, totals):
            options = decode.DecodeOptions(onset_threshold=threshold, frame_threshold=0.3, min_frames=3)
            total.add(recordings.notes[k], decode.decode(post[0], post[1], post[2], options), None)
    model.train()
    scores = [dict(t.summary(), onset_threshold=threshold) for threshold, t in zip(CHECK_ONSET_THRESHOLDS, totals)]
    return max(scores, key=lambda s: s["note_f1"])


def main(argv=None):
    parser = argparse.ArgumentParser(description="Train the note model.")
    parser.add_argument("--corpus", default=corpus_module.default_cache())
    parser.add_argument("--run", default=os.path.join(os.path.dirname(corpus_module.default_cache()), "run"))
    parser.add_argument("--steps", type=int, default=3200)
    parser.add_argument("--batch", type=int, default=32)
    parser.add_argument("--length", type=int, default=200, help="frames per segment, before the halo")
    parser.add_argument("--lr", type=float, default=3e-3)
    parser.add_argument("--threads", type=int, default=6)
    parser.add_argument("--seed", type=int, default=18)
    parser.add_argument("--checkpoint-every", type=int, default=250)
    parser.add_argument("--check-pieces", type=int, default=40, help="tuning recordings scored at each checkpoint")
    parser.add_argument("--onset-width", type=float, default=2.0,
                        help="half-width in frames of the triangular onset target (0: the onset frame alone)")
    parser.add_argument("--dense", type=float, default=None,
                        help="draw recordings whose mean polyphony exceeds this less often (in proportion)")
    parser.add_argument("--c1", type=int, default=16)
    parser.add_argument("--c", type=int, default=32)
    parser.add_argument("--pos-weight", type=float, nargs=2, default=[4.0, 1.5])
    args = parser.parse_args(argv)
    torch.set_num_threads(args.threads)
    torch.set_flush_denormal(True)  # tiny gradients must not fall into the slow denormal path
    torch.manual_seed(args.seed)
    os.makedirs(args.run, exist_ok=True)
    log_path = os.path.join(args.run, "log.jsonl")

    geometry = Geometry(c1=args.c1, c=args.c)
    model = NoteModel(geometry).to(memory_format=torch.channels_last)
    optimizer = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=1e-4)
    step, best = 0, None
    checkpoint = os.path.join(args.run, "checkpoint.pt")
    if os.path.exists(checkpoint):
        state = torch.load(checkpoint)
        if state["geometry"] != geometry.as_dict():
            sys.exit(f"{checkpoint}: geometry {state['geometry']} differs from the options; use another --run")
        model.load_state_dict(state["model"])
        optimizer.load_state_dict(state["optimizer"])
        step, best = state["step"], state.get("best")
        print(f"resumed at step {step} from {checkpoint}", flush=True)
    print(f"model: {parameter_count(model)} parameters, {macs_per_frame(geometry)} multiply-adds per frame", flush=True)

    t0 = time.time()
    train = Corpus(args.corpus, "training", onset_width=args.onset_width, dense=args.dense)
    check = Corpus(args.corpus, "tuning", limit=args.check_pieces)
    print(f"corpus: {len(train.planes)} training recordings ({train.lengths.sum() / 360000:.1f} h), "
          f"checkpoints scored on {len(check.planes)} tuning recordings ({check.lengths.sum() / 360000:.1f} h), "
          f"loaded in {time.time() - t0:.0f} s", flush=True)

    halo = geometry.halo()
    length = args.length + 2 * halo
    model.train()
    start_time, running = time.time(), []
    while step < args.steps:
        lr = args.lr * 0.5 * (1 + math.cos(math.pi * step / args.steps)) if step > 100 else args.lr * (step + 1) / 100
        for group in optimizer.param_groups:
            group["lr"] = lr
        rng = np.random.default_rng([args.seed, step])
        x, y, valid = train.batch(rng, args.batch, length)
        onset, frame, velocity = loss_terms(model(x), y, valid, halo, args.pos_weight)
        loss = onset + frame + 0.5 * velocity
        optimizer.zero_grad()
        loss.backward()
        optimizer.step()
        step += 1
        running.append([loss.item(), onset.item(), frame.item(), velocity.item()])
        if step % 10 == 0:
            mean = np.mean(running, axis=0)
            running = []
            rate = step / max(1e-9, time.time() - start_time)
            print(f"step {step}/{args.steps} loss {mean[0]:.4f} (onset {mean[1]:.4f} frame {mean[2]:.4f} "
                  f"velocity {mean[3]:.4f}) lr {lr:.2e} {time.time() - start_time:.0f} s", flush=True)
        if step % args.checkpoint_every == 0 or step == args.steps:
            scores = validate(model, check, args.check_pieces)
            entry = {"step": step, "seconds": round(time.time() - start_time), **scores}
            with open(log_path, "a") as f:
                f.write(json.dumps(entry) + "\n")
            print(f"tuning recordings at step {step}: note F1 {scores['note_f1']:.3f}, with offsets "
                  f"{scores['note_offset_f1']:.3f}, onset F1 {scores['onset_f1']:.3f} "
                  f"(onset threshold {scores['onset_threshold']})", flush=True)
            if best is None or scores["note_f1"] > best["note_f1"]:
                best = entry
                torch.save({"model": model.state_dict(), "geometry": geometry.as_dict(), "step": step},
                           os.path.join(args.run, "best.pt"))
            state = {"model": model.state_dict(), "optimizer": optimizer.state_dict(), "step": step,
                     "geometry": geometry.as_dict(), "best": best}
            torch.save(state, checkpoint + ".part")
            os.replace(checkpoint + ".part", checkpoint)
    print(f"done: best note F1 on the tuning recordings {best['note_f1']:.3f} at step {best['step']}; {args.run}/best.pt")
    return 0


if __name__ == "__main__":
    sys.exit(main())
