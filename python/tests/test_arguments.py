"""Arguments a caller can get wrong: misaligned and broadcast arrays, integers
of the wrong type or beyond 64 bits. Each gets a TypeError, ValueError or
MemoryError that names it, and nothing else reaches the library."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import korimbal

SANITIZED = os.environ.get("KORIMBAL_SANITIZED") == "1"


def misaligned(array):
    """The same values one byte off their dtype's alignment."""
    raw = np.zeros(array.nbytes + 1, np.uint8)[1:]
    view = raw.view(array.dtype).reshape(array.shape)
    view[...] = array
    assert view.ctypes.data % 2 == 1
    return view


def test_misaligned_inputs_are_read_as_copies(song):
    pcm, rate = song
    pcm = pcm[:4096]
    np.testing.assert_array_equal(korimbal.analyze(misaligned(pcm), rate),
                                  korimbal.analyze(pcm, rate))
    profile = np.arange(12, dtype=np.int32)
    templates = np.eye(12)
    np.testing.assert_array_equal(korimbal.chord_scores(misaligned(profile), misaligned(templates)),
                                  korimbal.chord_scores(profile, templates))
    frame = pcm[:256, 0].copy()
    np.testing.assert_array_equal(korimbal.fft(misaligned(frame))[0], korimbal.fft(frame)[0])
    # Floats (1.0 full scale), as numpy.memmap maps them at an odd offset:
    # read as copies too, never as misaligned doubles in place.
    for dtype in (np.float64, np.float32):
        floats = (pcm[:, 0] / 32768.0).astype(dtype)
        odd = misaligned(floats)
        assert korimbal.peaks(odd) == korimbal.peaks(floats)
        np.testing.assert_array_equal(korimbal.pitch_shift(odd, 800), korimbal.pitch_shift(floats, 800))
        np.testing.assert_array_equal(korimbal.stretch(odd, rate, 1.0, 2.0),
                                      korimbal.stretch(floats, rate, 1.0, 2.0))
        np.testing.assert_array_equal(korimbal.transcribe(odd, rate, threads=1).notes,
                                      korimbal.transcribe(floats, rate, threads=1).notes)
    odd16 = misaligned(pcm[:, 0].copy())
    np.testing.assert_array_equal(korimbal.transcribe(odd16, rate, threads=1).notes,
                                  korimbal.transcribe(pcm[:, 0].copy(), rate, threads=1).notes)


def test_misaligned_arrays_are_not_changed_in_place():
    spectrum = misaligned(np.zeros((4, 5, 12), np.uint16))
    with pytest.raises(ValueError, match="spectrum must be aligned"):
        korimbal.smooth(spectrum)
    with pytest.raises(ValueError, match="samples must be aligned"):
        korimbal.apply_window(misaligned(np.zeros(64, np.int16)))
    voices = misaligned(np.zeros(2, korimbal.VOICE_DTYPE))
    with pytest.raises(ValueError, match="voices must be aligned"):
        korimbal.create_sound(voices, 64)


SPECTRUM = np.zeros((10, 5, 36), np.uint16)
PCM = np.zeros(800, np.int16)


@pytest.mark.parametrize("call, error, message", [
    # The binding formed frames - first_frame before checking first_frame.
    (lambda: korimbal.smooth(SPECTRUM.copy(), first_frame=-2**63), ValueError, "first_frame"),
    (lambda: korimbal.sharpen(SPECTRUM.copy(), 3, first_frame=-2**63), ValueError, "first_frame"),
    (lambda: korimbal.smooth(SPECTRUM.copy(), first_frame=2**63), ValueError, "first_frame"),
    (lambda: korimbal.sharpen(SPECTRUM.copy(), 3, first_frame=-2**100), ValueError, "first_frame"),
    (lambda: korimbal.smooth(SPECTRUM.copy(), first_frame=1.0), TypeError, "first_frame"),
    (lambda: korimbal.smooth(SPECTRUM.copy(), frame_count=2**70), ValueError, "frame_count"),
    (lambda: korimbal.smooth(SPECTRUM.copy(), frame_count=1.5), TypeError, "frame_count"),
    (lambda: korimbal.sharpen(SPECTRUM.copy(), 3, frame_count="2"), TypeError, "frame_count"),
    (lambda: korimbal.analyze(PCM, 8000, frames=2.5), TypeError, "frames"),
    (lambda: korimbal.analyze(PCM, 8000, frames=2**64), ValueError, "frames"),
    (lambda: korimbal.peaks(PCM, block_length="a"), TypeError, "block_length"),
    (lambda: korimbal.mix(PCM.copy(), PCM, count=1.5), TypeError, "count"),
    (lambda: korimbal.notes(SPECTRUM, plane=3), TypeError, "plane"),
    (lambda: korimbal.notes(SPECTRUM, plane="mix", fixed_velocity=2**64), ValueError,
     "fixed_velocity"),
    (lambda: korimbal.note_segments(SPECTRUM, plane="mix", scan_low_note=-2**80), ValueError,
     "scan_low_note"),
    (lambda: korimbal.note_segments(SPECTRUM, plane="mix", scan_note_count=3.0), TypeError,
     "scan_note_count"),
])
def test_integer_arguments_of_the_wrong_type_or_size(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_numpy_integers_are_integers():
    spectrum = SPECTRUM.copy()
    korimbal.smooth(spectrum, first_frame=np.int64(2), frame_count=np.uint8(3))
    assert korimbal.peaks(PCM, block_length=np.int32(400), block=1) == (0, 0)


def run_with_little_memory(code):
    """Runs `code` in an interpreter limited to 2 GiB of address space, so
    that a copy of gigabytes fails at once instead of filling the machine."""
    if SANITIZED:
        pytest.skip("sanitizer builds reserve terabytes of address space")
    prelude = textwrap.dedent("""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        import numpy as np, korimbal
        """)
    run = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return run.stdout.split()


def test_views_are_checked_before_they_are_copied():
    # Each view stands for 8 to 32 GB once copied, and each has a wrong shape.
    assert run_with_little_memory("""
        views = [
            lambda: korimbal.chord_scores(np.zeros(12, np.int32),
                                          np.broadcast_to(np.float32(0), (2**28, 13))),
            lambda: korimbal.notes(np.broadcast_to(np.uint16(0), (2**24, 4, 256)), plane="mix"),
            lambda: korimbal.analyze(np.broadcast_to(np.int16(0), (2**30, 3)), 8000),
            lambda: korimbal.ifft(np.broadcast_to(0.0, (4, 2**29 + 1)), np.zeros((4, 3))),
        ]
        for view in views:
            try:
                view()
            except ValueError as e:
                print("shape" in str(e))
        """) == ["True"] * 4


def test_a_copy_without_memory_raises_memory_error():
    # Both arguments are right; the float64 copy of the templates needs 25 GB.
    assert run_with_little_memory("""
        try:
            korimbal.chord_scores(np.zeros(12, np.int32),
                                  np.broadcast_to(np.float32(0), (2**28, 12)))
        except MemoryError:
            print("MemoryError")
        """) == ["MemoryError"]
