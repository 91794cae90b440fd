"""korimbal: signal processing for music transcription, over NumPy arrays.

Every function checks its arguments (shapes, dtypes, ranges) and raises
ValueError before it calls the library; the library's calls run without the
GIL, so threads analyse in parallel. Units: samples and frames are counts,
rates in Hz, times in ms, pitches MIDI note numbers (69 = A4), musical time
in ticks (960 a beat, 3840 a 4/4 bar).
"""

from ._core import (
    VOICE_DTYPE,
    Equalizer,
    analyze,
    apply_window,
    chord_profile,
    chord_scores,
    convert_wav,
    create_sound,
    fft,
    ifft,
    key_tempo,
    key_time,
    matrix,
    mix,
    note_segments,
    notes,
    onset_curve,
    peaks,
    pitch_shift,
    separation_weights,
    sharpen,
    smooth,
    sort,
    spectral_filter,
    stretch,
    tempo,
    tempo_from_onsets,
    Transcription,
    transcribe,
    load,
    version,
)

PLANES = ("mix", "side", "mid", "left", "right")
"""Plane q of a spectrum from analyze() is PLANES[q]."""

__all__ = [
    "PLANES", "VOICE_DTYPE", "Equalizer", "analyze", "apply_window", "chord_profile",
    "chord_scores", "convert_wav", "create_sound", "fft", "ifft", "key_tempo", "key_time",
    "matrix", "mix", "note_segments", "notes", "onset_curve", "peaks", "pitch_shift",
    "separation_weights", "sharpen", "smooth", "sort", "spectral_filter", "stretch", "tempo",
    "tempo_from_onsets", "Transcription", "transcribe", "load", "version",
]
