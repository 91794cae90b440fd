"""Tone analysis, spectrum filters and chords against the C exports."""

import ctypes as C
import sys
import threading
import time

import numpy as np
import pytest

import korimbal
from conftest import I32, AnalysisParams, ChordParams, SharpParams, SmoothParams, ptr

FLAGS = {"mix": 0x01, "side": 0x02, "mid": 0x04, "left": 0x08, "right": 0x10}


def c_analyze(lib, pcm, rate, frames, planes, pitch, lowest=21, semitones=88, bins=3, fps=100,
              window=0, a4=440.0):
    pcm = np.ascontiguousarray(pcm)
    n = semitones * bins
    params = AnalysisParams(
        sampleCount=pcm.shape[0], sampleRate=rate, bitsPerSample=16 if pcm.dtype == np.int16 else 8,
        channels=pcm.shape[1] if pcm.ndim == 2 else 1, lowestNote=lowest, semitoneCount=semitones,
        binsPerSemitone=bins, samplesPerCycle=8,
        flags=sum(FLAGS[p] for p in set(planes)) | (0x20 if pitch else 0), frameCount=frames,
        framesPerSecond=fps, sampleOffset=0, windowShape=window)
    spectrum = np.zeros((frames, 5, n), np.uint16)
    records = np.zeros((frames, 5, 5), np.int32)
    assert lib.AnalyzeWaveData2(ptr(pcm), ptr(spectrum), ptr(records), C.byref(params), a4) == 0
    return spectrum, records


@pytest.mark.parametrize("layout", ["stereo16", "mono16", "stereo8", "mono8"])
def test_analyze_equals_library(lib, song, layout):
    pcm, rate = song
    pcm = pcm[: rate // 2]
    if layout.endswith("8"):
        pcm = (pcm // 256 + 128).astype(np.uint8)
    if layout.startswith("mono"):
        pcm = np.ascontiguousarray(pcm[:, 0])
    planes = ("side", "left")
    spectrum, pitch = korimbal.analyze(pcm, rate, planes=planes, pitch=True, window="hamming",
                                       lowest_note=40, semitones=40, bins_per_semitone=2,
                                       frames_per_second=50, a4=442.0)
    frames = (pcm.shape[0] * 50 + rate - 1) // rate
    expected, records = c_analyze(lib, pcm, rate, frames, planes, True, lowest=40, semitones=40,
                                  bins=2, fps=50, window=1, a4=442.0)
    assert spectrum.shape == (frames, 5, 80) and spectrum.dtype == np.uint16
    np.testing.assert_array_equal(spectrum, expected)
    assert pitch.shape == (frames, 5)
    got = np.stack([pitch[f] for f in pitch.dtype.names], axis=-1)
    np.testing.assert_array_equal(got, records)


def test_analyze_defaults_cover_the_audio(lib, song):
    # The transcription's grid: 84 semitones from C1 (note 24), 3 bins each.
    pcm, rate = song
    spectrum = korimbal.analyze(pcm, rate)
    assert spectrum.shape == (200, 5, 252)
    expected, _ = c_analyze(lib, pcm, rate, 200, ("left", "right", "mix"), False, lowest=24,
                            semitones=84)
    np.testing.assert_array_equal(spectrum, expected)
    # The earlier names still work, and say the same as the new ones.
    old = korimbal.analyze(pcm, rate, semitones=40, bins_per_semitone=2, frames_per_second=50)
    np.testing.assert_array_equal(old, korimbal.analyze(pcm, rate, notes=40, bins=2, fps=50))
    with pytest.raises(TypeError, match="semitones= and notes="):
        korimbal.analyze(pcm, rate, semitones=40, notes=40)
    # Not asked for: side and mid stay 0; the A4 bin of the left plane leads.
    assert not spectrum[:, 1:3].any()
    assert spectrum[50, 3].argmax() == (69 - 24) * 3 + 1


def test_analyze_in_threads_matches_serial(song):
    pcm, rate = song
    serial = korimbal.analyze(pcm, rate, planes=("mix",))
    results = [None] * 4

    def work(i):
        results[i] = korimbal.analyze(pcm, rate, planes=("mix",))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for result in results:
        np.testing.assert_array_equal(result, serial)


def test_analyze_lets_other_threads_run(song):
    # Python code in this thread runs while a worker is inside analyze().
    # With a long switch interval a call that kept the GIL would run from
    # start to end before this thread ran again, leaving the loop no turn.
    pcm, rate = song
    # Twenty seconds: a call long enough that this thread is scheduled while
    # the worker is inside it, however busy the machine.
    pcm = np.tile(pcm, (10, 1))
    done = threading.Event()

    def work():
        korimbal.analyze(pcm, rate)
        done.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.5)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        turns = 0
        while not done.is_set():
            turns += 1
            time.sleep(0)  # lets the worker take the GIL back when its call ends
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert turns > 0


@pytest.mark.parametrize("pcm, kwargs, message", [
    (np.zeros(100, np.complex64), {}, "dtype int16, uint8 or float"),
    (np.zeros((100, 3), np.int16), {}, r"shape \(frames,\) or \(frames, 2\)"),
    (np.zeros((2, 2, 2), np.int16), {}, "1 to 2 dimensions"),
    (np.zeros(100, np.int16), {"planes": ("mix", "centre")}, "unknown plane 'centre'"),
    (np.zeros(100, np.int16), {"planes": ()}, "at least one"),
    (np.zeros(100, np.int16), {"window": "hann"}, "window must be"),
    (np.zeros(100, np.int16), {"a4": float("nan")}, "a4 must be a positive finite"),
    (np.zeros(100, np.int16), {"notes": 0}, "notes must lie in"),
    (np.zeros(100, np.int16), {"lowest_note": -1}, "lowest_note must lie in 0 .. 127"),
    (np.zeros(100, np.int16), {"fps": 0}, "fps must lie in"),
    (np.zeros(100, np.int16), {"frames": -1}, "frames must lie in"),
    ([1, 2, 3], {}, "dtype int16, uint8 or float"),
])
def test_analyze_rejects_bad_input(pcm, kwargs, message):
    with pytest.raises(ValueError, match=message):
        korimbal.analyze(pcm, 8000, **kwargs)
    with pytest.raises(ValueError, match="sample_rate"):
        korimbal.analyze(np.zeros(10, np.int16), 0)


def test_smooth_and_sharpen_equal_library(lib, song):
    pcm, rate = song
    spectrum = korimbal.analyze(pcm[: rate // 2], rate, planes=("mix",))
    smoothed = spectrum.copy()
    korimbal.smooth(smoothed, 3, 20)
    expected = spectrum.copy()
    frames, planes, bins = spectrum.shape
    params = SmoothParams(frames, planes * bins, 3, 20)
    assert lib.SmoothSndSpc(ptr(expected), C.byref(params)) == 0
    np.testing.assert_array_equal(smoothed, expected)

    # Sharpening a five-plane spectrum treats every plane of every frame as a
    # row of its own.
    sharpened = spectrum.copy()
    korimbal.sharpen(sharpened, 3, first_frame=2)
    expected = spectrum.copy()
    params = SharpParams(bins, 2 * planes, (frames - 2) * planes, 3)
    assert lib.SharpSndSpc(ptr(expected), C.byref(params)) == 0
    np.testing.assert_array_equal(sharpened, expected)
    one_plane = np.ascontiguousarray(spectrum[:, 3])
    korimbal.sharpen(one_plane, 3, first_frame=2)
    np.testing.assert_array_equal(one_plane, sharpened[:, 3])


def test_in_place_filters_reject_what_they_cannot_change():
    spectrum = np.zeros((10, 5, 12), np.uint16)
    with pytest.raises(ValueError, match="C-contiguous"):
        korimbal.smooth(spectrum[:, 0])
    spectrum.flags.writeable = False
    with pytest.raises(ValueError, match="writeable"):
        korimbal.smooth(spectrum)
    with pytest.raises(ValueError, match="dtype uint16"):
        korimbal.sharpen(np.zeros((10, 12), np.int32), 1)
    with pytest.raises(ValueError, match="frame_count"):
        korimbal.smooth(np.zeros((10, 12), np.uint16), 5, 6)
    with pytest.raises(ValueError, match="bins_per_semitone"):
        korimbal.sharpen(np.zeros((10, 12), np.uint16), 0)


def test_chords_equal_library(lib, song):
    pcm, rate = song
    spectrum = korimbal.analyze(pcm, rate, planes=("left",), lowest_note=36, semitones=60)
    weights = np.linspace(0.5, 1.5, 10)
    profile = korimbal.chord_profile(spectrum, 10, 90, plane="left", lowest_note=36,
                                     octave_weights=weights, decay=True)
    params = ChordParams(semitoneCount=60, frameStride=5 * 180, lowestNote=36,
                         spectrumBase=spectrum.ctypes.data, binsPerSemitone=3, keyTonic=9,
                         diatonicBonusPercent=15)
    expected = np.zeros(12, np.int32)
    work = np.zeros(1024 + 60)
    assert lib.AnlChord1(I32(2 * 3 * 180), C.byref(params), ptr(expected), ptr(work),
                         ptr(weights), 10, 90, 1) == 0
    np.testing.assert_array_equal(profile, expected)
    assert profile.argmax() == (69 - 36) % 12  # A4 leads the left channel's first second

    templates = np.zeros((2, 12))
    templates[0, [9, 1, 4]] = 1.0  # A major
    templates[1, [0, 4, 7]] = 1.0  # C major
    scores = korimbal.chord_scores(profile, templates, key_tonic=9, diatonic_bonus_percent=15)
    expected = np.zeros(2, np.int32)
    assert lib.AnlChord2(C.byref(params), ptr(profile), ptr(templates), ptr(expected), 2) == 0
    np.testing.assert_array_equal(scores, expected)

    with pytest.raises(ValueError, match="no whole number of semitones"):
        korimbal.chord_profile(spectrum, 0, 1, bins_per_semitone=7)
    with pytest.raises(ValueError, match="end_frame"):
        korimbal.chord_profile(spectrum, 0, 500, lowest_note=36)
    with pytest.raises(ValueError, match="octave_weights"):
        korimbal.chord_profile(spectrum, 0, 1, lowest_note=36, octave_weights=np.ones(3))
    with pytest.raises(ValueError, match=r"shape \(count, 12\)"):
        korimbal.chord_scores(profile, np.zeros((2, 11)))





def test_float_pcm_is_read_as_its_sixteen_bit_conversion():
    # Floats with 1.0 as full scale, (n,) or (channels, n), become
    # floor(x * 32768) limited to 16 bits, NaN 0, frames first.
    rate = 22050
    t = np.arange(rate // 4) / rate
    left = (0.4 * np.sin(2 * np.pi * 440 * t)).astype(np.float32)
    right = (0.7 * np.sin(2 * np.pi * 660 * t)).astype(np.float32)
    right[:3] = [np.nan, 1.5, -2.0]

    def sixteen(x):
        v = np.floor(np.nan_to_num(x.astype(np.float64), nan=0.0) * 32768)
        return v.clip(-32768, 32767).astype(np.int16)

    stereo = np.stack([left, right])
    pcm = np.stack([sixteen(left), sixteen(right)], axis=1)
    assert list(pcm[:3, 1]) == [0, 32767, -32768]
    calls = [
        lambda s: korimbal.analyze(s, rate, semitones=12, lowest_note=60),
        lambda s: korimbal.stretch(s, rate, 0.1, 0.2),
        lambda s: korimbal.pitch_shift(s, 3000),
        lambda s: korimbal.peaks(s),
    ]
    for call in calls:
        np.testing.assert_array_equal(call(stereo), call(pcm))
        np.testing.assert_array_equal(call(left), call(sixteen(left)))
    with pytest.raises(ValueError, match="in place"):
        korimbal.apply_window(left.copy(), "hann")
    with pytest.raises(ValueError, match="channels"):
        korimbal.analyze(np.zeros((3, 100), np.float32), rate)
