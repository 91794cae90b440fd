"""The note model: a small convolutional network over the mix plane.

    input      x = ln(1 + v / INPUT_SCALE) for every uint16 level v of the
               plane (frames x 252 bins, 3 per semitone)
    stack      H copies of x shifted by the bins of the harmonics
               (1/4, 1/3, 1/2, 1, 2, 3, ..., 7) as channels: a note's
               partials line up, and a column that is itself the 2nd, 3rd
               or 4th partial of a lower note sees that note (octave,
               twelfth and double-octave errors)
    conv1      full convolution H -> C1, 3 frames x 5 bins, stride 3 in
               frequency: 84 semitone columns; batch norm, ReLU
    block A    depthwise 7-frame convolution, pointwise C1 -> C; BN, ReLU
    block B    depthwise 25-semitone convolution (two octaves), pointwise
               C -> C; BN, ReLU; residual
    block D    across octaves: pointwise C -> M, the M channels gathered
               at the semitone offsets of MIX_OFFSETS (-24 .. +24: octaves,
               twelfths, two octaves) as M x K channels, pointwise -> C; BN,
               ReLU; residual (a column sees the fundamental and the
               partials of the notes around it together)
    block C    depthwise 9-frame convolution of dilation 2, pointwise C -> C;
               BN, ReLU; residual
    head       pointwise C -> 4 + 8: onset, sounding note, offset, velocity
               (sigmoids) and the instrument family's 8 logits (softmax)

Every convolution pads with zeros, so a frame at the edge sees zeros
beyond the recording. Batch norms are folded into the convolution before
them when the weights are exported (export.py), so inference has none.
"""
import math

import torch
from torch import nn

INPUT_SCALE = 32.0
BINS = 252
SEMITONES = 84
HARMONICS = (1 / 4, 1 / 3, 1 / 2, 1, 2, 3, 4, 5, 6, 7)
OUTPUTS = ("onset", "frame", "offset", "velocity")
FAMILIES = ("bass", "keys", "guitar", "strings", "brass", "winds", "synth", "other")
MIX_OFFSETS = (-24, -19, -12, 0, 12, 19, 24)


def family_of_program(program):
    """The instrument family (index into FAMILIES) of a General MIDI program 0..127."""
    group = int(program) // 8
    return {0: 1, 1: 1, 2: 1, 3: 2, 4: 0, 5: 3, 6: 3, 7: 4, 8: 5, 9: 5, 10: 6, 11: 6, 12: 6}.get(group, 7)


def harmonic_shifts(harmonics=HARMONICS, bins_per_semitone=3):
    return [int(round(12 * bins_per_semitone * math.log2(h))) for h in harmonics]


class Geometry:
    def __init__(self, c1=16, c=32, kt1=3, kf1=5, kt_a=7, kf_b=25, kt_c=9, dil_c=2, m=8,
                 harmonics=HARMONICS, offsets=MIX_OFFSETS):
        self.c1, self.c, self.kt1, self.kf1 = c1, c, kt1, kf1
        self.kt_a, self.kf_b, self.kt_c, self.dil_c, self.m = kt_a, kf_b, kt_c, dil_c, m
        self.harmonics = tuple(harmonics)
        self.shifts = harmonic_shifts(self.harmonics)
        self.offsets = tuple(offsets)

    def as_dict(self):
        return dict(c1=self.c1, c=self.c, kt1=self.kt1, kf1=self.kf1, kt_a=self.kt_a,
                    kf_b=self.kf_b, kt_c=self.kt_c, dil_c=self.dil_c, m=self.m,
                    harmonics=list(self.harmonics), offsets=list(self.offsets))

    def halo(self):
        """Frames of context on each side that one output frame depends on."""
        return (self.kt1 // 2) + (self.kt_a // 2) + self.dil_c * (self.kt_c // 2)


def scale_input(plane):
    """uint16 levels (any shape) -> the model's input."""
    return torch.log1p(plane.float() / INPUT_SCALE)


class NoteModel(nn.Module):
    def __init__(self, geometry=None, frozen_norms=False):
        """frozen_norms: the batch norms stay in evaluation mode, plain affine
        maps of fixed statistics (a network started from folded weights)."""
        super().__init__()
        self.frozen_norms = frozen_norms
        g = self.geometry = geometry or Geometry()
        h = len(g.shifts)
        self.low = max(0, -min(g.shifts))
        self.high = max(0, max(g.shifts))
        # conv1 output column k covers input bins 3k - 1 .. 3k + 3 (centre 3k + 1)
        self.conv1 = nn.Conv2d(h, g.c1, (g.kt1, g.kf1), stride=(1, 3), padding=(g.kt1 // 2, (g.kf1 - 3) // 2), bias=False)
        self.bn1 = nn.BatchNorm2d(g.c1)
        self.dw_a = nn.Conv2d(g.c1, g.c1, (g.kt_a, 1), padding=(g.kt_a // 2, 0), groups=g.c1, bias=False)
        self.pw_a = nn.Conv2d(g.c1, g.c, 1, bias=False)
        self.bn_a = nn.BatchNorm2d(g.c)
        self.dw_b = nn.Conv2d(g.c, g.c, (1, g.kf_b), padding=(0, g.kf_b // 2), groups=g.c, bias=False)
        self.pw_b = nn.Conv2d(g.c, g.c, 1, bias=False)
        self.bn_b = nn.BatchNorm2d(g.c)
        self.pw_d1 = nn.Conv2d(g.c, g.m, 1, bias=False)
        self.pw_d2 = nn.Conv2d(g.m * len(g.offsets), g.c, 1, bias=False)
        self.bn_d = nn.BatchNorm2d(g.c)
        self.dw_c = nn.Conv2d(g.c, g.c, (g.kt_c, 1), padding=(g.dil_c * (g.kt_c // 2), 0),
                              dilation=(g.dil_c, 1), groups=g.c, bias=False)
        self.pw_c = nn.Conv2d(g.c, g.c, 1, bias=False)
        self.bn_c = nn.BatchNorm2d(g.c)
        self.head = nn.Conv2d(g.c, len(OUTPUTS) + len(FAMILIES), 1)
        with torch.no_grad():  # start near the notes' rarity, so early steps are not wasted
            self.head.bias.zero_()
            self.head.bias[:len(OUTPUTS)] = torch.tensor([-4.0, -3.0, -4.0, 0.0])

    def train(self, mode=True):
        super().train(mode)
        if self.frozen_norms:
            for bn in (self.bn1, self.bn_a, self.bn_b, self.bn_d, self.bn_c):
                bn.eval()
        return self

    def stack(self, x):
        """(B, T, 252) -> (B, H, T, 252): channel h is x shifted down by the h-th harmonic's bins."""
        padded = nn.functional.pad(x, (self.low, self.high))
        return torch.stack([padded[..., self.low + s: self.low + s + BINS] for s in self.geometry.shifts], dim=1)

    def frequency_depthwise(self, x):
        cl = torch.channels_last
        swapped = x.transpose(2, 3).contiguous(memory_format=cl)
        w = self.dw_b.weight.transpose(2, 3)
        y = nn.functional.conv2d(swapped, w, padding=(self.geometry.kf_b // 2, 0), groups=w.shape[0])
        return y.transpose(2, 3).contiguous(memory_format=cl)

    def across_octaves(self, x):
        """(B, M, T, 84) -> (B, M * K, T, 84): channel block j holds semitone k + offsets[j]
        (zero beyond the range)."""
        return gather_offsets(x, self.geometry.offsets)

    def forward(self, plane):
        """uint16 or float levels (B, T, 252) -> logits (B, 4 + 8, T, 84)."""
        # channels-last is several times faster on the CPU; the depthwise
        # frequency convolution's backward pass is eight times faster with
        # frequency and time swapped (the same sums)
        x = self.stack(scale_input(plane)).contiguous(memory_format=torch.channels_last)
        x = torch.relu(self.bn1(self.conv1(x)))
        x = torch.relu(self.bn_a(self.pw_a(self.dw_a(x))))
        b = self.frequency_depthwise(x)
        x = x + torch.relu(self.bn_b(self.pw_b(b)))
        x = x + torch.relu(self.bn_d(self.pw_d2(self.across_octaves(self.pw_d1(x)))))
        x = x + torch.relu(self.bn_c(self.pw_c(self.dw_c(x))))
        return self.head(x)


def gather_offsets(x, offsets):
    """x (B, M, T, 84) -> (B, M * len(offsets), T, 84): block j is x read at semitone k + offsets[j]."""
    reach = max(abs(o) for o in offsets)
    padded = nn.functional.pad(x, (reach, reach))
    return torch.cat([padded[..., reach + o: reach + o + SEMITONES] for o in offsets], dim=1)


def parameter_count(model):
    return sum(p.numel() for p in model.parameters())


def macs_per_frame(g):
    h = len(g.shifts)
    return (h * g.c1 * g.kt1 * g.kf1 * SEMITONES
            + g.c1 * g.kt_a * SEMITONES + g.c1 * g.c * SEMITONES
            + g.c * g.kf_b * SEMITONES + g.c * g.c * SEMITONES
            + g.c * g.m * SEMITONES + g.m * len(g.offsets) * g.c * SEMITONES
            + g.c * g.kt_c * SEMITONES + g.c * g.c * SEMITONES
            + g.c * (len(OUTPUTS) + len(FAMILIES)) * SEMITONES)
