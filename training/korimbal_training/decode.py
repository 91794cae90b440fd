"""Notes from the model's posteriors, as the C++ decoder does it (note_model.cpp).

For every pitch: an onset is a peak of the onset posterior at or above
onset_threshold: at least each of the peak_window frames before it, more
than each of the peak_window frames after it (so one attack whose
posterior wavers gives one onset). A note starts at the onset and lasts while the
sounding-note posterior stays at or above frame_threshold, ending at the
next onset of its pitch (a re-struck note) at the latest; a note shorter
than min_frames is dropped. With frame_notes, a run of at least min_frames
frames at or above frame_onset_threshold that no onset started becomes a
note too (notes whose attack the model missed). Velocity: the velocity
posterior at the onset frame, mapped to 1..127.
"""
from dataclasses import dataclass

import numpy as np

FRAMES_PER_SECOND = 100
LOWEST_NOTE = 24


@dataclass
class DecodeOptions:
    # chosen by `scripts/evaluate --tune 40` on training recordings (docs/quality.md)
    onset_threshold: float = 0.3
    frame_threshold: float = 0.3
    min_frames: int = 3
    peak_window: int = 3
    frame_notes: bool = False
    frame_onset_threshold: float = 0.7


def onset_peaks(onset, threshold, window=1):
    """bool (T, P): frames that are onset peaks."""
    peaks = onset >= threshold
    frames, pitches = onset.shape
    for d in range(1, window + 1):
        pad = np.full((min(d, frames), pitches), -1.0, onset.dtype)
        before = np.vstack([pad, onset[:-d]])[:frames]
        after = np.vstack([onset[d:], pad])[-frames:]
        peaks &= (onset >= before) & (onset > after)
    return peaks


def decode(onset, frame, velocity, options=DecodeOptions()):
    """Posteriors (T, 84) float -> list of (onset s, offset s, MIDI pitch, velocity 1..127),
    sorted by onset, then pitch."""
    frames, pitches = onset.shape
    peaks = onset_peaks(onset, options.onset_threshold, options.peak_window)
    active = frame >= options.frame_threshold
    notes = []
    for p in range(pitches):
        starts = np.flatnonzero(peaks[:, p])
        covered = np.zeros(frames, bool)
        for i, t0 in enumerate(starts):
            limit = starts[i + 1] if i + 1 < len(starts) else frames
            t = t0 + 1
            while t < limit and active[t, p]:
                t += 1
            covered[t0:t] = True
            if t - t0 >= options.min_frames:
                notes.append((t0, t, p, velocity[t0, p]))
        if options.frame_notes:
            strong = (frame[:, p] >= options.frame_onset_threshold) & ~covered
            t = 0
            while t < frames:
                if not strong[t]:
                    t += 1
                    continue
                t0 = t
                while t < frames and active[t, p] and not covered[t]:
                    t += 1
                if t - t0 >= options.min_frames:
                    notes.append((t0, t, p, velocity[t0, p]))
                t = max(t, t0 + 1)
    notes.sort(key=lambda n: (n[0], n[2]))
    return [(t0 / FRAMES_PER_SECOND, t1 / FRAMES_PER_SECOND, LOWEST_NOTE + p, velocity_byte(v))
            for t0, t1, p, v in notes]


def velocity_byte(v):
    return int(min(127, max(1, round(1 + 126 * float(v)))))
