"""The shared library loaded with ctypes, to hold the module's results
against the C exports called directly on the same input."""

import ctypes as C
import os

import numpy as np
import pytest

I32 = C.c_int32


class AnalysisParams(C.Structure):
    _fields_ = [(name, I32) for name in (
        "sampleCount", "sampleRate", "bitsPerSample", "channels", "lowestNote", "semitoneCount",
        "binsPerSemitone", "samplesPerCycle", "flags", "frameCount", "framesPerSecond",
        "sampleOffset", "windowShape")]


class SmoothParams(C.Structure):
    _fields_ = [("totalFrames", I32), ("valuesPerFrame", I32), ("firstFrame", I32),
                ("frameCount", I32)]


class SharpParams(C.Structure):
    _fields_ = [("valuesPerFrame", I32), ("firstFrame", I32), ("frameCount", I32),
                ("binsPerSemitone", I32)]


class ChordParams(C.Structure):
    _fields_ = [("reserved0", I32), ("semitoneCount", I32), ("frameStride", I32),
                ("lowestNote", I32), ("spectrumBase", C.c_void_p), ("binsPerSemitone", I32)] + \
               [("reserved%d" % i, I32) for i in range(6, 11)] + \
               [("keyTonic", I32), ("diatonicBonusPercent", I32)]


class NoteParams(C.Structure):
    _fields_ = [("frameCount", I32), ("semitoneCount", I32), ("frameStride", I32),
                ("spectrumBase", C.c_void_p)] + [(name, I32) for name in (
                    "binsPerSemitone", "framesPerSecond", "lowestNote", "gridDivision",
                    "sensitivity", "scanLowNote", "scanNoteCount", "fixedVelocityOn",
                    "fixedVelocity", "maxPolyphony", "monophonic")]


class NoteSegment(C.Structure):
    _fields_ = [("startFrame", I32), ("endFrame", I32), ("column", I32), ("level", I32)]


class NoteEvent(C.Structure):
    _fields_ = [("start", I32), ("extent", I32), ("noteWord", I32), ("displayFlag", I32)]


class TempoSegment(C.Structure):
    _fields_ = [(name, C.c_double) for name in ("tick", "timeMs", "r2", "r3", "slope")]


class KeyTempoResult(C.Structure):
    _fields_ = [("tempo", I32), ("barOffsetMs", I32), ("keyTempo", I32)]


class StretchInfo(C.Structure):
    _fields_ = [(name, I32) for name in (
        "sampleRate", "bitsPerSample", "channels", "readPos", "bufferPos", "carryFrames",
        "carryStart", "alignShift")]


class EqSettings(C.Structure):
    _fields_ = [("sampleRate", C.c_double), ("q", C.c_double),
                ("frequency", C.c_double * 10), ("gainDb", C.c_double * 10)]


EQ_BAND_DOUBLES = 19


def ptr(array):
    """The address of a C-contiguous array's data."""
    assert array.flags.c_contiguous
    return C.c_void_p(array.ctypes.data)


@pytest.fixture(scope="session")
def lib():
    path = os.environ.get("KORIMBAL_LIBRARY")
    if not path:
        pytest.skip("KORIMBAL_LIBRARY names no built libkorimbal")
    library = C.CDLL(path)
    for name in ("MeasKeyTime",):
        getattr(library, name).restype = I32
    library.MeasKeyTime.argtypes = [C.c_void_p, I32, I32, C.c_double]
    library.AnalyzeWaveData2.argtypes = [C.c_void_p, C.c_void_p, C.c_void_p, C.c_void_p,
                                         C.c_double]
    library.dfttempo_awd.argtypes = [C.c_void_p, C.c_void_p, I32, I32, I32, C.c_void_p,
                                     C.c_void_p]
    library.TimeStretch.argtypes = [C.c_void_p, C.c_void_p, C.c_void_p, C.c_double, C.c_double,
                                    I32]
    library.Equalize.argtypes = [C.c_void_p, C.c_void_p, C.c_void_p, I32, I32, I32, C.c_double]
    library.CreateSound.argtypes = [C.c_void_p, C.c_void_p, C.c_void_p, I32, I32, I32, I32, I32,
                                    C.c_double]
    return library


@pytest.fixture(scope="session")
def song():
    """Two seconds of stereo: A4 then C5 on the left, E4 throughout on the
    right, with a click every half second (120 bpm), 16-bit at 22050 Hz."""
    rate = 22050
    t = np.arange(2 * rate) / rate
    left = np.where(t < 1.0, np.sin(2 * np.pi * 440 * t), np.sin(2 * np.pi * 523.25 * t))
    right = np.sin(2 * np.pi * 329.63 * t)
    clicks = np.zeros_like(t)
    for beat in range(4):
        start = int(beat * 0.5 * rate)
        clicks[start:start + 200] = np.exp(-np.arange(200) / 40.0)
    pcm = np.stack([6000 * left + 9000 * clicks, 6000 * right + 9000 * clicks], axis=1)
    return pcm.astype(np.int16), rate
