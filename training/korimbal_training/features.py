"""The model's input: the engine's mix plane, computed through the library.

This is the one place that turns a recording into what the note model sees,
so that it can be switched to the engine's own Python entry once there is
one. It does what the engine does: the recording at its own rate, channels
averaged to mono and levelled to a peak of 29000, then the pitch spectrum
of lowest note 24, 84 semitones, 3 bins per semitone, 16 samples per cycle,
the Hamming window, 100 frames per second, A4 = 440 Hz.
"""
import numpy as np

LOWEST_NOTE = 24
SEMITONES = 84
BINS_PER_SEMITONE = 3
BINS = SEMITONES * BINS_PER_SEMITONE
FRAMES_PER_SECOND = 100
PEAK = 29000


def levelled_mono(pcm):
    """int16 (frames, channels) -> int16 (frames,): the engine's integer mean of the
    channels (truncated towards zero) scaled so that its peak is 29000; None if silent."""
    pcm = np.asarray(pcm, dtype=np.int64)
    if pcm.ndim == 1:
        pcm = pcm[:, None]
    total = pcm.sum(axis=1)
    channels = pcm.shape[1]
    mean = np.sign(total) * (np.abs(total) // channels)
    peak = int(np.abs(mean).max()) if mean.size else 0
    if peak == 0:
        return None
    scaled = mean * PEAK
    return (np.sign(scaled) * (np.abs(scaled) // peak)).astype(np.int16)


def mix_plane(pcm, rate):
    """uint16 (frames, 252) mix plane of a recording, frames = floor(samples * 100 / rate)."""
    import korimbal  # the built package: PYTHONPATH=build/release/python

    mono = levelled_mono(pcm)
    if mono is None:
        raise ValueError("the recording is silent")
    frames = len(mono) * FRAMES_PER_SECOND // rate
    spectrum = korimbal.analyze(mono, rate, lowest_note=LOWEST_NOTE, semitones=SEMITONES,
                                bins_per_semitone=BINS_PER_SEMITONE, frames_per_second=FRAMES_PER_SECOND,
                                samples_per_cycle=16, planes=["mix"], window="hamming", a4=440.0,
                                frames=frames)
    return np.ascontiguousarray(spectrum[:, 0, :])
