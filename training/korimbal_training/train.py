"""Trains the note model on the corpus.

    python3 -m korimbal_training.train [--corpus DIR] [--run DIR] [--steps N] [--threads N]

Seeded: the segments of step k are drawn from a generator seeded with
(seed, k), so a run resumed from its last checkpoint (DIR/checkpoint.pt,
written every --checkpoint-every steps) continues exactly as it would have.
At the end the best checkpoint by validation note F1 is exported
(export.py) to the weights file and the test fixture.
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


def label_rolls(notes, frames):
    """onset, frame (0/1) and MIDI velocity rolls (frames, 84, uint8) of a note list."""
    onset = np.zeros((frames, SEMITONES), np.uint8)
    frame = np.zeros((frames, SEMITONES), np.uint8)
    velocity = np.zeros((frames, SEMITONES), np.uint8)
    for on, off, pitch, vel, *_ in notes:
        p = int(pitch) - LOWEST
        if not 0 <= p < SEMITONES:
            continue
        t0 = int(round(on * 100))
        t1 = max(t0 + 1, int(round(off * 100)))
        if t0 >= frames:
            continue
        onset[t0, p] = 1
        frame[t0:min(t1, frames), p] = 1
        velocity[t0, p] = int(vel)
    return onset, frame, velocity


class Corpus:
    def __init__(self, folder, split, limit=None):
        with open(os.path.join(folder, "corpus.json")) as f:
            index = json.load(f)
        self.recordings = [r for r in index["recordings"] if r["split"] == split][:limit]
        self.planes, self.rolls, self.notes = [], [], []
        for r in self.recordings:
            data = np.load(os.path.join(folder, "pieces", r["id"] + ".npz"))
            plane = data["plane"]
            self.planes.append(plane)
            self.notes.append(data["notes"])
            self.rolls.append(label_rolls(data["notes"], plane.shape[0]))
        self.lengths = np.array([p.shape[0] for p in self.planes])

    def batch(self, rng, count, length):
        """count segments of length frames (zero-padded past a recording's end)."""
        weights = self.lengths / self.lengths.sum()
        pieces = rng.choice(len(self.planes), size=count, p=weights)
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
    vm = y[:, 0] * m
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


def validate(model, val, options, limit=None):
    model.eval()
    totals = metrics.Totals()
    for k in range(len(val.planes) if limit is None else min(limit, len(val.planes))):
        post = posteriors(model, val.planes[k])
        notes = decode.decode(post[0], post[1], post[2], options)
        totals.add(val.notes[k], notes, None)
    model.train()
    return totals.summary()


def main(argv=None):
    parser = argparse.ArgumentParser(description="Train the note model.")
    parser.add_argument("--corpus", default=corpus_module.default_cache())
    parser.add_argument("--run", default=os.path.join(os.path.dirname(corpus_module.default_cache()), "run"))
    parser.add_argument("--steps", type=int, default=3000)
    parser.add_argument("--batch", type=int, default=32)
    parser.add_argument("--length", type=int, default=200, help="frames per segment, before the halo")
    parser.add_argument("--lr", type=float, default=3e-3)
    parser.add_argument("--threads", type=int, default=6)
    parser.add_argument("--seed", type=int, default=18)
    parser.add_argument("--checkpoint-every", type=int, default=250)
    parser.add_argument("--validate-pieces", type=int, default=60)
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
    train = Corpus(args.corpus, "training")
    val = Corpus(args.corpus, "validation")
    print(f"corpus: {len(train.planes)} training recordings ({train.lengths.sum() / 360000:.1f} h), "
          f"{len(val.planes)} validation ({val.lengths.sum() / 360000:.1f} h), loaded in {time.time() - t0:.0f} s",
          flush=True)

    halo = geometry.halo()
    length = args.length + 2 * halo
    # the checkpoints are compared at thresholds near the ones the decoder ends
    # up with; at the decoder's defaults an early, timid model would score 0
    options = decode.DecodeOptions(onset_threshold=0.2, frame_threshold=0.3, min_frames=2, peak_window=2)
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
            scores = validate(model, val, options, args.validate_pieces)
            entry = {"step": step, "seconds": round(time.time() - start_time), **scores}
            with open(log_path, "a") as f:
                f.write(json.dumps(entry) + "\n")
            print(f"validation at step {step}: note F1 {scores['note_f1']:.3f}, with offsets "
                  f"{scores['note_offset_f1']:.3f}, onset F1 {scores['onset_f1']:.3f}", flush=True)
            if best is None or scores["note_f1"] > best["note_f1"]:
                best = entry
                torch.save({"model": model.state_dict(), "geometry": geometry.as_dict(), "step": step},
                           os.path.join(args.run, "best.pt"))
            state = {"model": model.state_dict(), "optimizer": optimizer.state_dict(), "step": step,
                     "geometry": geometry.as_dict(), "best": best}
            torch.save(state, checkpoint + ".part")
            os.replace(checkpoint + ".part", checkpoint)
    print(f"done: best validation note F1 {best['note_f1']:.3f} at step {best['step']}; {args.run}/best.pt")
    return 0


if __name__ == "__main__":
    sys.exit(main())
