"""korimbal: signal processing for music transcription, over NumPy arrays.

Every function checks its arguments (shapes, dtypes, ranges) and raises
ValueError before it calls the library; the library's calls run without the
GIL, so threads analyse in parallel. Units: samples and frames are counts,
rates in Hz, times in ms, pitches MIDI note numbers (69 = A4), musical time
in ticks (960 a beat, 3840 a 4/4 bar).
"""

from . import _functions
from ._core import VOICE_DTYPE, Transcription
from ._functions import *  # noqa: F401,F403  every binding, typed: see _functions.py
from ._version import __version__

PLANES = ("mix", "side", "mid", "left", "right")
"""Plane q of a spectrum from analyze() is PLANES[q]."""

__all__ = ["PLANES", "VOICE_DTYPE", "Transcription", *_functions.__all__]
