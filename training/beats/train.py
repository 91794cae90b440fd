"""Trains the beat model on the rhythm corpus: `scripts/train-beats`.

    scripts/train-beats [--corpus DIR] [--steps N] [--threads N] [--seed N]
    scripts/train-beats --export     the best checkpoint to transcription/data/beat_model.kbm
                                     and the C++ test's fixture
    scripts/train-beats --tune [--weights FILE]   the learned stage on the validation
                                     pieces' cached features (tune.py)

Seeded and resumable: the checkpoint (the network, the optimiser, the step,
the random states, the best validation loss) is written every 100 steps to
training/beats/checkpoint.pt, a small file kept in the repository, and the
run continues from it; the best checkpoint by validation loss goes to
training/beats/best.pt. The features are the engine's own
(korimbal._core._beat_model_input), cached beside the corpus. Targets: 1 at
the frame of each beat (downbeat), 0.5 at the frames either side."""
import argparse
import json
import math
import os
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

from . import model as model_module
from .rhythm_corpus import REPO, default_cache

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKPOINT = os.path.join(HERE, "checkpoint.pt")
BEST = os.path.join(HERE, "best.pt")
LOG = os.path.join(HERE, "train_log.jsonl")
SEGMENT = 1200   # frames of a training segment (12 s)
EDGE = 0         # frames at a segment's ends left out of the loss


def features_of(corpus, piece):
    """The engine's beat features of a piece, cached in DIR/features/."""
    from korimbal import _core

    path = os.path.join(corpus, "features", piece["id"] + ".npy")
    if os.path.exists(path):
        return np.load(path)
    plane = np.load(os.path.join(corpus, "pieces", piece["id"] + ".npz"))["plane"]
    x = _core._beat_model_input(plane)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    np.save(path + ".part.npy", x)
    os.replace(path + ".part.npy", path)
    return x


def targets(times, frames):
    y = np.zeros(frames, dtype=np.float32)
    for t in times:
        f = int(round(t * model_module.FRAMES_PER_SECOND))
        for d, v in ((-1, 0.5), (1, 0.5), (0, 1.0)):
            if 0 <= f + d < frames:
                y[f + d] = max(y[f + d], v)
    return y


def load(corpus, split):
    with open(os.path.join(corpus, "corpus.json")) as f:
        index = json.load(f)
    data = []
    for piece in index["pieces"]:
        if piece["split"] != split:
            continue
        x = features_of(corpus, piece)
        truth = np.load(os.path.join(corpus, "pieces", piece["id"] + ".npz"))
        data.append((piece["id"], x, targets(truth["beats"], len(x)), targets(truth["downbeats"], len(x))))
    return data


def stretch(x, beat, down, factor):
    """The features read `factor` times as fast (a tempo `factor` times as high):
    frames between the originals interpolated, the fluxes scaled with them."""
    n = max(2, int(len(x) / factor))
    at = np.arange(n) * factor
    at = at[at <= len(x) - 1]
    out = np.stack([np.interp(at, np.arange(len(x)), x[:, j]) for j in range(x.shape[1])], axis=1)
    out[:, 1:1 + 12] *= factor
    pick = lambda y: np.array([y[int(round(a))] for a in at], dtype=np.float32)
    return out.astype(np.float32), pick(beat), pick(down)


def batch(data, rng, size):
    xs, ys, masks = [], [], []
    for _ in range(size):
        _, x, b, d = data[rng.integers(len(data))]
        if rng.random() < 0.5:
            x, b, d = stretch(x, b, d, float(np.exp(rng.uniform(np.log(0.8), np.log(1.25)))))
        start = int(rng.integers(max(1, len(x) - SEGMENT + 1)))
        x, b, d = x[start:start + SEGMENT], b[start:start + SEGMENT], d[start:start + SEGMENT]
        mask = np.ones(len(x), dtype=np.float32)
        pad = SEGMENT - len(x)
        xs.append(np.pad(x, ((0, pad), (0, 0))))
        ys.append(np.stack([np.pad(b, (0, pad)), np.pad(d, (0, pad))]))
        masks.append(np.pad(mask, (0, pad)))
    return torch.from_numpy(np.stack(xs)), torch.from_numpy(np.stack(ys)), torch.from_numpy(np.stack(masks))


def loss_of(net, x, y, mask):
    logits = net(x)
    loss = F.binary_cross_entropy_with_logits(logits, y, reduction="none")
    return (loss * mask[:, None, :]).sum() / (mask.sum() * 2)


def validation_loss(net, data):
    net.eval()
    total, frames = 0.0, 0
    with torch.no_grad():
        for _, x, b, d in data:
            logits = net(torch.from_numpy(x)[None])
            y = torch.from_numpy(np.stack([b, d]))[None]
            total += float(F.binary_cross_entropy_with_logits(logits, y, reduction="sum")) / 2
            frames += len(x)
    net.train()
    return total / max(1, frames)


def standardisation(data):
    x = np.concatenate([d[1] for d in data[:200]])
    return x.mean(axis=0), 1 / np.maximum(x.std(axis=0), 1e-3)


def train(args):
    torch.set_num_threads(args.threads)
    training = load(args.corpus, "training")
    validation = load(args.corpus, "validation")
    print(f"train-beats: {len(training)} training pieces, {len(validation)} validation pieces", flush=True)
    torch.manual_seed(args.seed)
    net = model_module.BeatNet(channels=args.channels)
    opt = torch.optim.AdamW(net.parameters(), lr=args.lr, weight_decay=1e-4)
    rng = np.random.default_rng(args.seed)
    step, best = 0, math.inf
    if os.path.exists(args.checkpoint):
        state = torch.load(args.checkpoint)
        net = model_module.BeatNet(**state["geometry"])
        net.load_state_dict(state["model"])
        opt = torch.optim.AdamW(net.parameters(), lr=args.lr, weight_decay=1e-4)
        opt.load_state_dict(state["optimizer"])
        step, best = state["step"], state["best"]
        rng.bit_generator.state = state["numpy"]
        torch.set_rng_state(state["torch"])
        print(f"train-beats: resumed at step {step} (best validation loss {best:.4f})", flush=True)
    else:
        shift, scale = standardisation(training)
        net.shift.copy_(torch.from_numpy(shift.astype(np.float32)))
        net.scale.copy_(torch.from_numpy(scale.astype(np.float32)))
    params = sum(p.numel() for p in net.parameters())
    print(f"train-beats: {params} parameters", flush=True)
    net.train()
    start = time.time()
    while step < args.steps:
        lr = args.lr * min(1.0, (step + 1) / 100) * 0.5 * (1 + math.cos(math.pi * step / args.steps))
        for g in opt.param_groups:
            g["lr"] = lr
        x, y, mask = batch(training, rng, args.batch)
        loss = loss_of(net, x, y, mask)
        opt.zero_grad()
        loss.backward()
        opt.step()
        step += 1
        if step % 100 == 0 or step == args.steps:
            v = validation_loss(net, validation)
            entry = {"step": step, "train_loss": float(loss), "validation_loss": v, "lr": lr,
                     "seconds": round(time.time() - start, 1)}
            print(json.dumps(entry), flush=True)
            with open(args.log, "a") as f:
                f.write(json.dumps(entry) + "\n")
            state = {"model": net.state_dict(), "optimizer": opt.state_dict(), "step": step,
                     "best": min(best, v), "numpy": rng.bit_generator.state, "torch": torch.get_rng_state(),
                     "geometry": net.geometry}
            if v < best:
                best = v
                # the best checkpoint is for export: the network alone
                torch.save({k: x for k, x in state.items() if k != "optimizer"}, args.best + ".part")
                os.replace(args.best + ".part", args.best)
            torch.save(state, args.checkpoint + ".part")
            os.replace(args.checkpoint + ".part", args.checkpoint)
    return 0


def export(args):
    state = torch.load(args.best)
    net = model_module.BeatNet(**state["geometry"])
    net.load_state_dict(state["model"])
    net.eval()
    note = json.dumps({"model": "korimbal beat model", "step": state["step"],
                       "validation_loss": round(state["best"], 5),
                       "command": "scripts/train-beats; scripts/train-beats --export"})
    out = os.path.join(REPO, "transcription", "data", "beat_model.kbm")
    model_module.write(out, net, note)
    print(f"weights: {out} ({os.path.getsize(out)} bytes)")
    # the fixture: 1100 frames (more than twice the receptive field) of a validation piece
    validation = load(args.corpus, "validation")
    x = validation[0][1][:1100]
    fixture = os.path.join(REPO, "tests", "transcription", "data", "beat_model_fixture.bin")
    model_module.write_fixture(fixture, model_module.read(out)[0], x)
    print(f"fixture: {fixture} (frames of {validation[0][0]})")
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(description="Train the beat model on the rhythm corpus.")
    parser.add_argument("--corpus", default=default_cache())
    parser.add_argument("--steps", type=int, default=10000)
    parser.add_argument("--batch", type=int, default=16)
    parser.add_argument("--lr", type=float, default=2e-3)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--channels", type=int, default=32, help="the network's width (a new run only)")
    parser.add_argument("--seed", type=int, default=27)
    parser.add_argument("--checkpoint", default=CHECKPOINT)
    parser.add_argument("--best", default=BEST)
    parser.add_argument("--log", default=LOG)
    parser.add_argument("--export", action="store_true", help="write the best checkpoint's weights and fixture")
    if argv is None and "--tune" in sys.argv[1:]:
        from . import tune
        return tune.main([a for a in sys.argv[1:] if a != "--tune"])
    args = parser.parse_args(argv)
    return export(args) if args.export else train(args)


if __name__ == "__main__":
    sys.exit(main())
