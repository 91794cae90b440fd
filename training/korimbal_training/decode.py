"""Notes from the model's posteriors by the engine's own decoder.

The decoder is the C++ one that `korimbal transcribe` runs
(korimbal.decode_notes, note_model.cpp), so that every threshold chosen
and every figure measured here is the shipped program's. Its rules: per
pitch, an onset is a peak of the onset posterior at or above
onset_threshold (at least each of the three frames before it, more than
each of the three after), and while the pitch's note sounds at or above
restrike_threshold (a weaker peak is the same attack found twice, and the
note goes on); a note lasts while the sounding-note posterior
stays at or above frame_threshold and ends at its first offset peak at or
above offset_threshold once it is three frames long, and at the next onset
of its pitch at the latest; notes shorter than three frames or less
confident than min_confidence are dropped.
"""
from dataclasses import asdict, dataclass

import numpy as np

from .model import FAMILIES, OUTPUTS


@dataclass
class DecodeOptions:
    # chosen by `scripts/evaluate --tune 198` on the tuning split (docs/quality.md)
    onset_threshold: float = 0.35
    frame_threshold: float = 0.35
    offset_threshold: float = 0.4
    min_confidence: float = 0.0
    # the decoder's constant (note_stage.h's DecoderConstants)
    restrike_threshold: float = 0.5


def as_dict(post):
    """Outputs (12, T, 84) in train.activate's order -> the dict korimbal.note_posteriors gives."""
    out = {name: np.ascontiguousarray(post[i], dtype=np.float32) for i, name in enumerate(OUTPUTS)}
    out["family"] = np.ascontiguousarray(np.moveaxis(post[len(OUTPUTS):len(OUTPUTS) + len(FAMILIES)], 0, -1),
                                         dtype=np.float32)
    return out


def decode(post, options=DecodeOptions(), plane=None):
    """Posteriors (a dict as korimbal.note_posteriors gives, or (12, T, 84)) -> list of
    (onset s, offset s, MIDI pitch, velocity 1..127, confidence, cents, family name),
    sorted by onset, then pitch; cents from the plane when it is given."""
    import korimbal  # the built package: PYTHONPATH=build/release/python
    if not isinstance(post, dict):
        post = as_dict(post)
    return korimbal.decode_notes(post, plane, **asdict(options)).tolist()
