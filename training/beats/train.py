"""Trains the beat model on the rhythm corpus: `scripts/train-beats`.

    scripts/train-beats [--corpus DIR] [--steps N] [--threads N] [--seed N]
    scripts/train-beats --export     the best checkpoint to transcription/data/beat_model.kbm
                                     and the C++ test's fixture
    scripts/train-beats --tune [--weights FILE]   the learned stage on the validation
                                     pieces' cached features (tune.py)

Seeded and resumable: the checkpoint (the network, the optimiser, the step,
the random states, the best validation loss) is written every 100 steps to
training/beats/checkpoint.pt, a small file kept in the repository, and the
run continues from it; the best checkpoint by the validation loss of the
beats and downbeats goes to training/beats/best.pt (the compound metre's
and the tempo classes' losses rise after a few thousand steps, as their
outputs grow sure of themselves, while the decoded figures on the
validation pieces go on improving: `scripts/train-beats --tune` decides). The features are the engine's own
(korimbal._core._beat_model_input), cached beside the corpus. Targets: 1 at
the frame of each beat (downbeat), 0.5 at the frames either side; per frame
whether its bar is compound; per frame between two beats the tempo class of
their interval, as a normal curve one class wide over the classes. A
checkpoint of format version 1 (25 features, two outputs) is warm-started
(model.warm_start): the run begins at step 0 from its weights."""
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
# Weights of the compound metre's and the tempo's losses beside the beats'.
COMPOUND_WEIGHT = 0.05
TEMPO_WEIGHT = 0.03
TEMPO_WIDTH = 1.0  # classes


def features_of(corpus, piece):
    """The engine's beat features of a piece, cached in DIR/features/."""
    from korimbal import _core

    path = os.path.join(corpus, "features", piece["id"] + ".npy")
    source = os.path.join(corpus, "pieces", piece["id"] + ".npz")
    if os.path.exists(path) and os.path.getmtime(path) >= os.path.getmtime(source):
        x = np.load(path)
        if x.shape[1:] == (model_module.FEATURES,):
            return x
    plane = np.load(source)["plane"]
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


def frame_truth(beats, downbeats, compound, frames):
    """Per frame: the local tempo (bpm; 0 outside the beats) and whether its
    bar is compound."""
    t = np.arange(frames) / model_module.FRAMES_PER_SECOND
    bpm = np.zeros(frames, dtype=np.float32)
    beats = np.asarray(beats)
    if len(beats) >= 2:
        i = np.searchsorted(beats, t, side="right") - 1
        inside = (i >= 0) & (i < len(beats) - 1)
        bpm[inside] = 60 / (beats[i[inside] + 1] - beats[i[inside]])
    comp = np.zeros(frames, dtype=np.float32)
    if len(downbeats):
        k = np.clip(np.searchsorted(np.asarray(downbeats), t, side="right") - 1, 0, len(downbeats) - 1)
        comp = np.asarray(compound, dtype=np.float32)[k] if len(compound) == len(downbeats) else comp
    return bpm, comp


def load(corpus, split):
    with open(os.path.join(corpus, "corpus.json")) as f:
        index = json.load(f)
    data = []
    for piece in index["pieces"]:
        if piece["split"] != split:
            continue
        x = features_of(corpus, piece)
        truth = np.load(os.path.join(corpus, "pieces", piece["id"] + ".npz"))
        compound = truth["compound"] if "compound" in truth else np.zeros(len(truth["downbeats"]))
        bpm, comp = frame_truth(truth["beats"], truth["downbeats"], compound, len(x))
        data.append((piece["id"], x, targets(truth["beats"], len(x)), targets(truth["downbeats"], len(x)), bpm, comp))
    return data


def stretch(x, beat, down, bpm, comp, factor):
    """The features read `factor` times as fast (a tempo `factor` times as high):
    frames between the originals interpolated, the fluxes scaled with them."""
    n = max(2, int(len(x) / factor))
    at = np.arange(n) * factor
    at = at[at <= len(x) - 1]
    out = np.stack([np.interp(at, np.arange(len(x)), x[:, j]) for j in range(x.shape[1])], axis=1)
    out[:, 1:1 + 12] *= factor
    idx = np.rint(at).astype(int)
    pick = lambda y: np.asarray(y, dtype=np.float32)[idx]
    return out.astype(np.float32), pick(beat), pick(down), pick(bpm) * factor, pick(comp)


def silence(x, b, d, bpm, comp, rng, seconds):
    """Up to `seconds` of silence before or after the music (a silent plane's
    features are all zero), where nothing is a beat: the pieces begin and end
    with their notes, and a recording's lead-in has no beats to find.
    Returns the padded arrays, whether the silence comes first and its frames."""
    n = int(rng.uniform(0.5, seconds) * model_module.FRAMES_PER_SECOND)
    front = bool(rng.random() < 0.5)

    def pad(y):
        y = np.asarray(y, dtype=np.float32)
        zeros = np.zeros((n,) + y.shape[1:], np.float32)
        return np.concatenate([zeros, y] if front else [y, zeros])

    return tuple(pad(y) for y in (x, b, d, bpm, comp)), front, n


def batch(data, rng, size, stretch_share=0.5, widest=1.25, silence_share=0.0, toward=None, segment=SEGMENT):
    """Features (batch, segment, FEATURES), targets (batch, 4, segment): beat,
    downbeat, compound, tempo (bpm, 0 for none), and the mask of real frames.
    A share `stretch_share` of the segments is read between 1 / widest and
    widest times as fast (with `toward`, (lowest, highest) bpm: toward a
    tempo drawn log-uniform over that range, so that the tempi the network
    hears are spread evenly whatever the corpus's are); a share
    `silence_share` of the pieces gets a silence of up to 5 s before or
    after it."""
    xs, ys, masks = [], [], []
    for _ in range(size):
        _, x, b, d, bpm, comp = data[rng.integers(len(data))]
        if rng.random() < stretch_share:
            factor = float(np.exp(rng.uniform(-np.log(widest), np.log(widest))))
            timed = bpm[bpm > 0]
            if toward is not None and len(timed):
                target = float(np.exp(rng.uniform(np.log(toward[0]), np.log(toward[1]))))
                factor = float(np.clip(target / np.median(timed), 1 / widest, widest))
            x, b, d, bpm, comp = stretch(x, b, d, bpm, comp, factor)
        if silence_share > 0 and rng.random() < silence_share:
            (x, b, d, bpm, comp), front, n = silence(x, b, d, bpm, comp, rng, 5.0)
            # a segment that holds some of the silence
            room = max(0, len(x) - segment)
            start = min(room, int(rng.integers(0, n + 1))) if front else max(0, room - int(rng.integers(0, n + 1)))
        else:
            start = int(rng.integers(max(1, len(x) - segment + 1)))
        cut = slice(start, start + segment)
        x, b, d, bpm, comp = x[cut], b[cut], d[cut], bpm[cut], comp[cut]
        mask = np.ones(len(x), dtype=np.float32)
        pad = segment - len(x)
        xs.append(np.pad(x, ((0, pad), (0, 0))))
        ys.append(np.stack([np.pad(v, (0, pad)) for v in (b, d, comp, bpm)]))
        masks.append(np.pad(mask, (0, pad)))
    return torch.from_numpy(np.stack(xs)), torch.from_numpy(np.stack(ys)), torch.from_numpy(np.stack(masks))


_CLASSES = torch.arange(model_module.TEMPO_CLASSES, dtype=torch.float32)


def losses(net, x, y, mask):
    """The beats' loss (beat and downbeat), the compound metre's and the
    tempo's, each a mean over the frames it covers."""
    logits = net(x)
    f = model_module.FIXED_OUTPUTS
    beats = F.binary_cross_entropy_with_logits(logits[:, :2], y[:, :2], reduction="none")
    beat_loss = (beats * mask[:, None, :]).sum() / (mask.sum() * 2)
    bpm = y[:, 3]
    timed = (bpm > 0).float() * mask
    comp = F.binary_cross_entropy_with_logits(logits[:, 2], y[:, 2], reduction="none")
    comp_loss = (comp * timed).sum() / timed.sum().clamp(min=1)
    # frames without a tempo (masked out) read the lowest class, so that no target is 0 / 0
    position = torch.from_numpy(np.asarray(model_module.tempo_class(bpm.clamp(min=1).numpy()), dtype=np.float32))
    position = position.clamp(0, model_module.TEMPO_CLASSES - 1)
    target = torch.exp(-0.5 * ((_CLASSES[None, :, None] - position[:, None, :]) / TEMPO_WIDTH) ** 2)
    target = target / target.sum(dim=1, keepdim=True)
    tempo = -(target * F.log_softmax(logits[:, f:], dim=1)).sum(dim=1)
    tempo_loss = (tempo * timed).sum() / timed.sum().clamp(min=1)
    return beat_loss, comp_loss, tempo_loss


def loss_of(net, x, y, mask):
    beat, comp, tempo = losses(net, x, y, mask)
    return beat + COMPOUND_WEIGHT * comp + TEMPO_WEIGHT * tempo, (beat, comp, tempo)


def validation_loss(net, data):
    """The mean per frame of each loss over the validation pieces, and their
    weighted sum."""
    net.eval()
    sums, frames = np.zeros(3), 0
    with torch.no_grad():
        for _, x, b, d, bpm, comp in data:
            y = torch.from_numpy(np.stack([b, d, comp, bpm]))[None]
            parts = losses(net, torch.from_numpy(x)[None], y, torch.ones(1, len(x)))
            sums += np.array([float(p) for p in parts]) * len(x)
            frames += len(x)
    net.train()
    parts = sums / max(1, frames)
    return float(parts[0] + COMPOUND_WEIGHT * parts[1] + TEMPO_WEIGHT * parts[2]), parts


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
    state = torch.load(args.checkpoint) if os.path.exists(args.checkpoint) else None
    if state is not None and state["model"]["head.weight"].shape[0] != model_module.OUTPUTS:
        # A checkpoint of format version 1: the weights carried over, a new run from step 0.
        shift, scale = standardisation(training)
        net = model_module.BeatNet(**state["geometry"])
        model_module.warm_start(net, state)
        old = state["model"]["shift"].shape[0]
        net.shift[old:] = torch.from_numpy(shift[old:].astype(np.float32))
        net.scale[old:] = torch.from_numpy(scale[old:].astype(np.float32))
        opt = torch.optim.AdamW(net.parameters(), lr=args.lr, weight_decay=1e-4)
        print(f"train-beats: warm start from the version 1 checkpoint of step {state['step']}", flush=True)
        with open(args.log, "a") as f:
            f.write(json.dumps({"warm_start_from_step": state["step"], "format_version": model_module.VERSION}) + "\n")
        state = None
    if args.grow:
        # A wider context: the weights of --grow-from with blocks appended
        # that begin as the identity; a new run from step 0.
        grown = torch.load(args.grow_from)
        net = model_module.BeatNet(**dict(grown["geometry"], blocks=args.grow))
        model_module.grow(net, grown)
        opt = torch.optim.AdamW(net.parameters(), lr=args.lr, weight_decay=1e-4)
        print(f"train-beats: {grown['geometry']['blocks']} blocks of step {grown['step']} grown to {args.grow}",
              flush=True)
        with open(args.log, "a") as f:
            f.write(json.dumps({"grown_from_step": grown["step"], "blocks": args.grow}) + "\n")
        state = None
    elif state is not None:
        net = model_module.BeatNet(**state["geometry"])
        net.load_state_dict(state["model"])
        opt = torch.optim.AdamW(net.parameters(), lr=args.lr, weight_decay=1e-4)
        opt.load_state_dict(state["optimizer"])
        step, best = state["step"], state.get("best_beats", math.inf)
        rng.bit_generator.state = state["numpy"]
        torch.set_rng_state(state["torch"])
        print(f"train-beats: resumed at step {step} (best validation loss of the beats {best:.4f})", flush=True)
    elif not args.grow:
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
        x, y, mask = batch(training, rng, args.batch, args.stretch_share, args.stretch, args.silence_share,
                           tuple(args.stretch_toward) if args.stretch_toward else None,
                           int(round(args.segment * model_module.FRAMES_PER_SECOND)))
        loss, parts = loss_of(net, x, y, mask)
        opt.zero_grad()
        loss.backward()
        opt.step()
        step += 1
        if step % 100 == 0 or step == args.steps:
            v, vparts = validation_loss(net, validation)
            entry = {"step": step, "train_loss": round(float(loss), 5), "validation_loss": round(v, 5),
                     "validation_beats": round(float(vparts[0]), 5), "validation_compound": round(float(vparts[1]), 5),
                     "validation_tempo": round(float(vparts[2]), 5), "lr": lr,
                     "seconds": round(time.time() - start, 1)}
            print(json.dumps(entry), flush=True)
            with open(args.log, "a") as f:
                f.write(json.dumps(entry) + "\n")
            state = {"model": net.state_dict(), "optimizer": opt.state_dict(), "step": step,
                     "best": v, "best_beats": min(best, float(vparts[0])), "numpy": rng.bit_generator.state,
                     "torch": torch.get_rng_state(),
                     "geometry": net.geometry}
            if vparts[0] < best:
                best = float(vparts[0])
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
                       "validation_loss_beats": round(state.get("best_beats", state["best"]), 5),
                       "command": args.provenance})
    out = os.path.join(REPO, "transcription", "data", "beat_model.kbm")
    model_module.write(out, net, note)
    print(f"weights: {out} ({os.path.getsize(out)} bytes)")
    # the fixture: 1100 frames (more than twice the receptive field) of a validation piece
    validation = load(args.corpus, "validation")
    x = validation[0][1][:1100]  # frames of the first validation piece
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
    parser.add_argument("--threads", type=int, default=5)
    parser.add_argument("--channels", type=int, default=32, help="the network's width (a new run only)")
    parser.add_argument("--seed", type=int, default=27)
    parser.add_argument("--stretch", type=float, default=1.25, help="the widest tempo augmentation, a factor")
    parser.add_argument("--stretch-share", type=float, default=0.5, help="the share of segments stretched")
    parser.add_argument("--stretch-toward", type=float, nargs=2, metavar=("LOWEST", "HIGHEST"),
                        help="stretch toward a tempo drawn log-uniform over this range (bpm)")
    parser.add_argument("--segment", type=float, default=SEGMENT / model_module.FRAMES_PER_SECOND,
                        help="seconds of a training segment")
    parser.add_argument("--grow", type=int, metavar="BLOCKS",
                        help="a new run from --grow-from's weights with blocks appended up to BLOCKS")
    parser.add_argument("--grow-from", default=BEST)
    parser.add_argument("--silence-share", type=float, default=0.0,
                        help="the share of pieces given a silence before or after them")
    parser.add_argument("--checkpoint", default=CHECKPOINT)
    parser.add_argument("--best", default=BEST)
    parser.add_argument("--log", default=LOG)
    parser.add_argument("--export", action="store_true", help="write the best checkpoint's weights and fixture")
    parser.add_argument("--provenance", default="scripts/train-beats; scripts/train-beats --export",
                        help="with --export: the commands that made the weights, kept in the file")
    if argv is None and "--tune" in sys.argv[1:]:
        from . import tune
        return tune.main([a for a in sys.argv[1:] if a != "--tune"])
    args = parser.parse_args(argv)
    return export(args) if args.export else train(args)


if __name__ == "__main__":
    sys.exit(main())
