"""The note chain, tempo and the sort against the C exports."""

import ctypes as C

import numpy as np
import pytest

import korimbal
from conftest import I32, KeyTempoResult, NoteEvent, NoteParams, NoteSegment, TempoSegment, ptr

LOWEST, SEMITONES, BINS = 36, 60, 3


@pytest.fixture(scope="module")
def spectrum(song):
    pcm, rate = song
    return korimbal.analyze(pcm, rate, lowest_note=LOWEST, semitones=SEMITONES,
                            planes=("left", "right", "mix"))


def c_notes(lib, spectrum, plane, tempo_map, max_polyphony, sensitivity=100):
    """DelDrum, VdToNote, CreateNoteTable, LimitNote, CreateNoteData and
    SortNote called one after the other, as a host chains them."""
    frames, _, n = spectrum.shape
    params = NoteParams(frameCount=frames, semitoneCount=SEMITONES, frameStride=5 * n,
                        spectrumBase=spectrum.ctypes.data, binsPerSemitone=BINS,
                        framesPerSecond=100, lowestNote=LOWEST, gridDivision=16,
                        sensitivity=sensitivity, scanLowNote=LOWEST, scanNoteCount=SEMITONES,
                        maxPolyphony=max_polyphony)
    activity = np.zeros((frames, SEMITONES), np.uint16)
    work = np.zeros(SEMITONES, np.int32)
    lib.DelDrum(I32(2 * plane * n), ptr(activity), C.byref(params), ptr(work))
    segments = (NoteSegment * 65536)()
    found = lib.VdToNote(ptr(activity), C.byref(params), segments)
    steps = 200
    table = np.zeros((steps, SEMITONES), np.int32)
    pieces = (TempoSegment * len(tempo_map))(*[TempoSegment(t, ms, 0, 0, s)
                                                for t, ms, s in tempo_map])
    lib.CreateNoteTable(ptr(table), segments, C.byref(params), found, pieces, len(tempo_map))
    limit_work = np.zeros(3072, np.int32)
    lib.LimitNote(ptr(table), C.byref(params), ptr(limit_work), steps)
    events = (NoteEvent * (steps * SEMITONES))()
    count = lib.CreateNoteData(ptr(table), events, C.byref(params), steps)
    lib.SortNote(events, count)
    segments = [(s.startFrame, s.endFrame, s.column, s.level) for s in segments[:found]]
    notes = [(e.start, e.extent, (e.noteWord >> 8) & 255, (e.noteWord >> 16) & 255)
             for e in events[:count]]
    return segments, notes


@pytest.mark.parametrize("plane, tempo_map, max_polyphony", [
    ("mix", None, 8),
    ("left", [(0.0, 0.0, 1.92), (1920.0, 1000.0, 0.96)], 1),
])
def test_notes_equal_library(lib, spectrum, plane, tempo_map, max_polyphony):
    segments = korimbal.note_segments(spectrum, plane=plane, lowest_note=LOWEST)
    notes = korimbal.notes(spectrum, plane=plane, lowest_note=LOWEST,
                           tempo_map=None if tempo_map is None else np.array(tempo_map),
                           max_polyphony=max_polyphony)
    expected_segments, expected_notes = c_notes(
        lib, spectrum, korimbal.PLANES.index(plane), tempo_map or [(0.0, 0.0, 1.92)],
        max_polyphony)
    assert segments.dtype.names == ("start_frame", "end_frame", "column", "level")
    assert notes.dtype.names == ("onset", "offset", "pitch", "velocity")
    assert [tuple(s) for s in segments] == expected_segments
    assert [tuple(n) for n in notes] == expected_notes
    assert len(notes) > 0


def test_notes_of_the_left_channel(spectrum):
    # A4 for the first second, then C5; 120 bpm gives 1920 ticks a second.
    notes = korimbal.notes(spectrum, plane="left", lowest_note=LOWEST, max_polyphony=1)
    pitches = [int(n["pitch"]) for n in notes]
    assert 69 in pitches and 72 in pitches
    a4 = notes[notes["pitch"] == 69][0]
    assert a4["onset"] <= 480 and 1440 <= a4["offset"] <= 2400  # within a quarter second


@pytest.mark.parametrize("kwargs, message", [
    ({"plane": "top"}, "unknown plane"),
    ({"bins_per_semitone": 7}, "no whole number of semitones"),
    ({"sensitivity": 0}, "sensitivity"),
    ({"grid_division": 0}, "grid_division"),
    ({"bpm": 0.0}, "bpm"),
    ({"tempo_map": np.zeros((1, 2))}, "tempo_map must have shape"),
    ({"tempo_map": np.array([[0, 100, 1.0], [0, 50, 1.0]])}, "ascending"),
    ({"fixed_velocity": 300}, "fixed_velocity"),
    ({"lowest_note": 100}, "within MIDI notes"),
])
def test_notes_reject_bad_settings(spectrum, kwargs, message):
    settings = {"lowest_note": LOWEST, **kwargs}
    with pytest.raises(ValueError, match=message):
        korimbal.notes(spectrum, **settings)


def test_tempo_equals_library(lib, spectrum):
    tempo, downbeat, curve = korimbal.tempo(spectrum)
    frames, _, n = spectrum.shape
    values = np.ascontiguousarray(spectrum)
    flux = np.zeros(frames, np.int32)
    onset = np.zeros(frames, np.int32)
    assert lib.wfd2dvol_awd(ptr(values), ptr(flux), ptr(onset), frames, 5 * n, 20) == 0
    expected_curve = np.zeros(180)
    best = C.c_double()
    first = I32()
    assert lib.dfttempo_awd(ptr(expected_curve), ptr(onset), frames, 100, 0, C.byref(best),
                            C.byref(first)) == 0
    assert (tempo, downbeat) == (best.value, first.value)
    np.testing.assert_array_equal(curve, expected_curve)
    got_flux, got_onset = korimbal.onset_curve(spectrum)
    np.testing.assert_array_equal(got_flux, flux)
    np.testing.assert_array_equal(got_onset, onset)
    # One plane is read as its own contiguous frames.
    plane_flux, _ = korimbal.onset_curve(spectrum, plane="right")
    np.testing.assert_array_equal(plane_flux, korimbal.onset_curve(spectrum[:, 4].copy())[0])

    fine = korimbal.tempo_from_onsets(onset, 100, hint=120)
    assert fine[2].shape == (101,)

    presses = np.array([0, 500, 1000, 1500, 2000], np.int32)
    got = korimbal.key_tempo(presses, curve, 4)
    key_curve = np.zeros(180)
    result = KeyTempoResult()
    assert lib.MeasKeyTempo(ptr(key_curve), ptr(curve), ptr(presses), 5, 4, C.byref(result)) == 0
    assert got[:3] == (result.tempo, result.barOffsetMs, result.keyTempo)
    assert got[2] == 120
    np.testing.assert_array_equal(got[3], key_curve)
    late = presses + 30
    assert korimbal.key_time(late, 4, 120.0) == lib.MeasKeyTime(ptr(late), 5, 4, 120.0)

    with pytest.raises(ValueError, match="no tempo measurement"):
        korimbal.key_tempo(presses[:1], curve)
    with pytest.raises(ValueError, match=r"audio_curve must have shape \(180,\)"):
        korimbal.key_tempo(presses, curve[:100])
    with pytest.raises(ValueError, match="at least one frame"):
        korimbal.tempo(np.zeros((0, 5, 3), np.uint16))
    with pytest.raises(ValueError, match="tempo must be"):
        korimbal.key_time(presses, 4, 0.0)


def test_sort_reports_where_keys_came_from():
    keys = np.array([5, -3, 9, 5, 0, -3], np.int32)
    ordered, origin = korimbal.sort(keys)
    np.testing.assert_array_equal(ordered, np.sort(keys))
    np.testing.assert_array_equal(keys[origin], ordered)
    with pytest.raises(ValueError, match="dtype int32"):
        korimbal.sort(keys.astype(np.int64))
