"""The beat model: a temporal convolutional network over the engine's beat
features (korimbal._core._beat_model_input), per frame a beat, a downbeat
and a compound-metre logit and the logits of TEMPO_CLASSES tempo classes;
and its weights file (docs/beat_model_format.md).

The network: the features standardised, a convolution over three frames to
`channels`, then `blocks` residual blocks, block k a convolution over five
frames spaced 2^k apart, ReLU, a pointwise mix added to its input, ReLU;
a pointwise head. Every convolution is centred with zeros beyond the
recording's ends. One output frame sees 1 + 2 (1 + 2 + ... + 2^(blocks-1))
frames on either side: 511 (5.1 s) for eight blocks."""
import os
import struct
import zlib

import numpy as np
import torch
import torch.nn.functional as F
from torch import nn

FEATURES = 27
FRAMES_PER_SECOND = 100
MAGIC = b"KBM\x1a"
VERSION = 2
# Tempo class i stands for LOWEST_BPM (HIGHEST_BPM / LOWEST_BPM)^(i / (TEMPO_CLASSES - 1)).
TEMPO_CLASSES = 41
LOWEST_BPM, HIGHEST_BPM = 30.0, 300.0
FIXED_OUTPUTS = 3  # beat, downbeat, compound metre
OUTPUTS = FIXED_OUTPUTS + TEMPO_CLASSES


def tempo_class(bpm):
    """The (fractional) tempo class of a tempo."""
    return np.log(np.asarray(bpm) / LOWEST_BPM) / np.log(HIGHEST_BPM / LOWEST_BPM) * (TEMPO_CLASSES - 1)


class BeatNet(nn.Module):
    def __init__(self, channels=20, in_kernel=3, kernel=5, blocks=8, dropout=0.1):
        super().__init__()
        self.geometry = {"channels": channels, "in_kernel": in_kernel, "kernel": kernel, "blocks": blocks}
        self.register_buffer("shift", torch.zeros(FEATURES))
        self.register_buffer("scale", torch.ones(FEATURES))
        self.inp = nn.Conv1d(FEATURES, channels, in_kernel, padding=in_kernel // 2)
        self.convs = nn.ModuleList(nn.Conv1d(channels, channels, kernel, dilation=2 ** k,
                                             padding=2 ** k * (kernel // 2)) for k in range(blocks))
        self.mixes = nn.ModuleList(nn.Conv1d(channels, channels, 1) for _ in range(blocks))
        self.head = nn.Conv1d(channels, OUTPUTS, 1)
        self.dropout = nn.Dropout(dropout)

    def forward(self, x):
        """x: (batch, frames, FEATURES) -> logits (batch, OUTPUTS, frames): beat,
        downbeat, compound metre, the tempo classes."""
        x = ((x - self.shift) * self.scale).transpose(1, 2)
        x = F.relu(self.inp(x))
        for conv, mix in zip(self.convs, self.mixes):
            x = F.relu(x + mix(self.dropout(F.relu(conv(x)))))
        return self.head(x)


def tensors(net):
    out = [("input.shift", net.shift), ("input.scale", net.scale), ("in.weight", net.inp.weight),
           ("in.bias", net.inp.bias)]
    for k, (conv, mix) in enumerate(zip(net.convs, net.mixes)):
        out += [(f"block{k}.conv.weight", conv.weight), (f"block{k}.conv.bias", conv.bias),
                (f"block{k}.mix.weight", mix.weight[:, :, 0]), (f"block{k}.mix.bias", mix.bias)]
    out += [("head.weight", net.head.weight[:, :, 0]), ("head.bias", net.head.bias)]
    return [(name, t.detach().float().contiguous().numpy()) for name, t in out]


def write(path, net, note):
    g = net.geometry
    body = bytearray(MAGIC)
    body += struct.pack("<3I", VERSION, FEATURES, FRAMES_PER_SECOND)
    body += struct.pack("<4I", g["channels"], g["in_kernel"], g["kernel"], g["blocks"])
    body += struct.pack("<2I2f", OUTPUTS, TEMPO_CLASSES, LOWEST_BPM, HIGHEST_BPM)
    text = note.encode()
    body += struct.pack("<I", len(text)) + text
    named = tensors(net)
    body += struct.pack("<I", len(named))
    for _, t in named:
        t = t.astype("<f4")
        body += struct.pack("<I", t.ndim) + struct.pack(f"<{t.ndim}I", *t.shape) + t.tobytes()
    body += struct.pack("<I", zlib.crc32(bytes(body)) & 0xFFFFFFFF)
    with open(path + ".part", "wb") as f:
        f.write(body)
    os.replace(path + ".part", path)


def read(path):
    """The network of a weights file (in eval mode) and its note."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != MAGIC or struct.unpack("<I", data[-4:])[0] != zlib.crc32(data[:-4]) & 0xFFFFFFFF:
        raise ValueError(f"{path}: not a beat model file, or corrupt")
    version, features, fps, channels, in_kernel, kernel, blocks, outputs, classes = struct.unpack_from("<9I", data, 4)
    if version != VERSION or features != FEATURES or outputs != OUTPUTS or classes != TEMPO_CLASSES:
        raise ValueError(f"{path}: format version {version} with {features} features and {outputs} outputs")
    pos = 4 + 36 + 8
    (n,) = struct.unpack_from("<I", data, pos)
    pos += 4
    note = data[pos:pos + n].decode()
    pos += n + 4
    net = BeatNet(channels, in_kernel, kernel, blocks)
    values = {}
    for name, reference in tensors(net):
        (ndim,) = struct.unpack_from("<I", data, pos)
        shape = struct.unpack_from(f"<{ndim}I", data, pos + 4)
        pos += 4 + 4 * ndim
        size = int(np.prod(shape))
        values[name] = np.frombuffer(data, "<f4", size, pos).reshape(shape).copy()
        pos += 4 * size
    with torch.no_grad():
        net.shift.copy_(torch.from_numpy(values["input.shift"]))
        net.scale.copy_(torch.from_numpy(values["input.scale"]))
        net.inp.weight.copy_(torch.from_numpy(values["in.weight"]))
        net.inp.bias.copy_(torch.from_numpy(values["in.bias"]))
        for k, (conv, mix) in enumerate(zip(net.convs, net.mixes)):
            conv.weight.copy_(torch.from_numpy(values[f"block{k}.conv.weight"]))
            conv.bias.copy_(torch.from_numpy(values[f"block{k}.conv.bias"]))
            mix.weight.copy_(torch.from_numpy(values[f"block{k}.mix.weight"])[:, :, None])
            mix.bias.copy_(torch.from_numpy(values[f"block{k}.mix.bias"]))
        net.head.weight.copy_(torch.from_numpy(values["head.weight"])[:, :, None])
        net.head.bias.copy_(torch.from_numpy(values["head.bias"]))
    return net.eval(), note


def probabilities(logits):
    """(beat, downbeat, compound) sigmoids and the tempo classes' softmax of
    logits (batch, OUTPUTS, frames), as the engine computes them."""
    return torch.cat([torch.sigmoid(logits[:, :FIXED_OUTPUTS]), torch.softmax(logits[:, FIXED_OUTPUTS:], dim=1)], dim=1)


def warm_start(net, state):
    """A network of this version started from the weights of version 1 (25
    features, two outputs): the features it lacks enter with zero weights and
    the new outputs start small, so it begins where the old one stood."""
    old = state["model"]
    with torch.no_grad():
        for name, value in net.state_dict().items():
            if name not in old:
                continue
            src = old[name]
            if src.shape == value.shape:
                value.copy_(src)
            elif name in ("shift", "scale"):
                value[:src.shape[0]] = src
            elif name == "inp.weight":
                value.zero_()
                value[:, :src.shape[1]] = src
            elif name.startswith("head."):
                value[:src.shape[0]] = src
                value[src.shape[0]:] *= 0.1


def grow(net, state):
    """A network with more blocks started from `state`'s weights: its blocks
    and head copied, the blocks appended after them mixing nothing in (a
    zero pointwise mix), so that it begins where the smaller one stood."""
    old = state["model"]
    with torch.no_grad():
        for name, value in net.state_dict().items():
            if name in old:
                value.copy_(old[name])
            elif name.startswith("mixes."):
                value.zero_()


def write_fixture(path, net, features):
    """A small input (frames x FEATURES float32) and the network's outputs on
    it alone (OUTPUTS x frames float32: sigmoids, then the tempo softmax), for
    the C++ test."""
    x = np.ascontiguousarray(features, dtype=np.float32)
    with torch.no_grad():
        y = probabilities(net.eval()(torch.from_numpy(x)[None]))[0].numpy().astype("<f4")
    with open(path + ".part", "wb") as f:
        f.write(b"KBMFIX02" + struct.pack("<3I", x.shape[0], FEATURES, OUTPUTS))
        f.write(x.astype("<f4").tobytes())
        f.write(y.tobytes())
    os.replace(path + ".part", path)
