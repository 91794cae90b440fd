"""korimbal: music transcription and the signal processing under it, over
NumPy arrays and audio files.

transcribe() is the command line's transcription (``korimbal transcribe``),
Transcriber(**options) the same prepared once for many recordings:
a path, a file object or an array in, a Transcription out, with the tempo,
beats, metre, notes (onset and offset in seconds, MIDI pitch, velocity,
confidence), chords and key, and its writers (MIDI, JSON, the picture, the
page, CSV, MIREX, .lab, beats). load() reads any audio file as float32 of
shape (channels, n) with its rate. Arrays are (n,) or (channels, n) for every
dtype, as librosa's.

The other functions wrap the library's exports one by one and keep their
units: samples and frames are counts, rates in Hz, the note chain's times
in ms and its musical time in ticks (960 a beat, 3840 a 4/4 bar), pitches
MIDI note numbers (69 = A4); their PCM arrays are frames first, (n,) or
(n, 2), as the library's. Every function checks its arguments (shapes,
dtypes, ranges) and raises ValueError before it calls the library; the
library's calls run without the GIL, so threads work in parallel.

``python -m korimbal`` (and the ``korimbal`` command pip installs) is the
command line; ``korimbal-batch`` (``python -m korimbal.batch``) transcribes
catalogues on a Dask cluster.
"""

from . import _transcription  # noqa: F401  Transcription.write and .plot
from ._core import VOICE_DTYPE, Transcription
from ._functions import (
    Equalizer,
    Transcriber,
    analysis_plane,
    analyze,
    apply_window,
    chord_profile,
    chord_scores,
    convert_wav,
    create_sound,
    decode_notes,
    fft,
    ifft,
    key_tempo,
    key_time,
    load,
    matrix,
    mix,
    note_posteriors,
    note_segments,
    notes,
    onset_curve,
    option_table,
    output_formats,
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
    transcribe,
    version,
)
from ._version import __version__

PLANES = ("mix", "side", "mid", "left", "right")
"""Plane q of a spectrum from analyze() is PLANES[q]."""

__all__ = [
    "PLANES", "VOICE_DTYPE", "Transcription", "version", "option_table", "analyze", "smooth",
    "sharpen", "chord_profile", "chord_scores", "note_segments", "notes", "sort", "onset_curve",
    "tempo", "tempo_from_onsets", "key_tempo", "key_time", "fft", "ifft", "apply_window",
    "separation_weights", "spectral_filter", "stretch", "pitch_shift", "matrix", "peaks", "mix",
    "convert_wav", "create_sound", "transcribe", "load", "Equalizer", "Transcriber",
    "analysis_plane", "note_posteriors", "decode_notes", "output_formats", "__version__",
]
