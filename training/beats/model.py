"""The beat model: a temporal convolutional network over the engine's beat
features (korimbal._core._beat_model_input), per frame a beat and a
downbeat logit; and its weights file (docs/beat_model_format.md).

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

FEATURES = 25
FRAMES_PER_SECOND = 100
MAGIC = b"KBM\x1a"
VERSION = 1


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
        self.head = nn.Conv1d(channels, 2, 1)
        self.dropout = nn.Dropout(dropout)

    def forward(self, x):
        """x: (batch, frames, FEATURES) -> logits (batch, 2, frames): beat, downbeat."""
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
    body += struct.pack("<I", 2)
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
    version, features, fps, channels, in_kernel, kernel, blocks, outputs, n = struct.unpack_from("<9I", data, 4)
    if version != VERSION or features != FEATURES:
        raise ValueError(f"{path}: format version {version} with {features} features")
    pos = 4 + 36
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


def write_fixture(path, net, features):
    """A small input (frames x FEATURES float32) and the network's sigmoid
    outputs on it alone (2 x frames float32), for the C++ test."""
    x = np.ascontiguousarray(features, dtype=np.float32)
    with torch.no_grad():
        y = torch.sigmoid(net.eval()(torch.from_numpy(x)[None]))[0].numpy().astype("<f4")
    with open(path + ".part", "wb") as f:
        f.write(b"KBMFIX01" + struct.pack("<2I", x.shape[0], FEATURES))
        f.write(x.astype("<f4").tobytes())
        f.write(y.tobytes())
    os.replace(path + ".part", path)
