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
from .model import FAMILIES, OUTPUTS, Geometry, NoteModel, family_of_program, parameter_count, macs_per_frame, SEMITONES

LOWEST = 24


NO_FAMILY = 255
# renderers whose sound follows no General MIDI program: their notes teach no family
TIMBRE_RENDERERS = ("korimbal-synth", "timbres")


def label_rolls(notes, frames, onset_width=0.0, first=0, families=True):
    """Target rolls (frames, 84, uint8) of a note list, for frames [first, first + frames):

    onset: 255 at the onset's frame, or with onset_width w > 0 a triangle
    255 * (1 - |t - onset| / w) around the exact onset time, so that one
    attack is one confident peak where the frame it falls in is a toss-up;
    frame: 1 while the note sounds; offset: the same triangle around the
    offset; velocity: the MIDI velocity at the onset's frame only; family:
    the instrument family (model.FAMILIES) while the note sounds,
    NO_FAMILY elsewhere and where families is false."""
    onset = np.zeros((frames, SEMITONES), np.uint8)
    frame = np.zeros((frames, SEMITONES), np.uint8)
    offset = np.zeros((frames, SEMITONES), np.uint8)
    velocity = np.zeros((frames, SEMITONES), np.uint8)
    family = np.full((frames, SEMITONES), NO_FAMILY, np.uint8)
    reach = int(math.ceil(onset_width))

    def triangle(roll, at, p):
        if not reach:
            t = int(round(at * 100)) - first
            if 0 <= t < frames:
                roll[t, p] = 255
            return
        centre = at * 100 - first
        for t in range(max(0, int(math.floor(centre)) - reach), min(frames, int(math.ceil(centre)) + reach + 1)):
            v = int(round(255 * max(0.0, 1 - abs(t - centre) / onset_width)))
            roll[t, p] = max(roll[t, p], v)

    for on, off, pitch, vel, program, *_ in notes:
        p = int(pitch) - LOWEST
        if not 0 <= p < SEMITONES:
            continue
        t0 = int(round(on * 100))
        t1 = max(t0 + 1, int(round(off * 100)))
        if t0 - first >= frames + reach or t1 - first < -reach:
            continue
        triangle(onset, on, p)
        triangle(offset, max(off, on + 0.01), p)
        a, b = max(0, t0 - first), min(frames, t1 - first)
        if a < b:
            frame[a:b, p] = 1
            if families:
                family[a:b, p] = family_of_program(program)
        if 0 <= t0 - first < frames:
            velocity[t0 - first, p] = int(vel)
    return onset, frame, offset, velocity, family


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
        time on average in proportion to dense / that mean, not to its
        length alone. Target rolls are made per segment from the notes."""
        with open(os.path.join(folder, "corpus.json")) as f:
            index = json.load(f)
        self.recordings = [r for r in index["recordings"] if split_of(r) == split][:limit]
        self.onset_width = onset_width
        self.planes, self.notes, self.families = [], [], []
        weights = []
        for r in self.recordings:
            data = np.load(os.path.join(folder, "pieces", r["id"] + ".npz"))
            plane = data["plane"]
            self.planes.append(plane)
            self.notes.append(data["notes"])
            self.families.append(r["renderer"] not in TIMBRE_RENDERERS)
            weight = float(plane.shape[0])
            if dense:
                sounding = label_rolls(data["notes"], plane.shape[0])[1].sum(axis=1)
                mean = sounding[sounding > 0].mean() if (sounding > 0).any() else 0.0
                weight *= min(1.0, dense / mean) if mean > 0 else 1.0
            weights.append(weight)
        self.lengths = np.array([p.shape[0] for p in self.planes])
        self.weights = np.array(weights) / np.sum(weights)

    def batch(self, rng, count, length):
        """count segments of length frames (zero-padded past a recording's end):
        levels, targets (onset, frame, offset, velocity / 127), family (long,
        NO_FAMILY where unknown), valid frames."""
        pieces = rng.choice(len(self.planes), size=count, p=self.weights)
        x = np.zeros((count, length, 252), np.uint16)
        y = np.zeros((count, 4, length, SEMITONES), np.float32)
        fam = np.full((count, length, SEMITONES), NO_FAMILY, np.int64)
        valid = np.zeros((count, length), np.float32)
        for i, k in enumerate(pieces):
            n = self.lengths[k]
            start = int(rng.integers(-length // 4, max(1, n - 3 * length // 4)))
            a, b = max(0, start), min(n, start + length)
            x[i, a - start:b - start] = self.planes[k][a:b]
            notes = self.notes[k]
            near = notes[(notes[:, 0] < (start + length) / 100 + 0.1) & (notes[:, 1] > start / 100 - 0.1)]
            onset, frame, offset, velocity, family = label_rolls(near, length, self.onset_width, start,
                                                                 self.families[k])
            y[i, 0] = onset / 255.0
            y[i, 1] = frame
            y[i, 2] = offset / 255.0
            y[i, 3] = velocity / 127.0
            fam[i] = family
            valid[i, a - start:b - start] = 1
        return (torch.from_numpy(x.astype(np.float32)), torch.from_numpy(y), torch.from_numpy(fam),
                torch.from_numpy(valid))


def loss_terms(logits, y, family, valid, halo, pos_weight):
    """Weighted BCE of onsets, sounding notes and offsets, BCE of velocity at
    true onsets, cross-entropy of the family while a note of known family
    sounds, over the segment's frames that are away from its cut edges."""
    mask = valid.clone()
    mask[:, :halo] = 0
    mask[:, -halo:] = 0
    m = mask[:, :, None].expand(-1, -1, SEMITONES)
    bce = torch.nn.functional.binary_cross_entropy_with_logits
    norm = m.sum().clamp(min=1)

    def weighted(c, w):
        return (bce(logits[:, c], y[:, c], reduction="none", pos_weight=torch.tensor(w)) * m).sum() / norm

    onset, frame, offset = weighted(0, pos_weight[0]), weighted(1, pos_weight[1]), weighted(2, pos_weight[0])
    vm = (y[:, 3] > 0) * m
    velocity = (bce(logits[:, 3], y[:, 3], reduction="none") * vm).sum() / vm.sum().clamp(min=1)
    known = (family != NO_FAMILY) & (m > 0)
    ce = torch.nn.functional.cross_entropy(logits[:, 4:], family.clamp(max=len(FAMILIES) - 1), reduction="none")
    fam = (ce * known).sum() / known.sum().clamp(min=1)
    return onset, frame, offset, velocity, fam


def activate(logits):
    """Logits (..., 12, T, 84) -> the outputs: sigmoids of onset, sounding note,
    offset and velocity, the softmax of the 8 family logits."""
    k = len(OUTPUTS)
    return torch.cat([torch.sigmoid(logits[..., :k, :, :]), torch.softmax(logits[..., k:, :, :], dim=-3)], dim=-3)


def posteriors(model, plane, chunk=2000):
    """Outputs (12, T, 84) of a whole recording (activate()), computed in
    overlapping chunks whose results equal one whole pass (each keeps a halo
    of context)."""
    halo = model.geometry.halo()
    n = plane.shape[0]
    out = np.zeros((len(OUTPUTS) + len(FAMILIES), n, SEMITONES), np.float32)
    with torch.no_grad():
        for start in range(0, n, chunk):
            a, b = max(0, start - halo), min(n, start + chunk + halo)
            x = torch.from_numpy(plane[a:b].astype(np.float32))[None]
            y = activate(model(x))[0].numpy()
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
            options = decode.DecodeOptions(onset_threshold=threshold, frame_threshold=0.3)
            total.add(recordings.notes[k], decode.decode(post, options, recordings.planes[k]))
    model.train()
    scores = [dict(t.summary(), onset_threshold=threshold) for threshold, t in zip(CHECK_ONSET_THRESHOLDS, totals)]
    return max(scores, key=lambda s: s["note_f1"])


# what a resumed run takes from its checkpoint rather than from the command line
SETTINGS = ("batch", "length", "lr", "decay_from", "average", "onset_width", "dense", "pos_weight", "weights")
# the committed run that a sitting continues: round 4 (round 3's, from which it
# was widened, stays as training/checkpoint/note_model.pt)
REPO_CHECKPOINT = os.path.join(corpus_module.REPO, "training", "checkpoint", "round4.pt")


class Average:
    """An exponential moving average of the weights (and the batch norms'
    statistics): what is checked, kept and exported, so that a run can be
    stopped at any step without a final decay of the learning rate."""

    def __init__(self, model, decay):
        self.decay = decay
        self.state = {k: v.detach().clone().float() for k, v in model.state_dict().items()}

    def update(self, model, step):
        # a shorter memory in the first steps, so that the start weights fade at once
        decay = min(self.decay, (1 + step) / (10 + step))
        with torch.no_grad():
            for k, v in model.state_dict().items():
                if v.dtype.is_floating_point:
                    self.state[k].mul_(decay).add_(v.detach(), alpha=1 - decay)
                else:
                    self.state[k].copy_(v)

    def model(self, geometry, frozen_norms=False):
        net = NoteModel(geometry, frozen_norms).to(memory_format=torch.channels_last)
        net.load_state_dict({k: v.clone() for k, v in self.state.items()})
        return net


def learning_rate(step, args):
    """A warm-up of 200 steps, the peak until --decay-from of the steps, then a cosine to zero."""
    if step < 200:
        return args.lr * (step + 1) / 200
    begin = int(args.decay_from * args.steps)
    if step < begin:
        return args.lr
    return args.lr * 0.5 * (1 + math.cos(math.pi * (step - begin) / max(1, args.steps - begin)))


def save(path, state):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    torch.save(state, path + ".part")
    os.replace(path + ".part", path)


def print_curve(path):
    """The checks of a run's checkpoints as a markdown table (docs/quality.md's training log)."""
    state = torch.load(path)
    print("| step | minutes | note F1 | with offsets | onset F1 | onset threshold |")
    print("|---:|---:|---:|---:|---:|---:|")
    for e in state.get("log", []):
        print(f"| {e['step']} | {e['seconds'] / 60:.0f} | {e['note_f1']:.3f} | {e['note_offset_f1']:.3f} | "
              f"{e['onset_f1']:.3f} | {e['onset_threshold']} |")
    best = state.get("best")
    if best:
        print(f"\nbest: step {best['step']} (note F1 {best['note_f1']:.3f}); checkpoint at step {state['step']}")
    return 0


def widen(net, path):
    """Starts `net` (of a larger c and m, the same c1) from the moving average
    of the checkpoint at `path`: every old weight in place; the new channels'
    writers drawn small, their depthwise kernels as initialised, and every
    weight that reads a new channel into an old one (or into the head) zero,
    so that the old channels and the outputs are the old network's exactly
    while the gradients reach the new weights at once. The new channels'
    batch norms are identities (the run holds its norms fixed)."""
    old = torch.load(path)
    g_old, g = Geometry(**old["geometry"]), net.geometry
    if g_old.c1 != g.c1 or g_old.offsets != g.offsets or g_old.shifts != g.shifts or g.c < g_old.c or g.m < g_old.m:
        sys.exit(f"{path}: geometry {old['geometry']} cannot be widened to {g.as_dict()}")
    source = old["average"]
    c0, m0, k = g_old.c, g_old.m, len(g.offsets)
    gen = torch.Generator().manual_seed(1)
    with torch.no_grad():
        state = net.state_dict()
        for name, value in state.items():
            if name.endswith("num_batches_tracked"):
                value.copy_(source[name])
                continue
            old_value = source[name]
            if name.startswith("bn"):  # new channels: mean 0, variance 1, weight 1, bias 0 (as initialised)
                value[:old_value.shape[0]] = old_value
                continue
            layer = name.split(".")[0]
            if layer in ("dw_b", "dw_c"):  # depthwise: the new channels' kernels as initialised
                value[:c0] = old_value
                continue
            if layer in ("conv1", "dw_a"):
                value.copy_(old_value)
                continue
            # pointwise layers and the head: rows are outputs, columns inputs
            rows_new = value.shape[0] > old_value.shape[0]
            new = torch.zeros_like(value)
            if layer == "pw_d2":  # columns are blocks j*m + i of the offsets j
                for j in range(k):
                    new[:old_value.shape[0], j * g.m:j * g.m + m0] = old_value[:, j * m0:(j + 1) * m0]
            elif value.dim() == 1:
                new[:old_value.shape[0]] = old_value
            else:
                new[:old_value.shape[0], :old_value.shape[1]] = old_value
            if rows_new and value.dim() > 1:  # the new channels' writers read the old channels
                fan_in = old_value.shape[1] if layer != "pw_d2" else m0 * k
                writers = torch.randn(value.shape[0] - old_value.shape[0], *value.shape[1:], generator=gen)
                writers *= 0.5 / math.sqrt(fan_in)
                if layer == "pw_d2":
                    for j in range(k):
                        new[old_value.shape[0]:, j * g.m:j * g.m + m0] = writers[:, j * g.m:j * g.m + m0]
                else:
                    new[old_value.shape[0]:, :old_value.shape[1]] = writers[:, :old_value.shape[1]]
            value.copy_(new)
        net.load_state_dict(state)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Train the note model.")
    parser.add_argument("--corpus", default=corpus_module.default_cache())
    parser.add_argument("--run", default=os.path.join(os.path.dirname(corpus_module.default_cache()), "run4"))
    parser.add_argument("--resume", default=REPO_CHECKPOINT,
                        help="checkpoint to continue from when the run folder has none, and where every "
                             "checkpoint is also written (small: commit it, and the next sitting goes on)")
    parser.add_argument("--steps", type=int, default=None,
                        help="steps of the whole run, over all sittings (a new run: 20000; a resumed one keeps its own)")
    parser.add_argument("--stop-at", type=int, default=None, help="end this sitting at this step")
    parser.add_argument("--batch", type=int, default=32)
    parser.add_argument("--length", type=int, default=200, help="frames per segment, before the halo")
    parser.add_argument("--lr", type=float, default=2e-3)
    parser.add_argument("--decay-from", type=float, default=0.8)
    parser.add_argument("--average", type=float, default=0.998, help="decay of the weights' moving average")
    parser.add_argument("--threads", type=int, default=7)
    parser.add_argument("--seed", type=int, default=None, help="a new run's seed (28); a resumed one keeps its own")
    parser.add_argument("--checkpoint-every", type=int, default=250)
    parser.add_argument("--check-pieces", type=int, default=40, help="tuning recordings scored at each checkpoint")
    parser.add_argument("--onset-width", type=float, default=2.0,
                        help="half-width in frames of the triangular onset and offset targets")
    parser.add_argument("--dense", type=float, default=None,
                        help="draw recordings whose mean polyphony exceeds this less often (in proportion)")
    parser.add_argument("--c1", type=int, default=16)
    parser.add_argument("--c", type=int, default=32)
    parser.add_argument("--m", type=int, default=8, help="channels mixed across octaves")
    parser.add_argument("--pos-weight", type=float, nargs=2, default=[4.0, 1.5])
    parser.add_argument("--weights", type=float, nargs=3, default=[1.0, 1.0, 0.5],
                        help="loss weights of offset, velocity and family (onset and frame: 1)")
    parser.add_argument("--init-from", default=None, metavar="V1_FILE",
                        help="start a new run from a weights file of format version 1 (its notes as they are, "
                             "the new outputs learnt on top), the batch norms held as fixed affine maps")
    parser.add_argument("--widen-from", default=None, metavar="CHECKPOINT",
                        help="start a new run of the wider --c and --m from a run's checkpoint (its moving "
                             "average): the new channels read it and no old one reads them, so the new "
                             "network starts with the old one's outputs exactly and learns on top")
    parser.add_argument("--curve", action="store_true",
                        help="print the tuning-split check of every checkpoint of the run (--resume's) and stop")
    args = parser.parse_args(argv)
    if args.curve:
        return print_curve(args.resume)
    torch.set_num_threads(args.threads)
    torch.set_flush_denormal(True)  # tiny gradients must not fall into the slow denormal path
    os.makedirs(args.run, exist_ok=True)
    log_path = os.path.join(args.run, "log.jsonl")

    checkpoint = os.path.join(args.run, "checkpoint.pt")
    source = checkpoint if os.path.exists(checkpoint) else args.resume if args.resume and os.path.exists(args.resume) else None
    state = torch.load(source) if source else None
    given = {"seed": args.seed, "steps": args.steps}
    args.seed = args.seed if args.seed is not None else state.get("seed", 28) if state else 28
    args.steps = args.steps if args.steps is not None else state.get("steps", 20000) if state else 20000
    torch.manual_seed(args.seed)
    if state:  # a resumed run keeps the settings and the geometry it was started with
        for name, value in state.get("settings", {}).items():
            setattr(args, name, value)
        geometry = Geometry(**state["geometry"])
    else:
        geometry = Geometry(c1=args.c1, c=args.c, m=args.m)
    settings = {name: getattr(args, name) for name in SETTINGS}
    init_from = state.get("init_from") if state else args.init_from or args.widen_from
    model = NoteModel(geometry, frozen_norms=bool(init_from)).to(memory_format=torch.channels_last)
    if args.widen_from and not state:
        widen(model, args.widen_from)
        print(f"started from the moving average of {args.widen_from}, widened", flush=True)
    elif init_from and not state:
        from .export import warm_start
        warm_start(model, init_from)
        print(f"started from the weights of {init_from}", flush=True)
    optimizer = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=1e-4)
    average = Average(model, args.average)
    step, best, log = 0, None, []
    if source:
        if state["geometry"] != geometry.as_dict():
            sys.exit(f"{source}: geometry {state['geometry']} differs from the options; use another --run")
        if given["seed"] is not None and state.get("seed", args.seed) != args.seed:
            sys.exit(f"{source}: made with --seed {state.get('seed')}; a resumed run keeps its seed")
        if given["steps"] is not None and state.get("steps", args.steps) != args.steps:
            # a new length moves the learning rate's decay; the steps done stay as they were
            if args.steps <= state["step"]:
                sys.exit(f"{source}: at step {state['step']} already; --steps must be more")
            print(f"the run's length changed from {state.get('steps')} to {args.steps} steps at step "
                  f"{state['step']}", flush=True)
            state.setdefault("lengths", []).append({"step": state["step"], "steps": args.steps})
        model.load_state_dict(state["model"])
        optimizer.load_state_dict(state["optimizer"])
        average.state = state["average"]
        step, best, log = state["step"], state.get("best"), state.get("log", [])
        print(f"resumed at step {step} from {source}", flush=True)
    lengths = state.get("lengths", []) if state else []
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
    before = log[-1]["seconds"] if log else 0  # seconds of the earlier sittings
    stop = min(args.steps, args.stop_at or args.steps)
    while step < stop:
        lr = learning_rate(step, args)
        for group in optimizer.param_groups:
            group["lr"] = lr
        rng = np.random.default_rng([args.seed, step])
        x, y, family, valid = train.batch(rng, args.batch, length)
        onset, frame, offset, velocity, fam = loss_terms(model(x), y, family, valid, halo, args.pos_weight)
        loss = onset + frame + args.weights[0] * offset + args.weights[1] * velocity + args.weights[2] * fam
        optimizer.zero_grad()
        loss.backward()
        optimizer.step()
        average.update(model, step)
        step += 1
        running.append([loss.item(), onset.item(), frame.item(), offset.item(), velocity.item(), fam.item()])
        if step % 10 == 0:
            mean = np.mean(running, axis=0)
            running = []
            print(f"step {step}/{args.steps} loss {mean[0]:.4f} (onset {mean[1]:.4f} frame {mean[2]:.4f} "
                  f"offset {mean[3]:.4f} velocity {mean[4]:.4f} family {mean[5]:.4f}) lr {lr:.2e} "
                  f"{time.time() - start_time:.0f} s", flush=True)
        if step % args.checkpoint_every == 0 or step == stop:
            scores = validate(average.model(geometry, bool(init_from)), check, args.check_pieces)
            entry = {"step": step, "seconds": before + round(time.time() - start_time), **scores}
            log.append(entry)
            with open(log_path, "a") as f:
                f.write(json.dumps(entry) + "\n")
            print(f"tuning recordings at step {step}: note F1 {scores['note_f1']:.3f}, with offsets "
                  f"{scores['note_offset_f1']:.3f}, onset F1 {scores['onset_f1']:.3f} "
                  f"(onset threshold {scores['onset_threshold']})", flush=True)
            if best is None or scores["note_f1"] > best["note_f1"]:
                best = dict(entry, model={k: v.clone() for k, v in average.state.items()})
                save(os.path.join(args.run, "best.pt"), {"model": average.state, "geometry": geometry.as_dict(),
                                                         "step": step})
            state = {"model": model.state_dict(), "optimizer": optimizer.state_dict(), "average": average.state,
                     "step": step, "geometry": geometry.as_dict(), "best": best, "log": log,
                     "seed": args.seed, "steps": args.steps, "init_from": init_from, "settings": settings,
                     "lengths": lengths}
            save(checkpoint, state)
            if args.resume:
                save(args.resume, state)
    if best:
        print(f"stopped at step {step}: best note F1 on the tuning recordings {best['note_f1']:.3f} "
              f"at step {best['step']}; {args.run}/best.pt")
    return 0


if __name__ == "__main__":
    sys.exit(main())
