"""The weights file (docs/note_model_format.md) and the C++ test's fixture.

    python3 -m korimbal_training.export [--run DIR] [--out FILE] [--fixture FILE]

Batch norms are folded into the convolutions before them; the file holds
float32 tensors in a fixed order after a header with the model's geometry
and input scaling, and ends with the CRC-32 of everything before it.
load_torch() reads a file back into a PyTorch module that computes what
the C++ inference computes, and write_fixture() saves a small input of
real spectrum with that module's outputs for the C++ test.
"""
import argparse
import json
import os
import struct
import sys
import zlib

import numpy as np
import torch
import torch.nn.functional as F

from . import model as model_module
from .model import BINS, SEMITONES, Geometry, NoteModel

MAGIC = b"KNM\x1a"
VERSION = 2
TENSORS = ["conv1.weight", "conv1.bias", "dw_a.weight", "pw_a.weight", "pw_a.bias", "dw_b.weight",
           "pw_b.weight", "pw_b.bias", "pw_d1.weight", "pw_d2.weight", "pw_d2.bias", "dw_c.weight",
           "pw_c.weight", "pw_c.bias", "head.weight", "head.bias"]
GEOMETRY = ["c1", "c", "kt1", "kf1", "kt_a", "kf_b", "kt_c", "dil_c", "m"]


def _fold(conv_weight, bn):
    scale = bn.weight / torch.sqrt(bn.running_var + bn.eps)
    weight = conv_weight * scale.reshape(-1, *([1] * (conv_weight.dim() - 1)))
    return weight, bn.bias - bn.running_mean * scale


def folded_tensors(net):
    net.eval()
    with torch.no_grad():
        g = net.geometry
        conv1_w, conv1_b = _fold(net.conv1.weight, net.bn1)
        out = {"conv1.weight": conv1_w, "conv1.bias": conv1_b}
        for block, bn in (("a", net.bn_a), ("b", net.bn_b), ("c", net.bn_c)):
            dw = getattr(net, f"dw_{block}").weight
            pw, bias = _fold(getattr(net, f"pw_{block}").weight, bn)
            out[f"dw_{block}.weight"] = dw.reshape(dw.shape[0], -1)
            out[f"pw_{block}.weight"] = pw.reshape(pw.shape[0], pw.shape[1])
            out[f"pw_{block}.bias"] = bias
        out["pw_d1.weight"] = net.pw_d1.weight.reshape(net.pw_d1.weight.shape[0], -1)
        pw, bias = _fold(net.pw_d2.weight, net.bn_d)
        out["pw_d2.weight"] = pw.reshape(pw.shape[0], pw.shape[1])
        out["pw_d2.bias"] = bias
        out["head.weight"] = net.head.weight.reshape(net.head.weight.shape[0], -1)
        out["head.bias"] = net.head.bias
        del g
    return {k: v.detach().float().contiguous() for k, v in out.items()}


def write(path, geometry, tensors, note):
    body = bytearray(MAGIC)
    body += struct.pack("<6I", VERSION, BINS, SEMITONES, 24, 3, 100)
    body += struct.pack("<I", len(geometry.shifts)) + struct.pack(f"<{len(geometry.shifts)}i", *geometry.shifts)
    body += struct.pack(f"<{len(GEOMETRY)}I", *[geometry.as_dict()[k] for k in GEOMETRY])
    body += struct.pack("<I", len(geometry.offsets)) + struct.pack(f"<{len(geometry.offsets)}i", *geometry.offsets)
    body += struct.pack("<IIf", len(model_module.OUTPUTS), len(model_module.FAMILIES), model_module.INPUT_SCALE)
    text = note.encode()
    body += struct.pack("<I", len(text)) + text
    body += struct.pack("<I", len(TENSORS))
    for name in TENSORS:
        t = tensors[name].numpy().astype("<f4")
        body += struct.pack("<I", t.ndim) + struct.pack(f"<{t.ndim}I", *t.shape) + t.tobytes()
    body += struct.pack("<I", zlib.crc32(bytes(body)) & 0xFFFFFFFF)
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        f.write(body)
    os.replace(tmp, path)


def read(path):
    """(geometry, input scale, note, tensors) of a weights file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != MAGIC:
        raise ValueError(f"{path}: not a note model file")
    if struct.unpack("<I", data[-4:])[0] != zlib.crc32(data[:-4]) & 0xFFFFFFFF:
        raise ValueError(f"{path}: checksum mismatch")
    pos = 4
    version, bins, semitones, lowest, bps, fps = struct.unpack_from("<6I", data, pos)
    pos += 24
    if version != VERSION:
        raise ValueError(f"{path}: format version {version}, expected {VERSION}")
    (h,) = struct.unpack_from("<I", data, pos)
    pos += 4
    shifts = list(struct.unpack_from(f"<{h}i", data, pos))
    pos += 4 * h
    values = struct.unpack_from(f"<{len(GEOMETRY)}I", data, pos)
    pos += 4 * len(GEOMETRY)
    (k,) = struct.unpack_from("<I", data, pos)
    offsets = list(struct.unpack_from(f"<{k}i", data, pos + 4))
    pos += 4 + 4 * k
    outputs, families, scale = struct.unpack_from("<IIf", data, pos)
    pos += 12
    (n,) = struct.unpack_from("<I", data, pos)
    note = data[pos + 4:pos + 4 + n].decode()
    pos += 4 + n
    (count,) = struct.unpack_from("<I", data, pos)
    pos += 4
    tensors = {}
    for name in TENSORS[:count]:
        (ndim,) = struct.unpack_from("<I", data, pos)
        shape = struct.unpack_from(f"<{ndim}I", data, pos + 4)
        pos += 4 + 4 * ndim
        size = int(np.prod(shape))
        tensors[name] = torch.from_numpy(np.frombuffer(data, "<f4", size, pos).reshape(shape).copy())
        pos += 4 * size
    geometry = Geometry(**dict(zip(GEOMETRY, values)), offsets=offsets)
    geometry.shifts = shifts
    return geometry, scale, note, tensors


V1_TENSORS = ["conv1.weight", "conv1.bias", "dw_a.weight", "pw_a.weight", "pw_a.bias", "dw_b.weight",
              "pw_b.weight", "pw_b.bias", "dw_c.weight", "pw_c.weight", "pw_c.bias", "head.weight", "head.bias"]


def upgrade_version_1(path, out):
    """A weights file of format version 1 (onset, sounding note and velocity;
    no block D) written as version 2 with the same notes: block D of one
    channel whose weights are 0 (it adds nothing), an offset output that
    never fires and family chances that are all equal (the decoder then
    gives no family)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != MAGIC or struct.unpack_from("<I", data, 4)[0] != 1:
        raise ValueError(f"{path}: not a note model file of format version 1")
    pos = 28
    (h,) = struct.unpack_from("<I", data, pos)
    shifts = list(struct.unpack_from(f"<{h}i", data, pos + 4))
    pos += 4 + 4 * h
    values = struct.unpack_from("<8I", data, pos)
    pos += 32 + 8  # the geometry, the output count and the input scale
    (n,) = struct.unpack_from("<I", data, pos)
    note = data[pos + 4:pos + 4 + n].decode()
    pos += 4 + n + 4
    tensors = {}
    for name in V1_TENSORS:
        (ndim,) = struct.unpack_from("<I", data, pos)
        shape = struct.unpack_from(f"<{ndim}I", data, pos + 4)
        pos += 4 + 4 * ndim
        size = int(np.prod(shape))
        tensors[name] = torch.from_numpy(np.frombuffer(data, "<f4", size, pos).reshape(shape).copy())
        pos += 4 * size
    geometry = Geometry(**dict(zip(GEOMETRY[:8], values)), m=1, offsets=(0,))
    geometry.shifts = shifts
    c = geometry.c
    tensors["pw_d1.weight"] = torch.zeros(1, c)
    tensors["pw_d2.weight"] = torch.zeros(c, 1)
    tensors["pw_d2.bias"] = torch.zeros(c)
    old_w, old_b = tensors["head.weight"], tensors["head.bias"]
    head_w = torch.zeros(len(model_module.OUTPUTS) + len(model_module.FAMILIES), c)
    head_b = torch.zeros(head_w.shape[0])
    head_w[0], head_w[1], head_w[3] = old_w[0], old_w[1], old_w[2]
    head_b[0], head_b[1], head_b[2], head_b[3] = old_b[0], old_b[1], -30.0, old_b[2]
    tensors["head.weight"], tensors["head.bias"] = head_w, head_b
    described = json.loads(note) if note.startswith("{") else {"note": note}
    described["format"] = "version 1 weights written as version 2: no offsets, no families"
    write(out, geometry, tensors, json.dumps(described))


def warm_start(net, path):
    """Sets a NoteModel (made with frozen_norms) to compute what a weights
    file of format version 1 computes: its folded tensors in the
    convolutions, the batch norms as identities carrying the biases, block D
    near zero (its output layer small and random, so that it learns), the
    head's onset, sounding and velocity rows from the file, the offset and
    family rows new."""
    upgraded = path + ".v2.tmp"
    upgrade_version_1(path, upgraded)
    _, _, _, t = read(upgraded)
    os.remove(upgraded)
    with torch.no_grad():
        for bn in (net.bn1, net.bn_a, net.bn_b, net.bn_d, net.bn_c):
            bn.running_mean.zero_()
            bn.running_var.fill_(1 - bn.eps)
            bn.weight.fill_(1.0)
            bn.bias.zero_()
        net.conv1.weight.copy_(t["conv1.weight"])
        net.bn1.bias.copy_(t["conv1.bias"])
        for block, bn in (("a", net.bn_a), ("b", net.bn_b), ("c", net.bn_c)):
            dw = getattr(net, f"dw_{block}").weight
            dw.copy_(t[f"dw_{block}.weight"].reshape(dw.shape))
            pw = getattr(net, f"pw_{block}").weight
            pw.copy_(t[f"pw_{block}.weight"].reshape(pw.shape))
            bn.bias.copy_(t[f"pw_{block}.bias"])
        torch.nn.init.normal_(net.pw_d2.weight, std=0.01)
        old_w, old_b = t["head.weight"], t["head.bias"]
        for row in (0, 1, 3):
            net.head.weight[row, :, 0, 0] = old_w[row]
            net.head.bias[row] = old_b[row]
        net.head.bias[2] = -4.0


class FoldedModel(torch.nn.Module):
    """The inference of a weights file in PyTorch: what the C++ code computes."""

    def __init__(self, geometry, scale, tensors):
        super().__init__()
        self.geometry, self.scale, self.t = geometry, scale, tensors
        self.low = max(0, -min(geometry.shifts))
        self.high = max(0, max(geometry.shifts))

    def forward(self, plane):
        g, t = self.geometry, self.t
        x = torch.log1p(plane.float() / self.scale)
        padded = F.pad(x, (self.low, self.high))
        x = torch.stack([padded[..., self.low + s: self.low + s + BINS] for s in g.shifts], dim=1)
        x = torch.relu(F.conv2d(x, t["conv1.weight"], t["conv1.bias"], stride=(1, 3),
                                padding=(g.kt1 // 2, (g.kf1 - 3) // 2)))

        def block(x, name, kt, kf, dil):
            w = t[f"dw_{name}.weight"].reshape(-1, 1, kt, kf)
            y = F.conv2d(x, w, None, padding=(dil * (kt // 2), kf // 2), dilation=(dil, 1), groups=w.shape[0])
            pw = t[f"pw_{name}.weight"]
            return torch.relu(F.conv2d(y, pw[:, :, None, None], t[f"pw_{name}.bias"]))

        x = block(x, "a", g.kt_a, 1, 1)
        x = x + block(x, "b", 1, g.kf_b, 1)
        mixed = model_module.gather_offsets(F.conv2d(x, t["pw_d1.weight"][:, :, None, None]), g.offsets)
        x = x + torch.relu(F.conv2d(mixed, t["pw_d2.weight"][:, :, None, None], t["pw_d2.bias"]))
        x = x + block(x, "c", g.kt_c, 1, g.dil_c)
        return F.conv2d(x, t["head.weight"][:, :, None, None], t["head.bias"])


def load_torch(path):
    geometry, scale, _, tensors = read(path)
    return FoldedModel(geometry, scale, tensors)


def write_fixture(path, net, plane, start, frames):
    """Input levels (frames x 252 uint16) and the outputs (12 x frames x 84 float32: the
    sigmoids of onset, sounding note, offset, velocity and the families' softmax) of the
    model on them alone (zeros beyond both ends, as for a whole recording)."""
    from .train import activate
    x = np.ascontiguousarray(plane[start:start + frames], dtype=np.uint16)
    with torch.no_grad():
        y = activate(net(torch.from_numpy(x.astype(np.float32))[None]))[0].numpy().astype("<f4")
    with open(path + ".part", "wb") as f:
        f.write(b"KNMFIX02" + struct.pack("<4I", frames, BINS, SEMITONES, y.shape[0]))
        f.write(x.astype("<u2").tobytes())
        f.write(y.tobytes())
    os.replace(path + ".part", path)


def main(argv=None):
    from . import corpus as corpus_module
    import hashlib
    repo = corpus_module.REPO
    cache = os.path.dirname(corpus_module.default_cache())
    parser = argparse.ArgumentParser(description="Export the best checkpoint to the weights file and the test fixture.")
    parser.add_argument("--run", default=os.path.join(cache, "run4"), help="training run folder (its best.pt)")
    parser.add_argument("--checkpoint", default="best.pt",
                        help="checkpoint file in the run folder (best.pt, or checkpoint.pt for the last step)")
    parser.add_argument("--corpus", default=corpus_module.default_cache())
    parser.add_argument("--upgrade", metavar="V1_FILE", help="instead: write a weights file of format version 1 "
                        "as version 2 (--out), with the fixture of its outputs (--fixture)")
    parser.add_argument("--out", default=os.path.join(repo, "transcription", "data", "note_model.knm"))
    parser.add_argument("--fixture", default=os.path.join(repo, "tests", "transcription", "data",
                                                          "note_model_fixture.bin"))
    args = parser.parse_args(argv)
    if args.upgrade:
        upgrade_version_1(args.upgrade, args.out)
        print(f"weights: {args.out} ({os.path.getsize(args.out)} bytes), from {args.upgrade}")
        _fixture(args)
        return 0
    checkpoint = os.path.join(args.run, args.checkpoint)
    if not os.path.exists(checkpoint):  # a new sitting: the committed checkpoint's best weights
        from .train import REPO_CHECKPOINT
        committed = torch.load(REPO_CHECKPOINT)
        state = {"model": committed["best"]["model"], "geometry": committed["geometry"],
                 "step": committed["best"]["step"]}
        print(f"{checkpoint} missing: the best weights of {REPO_CHECKPOINT}")
    else:
        state = torch.load(checkpoint)
    if "average" in state:  # a full training checkpoint: its moving average is what is exported
        state = dict(state, model=state["average"])
    net = NoteModel(Geometry(**state["geometry"]))
    net.load_state_dict(state["model"])
    with open(os.path.join(args.corpus, "corpus.json")) as f:
        index = json.load(f)
    with open(corpus_module.MANIFEST, "rb") as f:
        manifest_sha = hashlib.sha256(f.read()).hexdigest()
    best = {}
    log = os.path.join(args.run, "log.jsonl")
    if os.path.exists(log):
        with open(log) as f:
            entries = [json.loads(line) for line in f if line.strip()]
        best = next((e for e in entries if e["step"] == state["step"]), {})
    note = json.dumps({"model": "korimbal note model", "step": state["step"],
                       "corpus_manifest_sha256": manifest_sha,
                       "tuning_note_f1": best.get("note_f1"), "command": "scripts/train; scripts/train --export"})
    write(args.out, net.geometry, folded_tensors(net), note)
    print(f"weights: {args.out} ({os.path.getsize(args.out)} bytes)")
    _fixture(args)
    return 0


def _fixture(args):
    """The C++ test's fixture: 48 frames from inside the first validation recording."""
    with open(os.path.join(args.corpus, "corpus.json")) as f:
        index = json.load(f)
    first = next(r for r in index["recordings"] if r["split"] == "validation")
    plane = np.load(os.path.join(args.corpus, "pieces", first["id"] + ".npz"))["plane"]
    write_fixture(args.fixture, load_torch(args.out), plane, start=min(300, max(0, plane.shape[0] - 48)), frames=48)
    print(f"fixture: {args.fixture} (frames of {first['id']})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
