"""Spectral transforms, effects, synthesis and WAV conversion against the C
exports."""

import ctypes as C
import os
import struct
import subprocess
import wave

import numpy as np
import pytest

import korimbal
from conftest import EQ_BAND_DOUBLES, I32, EqSettings, StretchInfo, ptr


def test_fft_and_inverse_equal_library(lib, song):
    pcm, _ = song
    frame = np.ascontiguousarray(pcm[1000:1256])
    korimbal.apply_window(frame, "hamming")
    expected_frame = np.ascontiguousarray(pcm[1000:1256])
    assert lib.WndFunc(ptr(expected_frame), 256, 16, 2, 1) == 0
    np.testing.assert_array_equal(frame, expected_frame)

    magnitudes, phases = korimbal.fft(frame)
    assert magnitudes.shape == phases.shape == (2, 129)
    m = np.zeros((2, 129))
    p = np.zeros((2, 129))
    assert lib.FFTWave(ptr(frame), ptr(m), ptr(p), 256, 2) == 0
    np.testing.assert_array_equal(magnitudes, m)
    np.testing.assert_array_equal(phases, p)

    back = korimbal.ifft(magnitudes, phases)
    assert back.shape == (256, 2) and back.dtype == np.int16
    expected = np.zeros((256, 2), np.int16)
    assert lib.InvFFTWave(ptr(expected), ptr(m), ptr(p), 256, 2) == 0
    np.testing.assert_array_equal(back, expected)
    assert np.abs(back.astype(int) - frame).max() <= 1

    mono = korimbal.fft(np.ascontiguousarray(frame[:, 0]))[0]
    np.testing.assert_array_equal(mono, m[0])

    with pytest.raises(ValueError, match="power of two"):
        korimbal.fft(np.zeros(100, np.int16))
    with pytest.raises(ValueError, match="dtype int16"):
        korimbal.fft(np.zeros(128, np.float64))
    with pytest.raises(ValueError, match="phases must have shape"):
        korimbal.ifft(m, p[:, :10])
    with pytest.raises(ValueError, match="window must be"):
        korimbal.apply_window(frame, "blackman")


def test_separation_masks_equal_library(lib):
    grid = np.zeros((4, 128), np.uint16)
    grid[2, 69] = 0b01
    grid[2, 76] = 0b10
    weights, coverage = korimbal.separation_weights(grid, 2, 8000, 512)
    w = np.zeros((16, 257))
    c = np.zeros(257)
    assert lib.SetSsWeight(ptr(grid), ptr(w), ptr(c), 2, 8000, 512) == 0
    np.testing.assert_array_equal(weights, w)
    np.testing.assert_array_equal(coverage, c)
    rows = np.random.default_rng(1).random((3, 257))
    expected = rows.copy()
    korimbal.spectral_filter(rows, weights, 1)
    assert lib.SpcFilter(ptr(expected), ptr(w), 512, 3, 1) == 0
    np.testing.assert_array_equal(rows, expected)
    with pytest.raises(ValueError, match="track"):
        korimbal.spectral_filter(rows, weights, 16)
    with pytest.raises(ValueError, match="step"):
        korimbal.separation_weights(grid, 4, 8000, 512)


def c_stretch(lib, pcm, rate, input_span, output_span, mode):
    """TimeStretch block after block over the signal with silence around it,
    as stretch() feeds it."""
    m = int(output_span * (rate // 2))
    e = int(rate * output_span / 20.0)
    speed = input_span / output_span
    total = int(pcm.shape[0] * output_span / input_span)
    blocks = (total + m - 1) // m
    before = 2 * e + 2
    after = int(np.ceil((m + e) * speed)) + 3 * e + 2
    frames = int(before + blocks * m * speed + after)
    buffer = np.zeros((frames,) + pcm.shape[1:], pcm.dtype)
    buffer[before:before + pcm.shape[0]] = pcm
    output = np.zeros((m + e,) + pcm.shape[1:], pcm.dtype)
    frame_bytes = pcm.itemsize * (pcm.shape[1] if pcm.ndim == 2 else 1)
    info = StretchInfo(sampleRate=rate, bitsPerSample=8 * pcm.itemsize,
                       channels=pcm.shape[1] if pcm.ndim == 2 else 1)
    pieces = []
    for b in range(blocks):
        info.readPos = (before + int(b * m * speed)) * frame_bytes
        lib.TimeStretch(ptr(buffer), ptr(output), C.byref(info), input_span, output_span, mode)
        pieces.append(output[:m].copy())
    return np.concatenate(pieces)[:total]


@pytest.mark.parametrize("input_span, output_span, alignment, crossfade, mode", [
    (0.2, 0.3, "zero_crossing", "equal_power", 1),
    (0.3, 0.2, "search", "linear", 6),
    (0.2, 0.2, "none", "mean", 8),
])
def test_stretch_equals_library(lib, song, input_span, output_span, alignment, crossfade, mode):
    pcm, rate = song
    pcm = pcm[:rate]
    out = korimbal.stretch(pcm, rate, input_span, output_span, alignment=alignment,
                           crossfade=crossfade)
    assert out.shape == (int(rate * output_span / input_span), 2)
    np.testing.assert_array_equal(out, c_stretch(lib, pcm, rate, input_span, output_span, mode))
    if input_span == output_span:
        np.testing.assert_array_equal(out, pcm)
    with pytest.raises(ValueError, match="at least 20"):
        korimbal.stretch(pcm, 100, 0.1, 0.1)
    with pytest.raises(ValueError, match="alignment must be one of"):
        korimbal.stretch(pcm, rate, 0.2, 0.3, alignment="peaks")


@pytest.mark.parametrize("factor", [0.75, 1.5, 2.0])
def test_the_command_line_stretches_as_stretch_does(tmp_path, song, factor):
    """One driver: `korimbal stretch --factor F` is stretch() with blocks of
    a tenth of a second, joins searched, equal-power fades."""
    cli = os.path.join(os.environ.get("KORIMBAL_BUILD_DIR", ""), "tools", "korimbal", "korimbal")
    if not os.path.exists(cli):
        pytest.skip("no built korimbal command line")
    pcm, rate = song
    source, target = str(tmp_path / "in.wav"), str(tmp_path / "out.wav")
    with wave.open(source, "wb") as f:
        f.setnchannels(2)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(pcm.astype("<i2").tobytes())
    subprocess.run([cli, "stretch", source, target, "--factor", str(factor)], check=True,
                   capture_output=True)
    with wave.open(target) as f:
        written = np.frombuffer(f.readframes(f.getnframes()), "<i2").reshape(-1, 2)
    expected = korimbal.stretch(pcm, rate, 0.2 / factor, 0.2, alignment="search",
                                crossfade="equal_power")
    np.testing.assert_array_equal(written, expected)


def test_pitch_shift_equals_library(lib):
    block = np.array([[0, 100], [1000, -1000], [-3, 7]], np.int16)
    out = korimbal.pitch_shift(block, 7)
    padded = np.concatenate([block, block[-1:]])
    expected = np.zeros((7, 2), np.int16)
    assert lib.PitchShift(ptr(padded), ptr(expected), 12, 28, 16, 2) == 0
    np.testing.assert_array_equal(out, expected)
    halved = korimbal.pitch_shift(np.arange(8, dtype=np.int16), 4)
    np.testing.assert_array_equal(halved, [0, 2, 4, 6])
    with pytest.raises(ValueError, match="at most 65535"):
        korimbal.pitch_shift(block, 70000)
    with pytest.raises(ValueError, match="at least one frame"):
        korimbal.pitch_shift(np.zeros(0, np.uint8), 4)


def test_equalizer_equals_library_across_blocks(lib, song):
    pcm, rate = song
    frequencies = np.array([60, 150, 400, 1000, 2400, 6000, 9000, 11025, 12000, 16000], float)
    gains = np.array([3, -6, 0, 6, -3, 2, 1, 4, 5, 6], float)
    eq = korimbal.Equalizer(rate, frequencies, gains, q=1.4)
    # Bands at or above half the rate are switched off.
    np.testing.assert_array_equal(eq.gains_db, np.where(frequencies >= rate / 2, 0, gains))
    block = np.ascontiguousarray(pcm[:4000])
    expected = block.copy()
    eq.apply(block[:1500])
    eq.apply(block[1500:], gain=0.8)

    settings = EqSettings(float(rate), 1.4, (C.c_double * 10)(*frequencies),
                          (C.c_double * 10)(*gains))
    bands = np.zeros(10 * EQ_BAND_DOUBLES)
    scratch = np.zeros(4000)
    assert lib.SetEqPrm(C.byref(settings), ptr(bands)) == 0
    first, second = expected[:1500], expected[1500:]
    lib.Equalize(ptr(bands), ptr(first), ptr(scratch), 1500 * 4, 16, 2, 1.0)
    lib.Equalize(ptr(bands), ptr(second), ptr(scratch), 2500 * 4, 16, 2, 0.8)
    np.testing.assert_array_equal(block, np.concatenate([first, second]))
    with pytest.raises(ValueError, match=r"gains_db must have shape \(10,\)"):
        korimbal.Equalizer(rate, frequencies, gains[:9])


def test_wave_utilities_equal_library(lib):
    stereo = np.array([[1000, -1000], [3, 0], [-32768, 32767]], np.int16)
    for mode, number in [("side", 1), ("mid", 2), ("left_to_right", 3), ("right_to_left", 4)]:
        got = stereo.copy()
        korimbal.matrix(got, mode)
        expected = stereo.copy()
        lib.Matrix(ptr(expected), expected.nbytes, 16, 2, number)
        np.testing.assert_array_equal(got, expected)
    with pytest.raises(ValueError, match="stereo"):
        korimbal.matrix(stereo[:, 0].copy(), "side")

    eight = np.array([[0, 128], [255, 64]], np.uint8)
    assert korimbal.peaks(eight) == (32768, 16384)
    assert korimbal.peaks(stereo, 1, 2) == (32768, 32767)

    target = stereo.copy()
    source = np.full((2, 2), 32000, np.int16)
    korimbal.mix(target, source, target_offset=1, subtract=True)
    expected = stereo.copy()
    lib.AddWaveData(ptr(expected), ptr(source), 2, 1, 0, 16, 2, 1)
    np.testing.assert_array_equal(target, expected)
    with pytest.raises(ValueError, match="count"):
        korimbal.mix(target, source, target_offset=2, count=2)
    with pytest.raises(ValueError, match="dtype and channel layout"):
        korimbal.mix(target, eight)


def test_create_sound_equals_library(lib):
    voices = np.zeros(2, korimbal.VOICE_DTYPE)
    voices["note"] = [69, 76]
    voices["velocity"] = [100, 60]
    voices["start_ms"] = [0, 5]
    expected_voices = voices.copy()
    blocks = [korimbal.create_sound(voices, 441, gain=2, waveform="square", sample_rate=44100)
              for _ in range(3)]
    assert (voices["blocks_played"] == 3).all()
    out = np.zeros(441, np.int16)
    work = np.zeros(882, np.int32)
    for block in blocks:
        lib.CreateSound(ptr(out), ptr(work), ptr(expected_voices), 441, 2, 2, 1, 44100, 440.0)
        np.testing.assert_array_equal(block, out)
    np.testing.assert_array_equal(voices, expected_voices)
    with pytest.raises(ValueError, match="VOICE_DTYPE"):
        korimbal.create_sound(np.zeros((2, 8), np.int32), 441)
    with pytest.raises(ValueError, match="sample_rate"):
        korimbal.create_sound(voices, 441, sample_rate=50)


def wav(path, tag, bits, channels, rate, data):
    block = channels * bits // 8
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ", 16,
                         tag, channels, rate, rate * block, block, bits, b"data", len(data))
    path.write_bytes(header + data)


def test_convert_wav(tmp_path):
    source = tmp_path / "float.wav"
    wav(source, 3, 32, 1, 8000, np.array([0.5, -1.0, 2.0], "<f4").tobytes())
    target = tmp_path / "out.wav"
    korimbal.convert_wav(source, target)
    data = target.read_bytes()
    assert len(data) == 44 + 6
    np.testing.assert_array_equal(np.frombuffer(data[44:], "<i2"), [16383, -32767, 32767])

    wav(source, 1, 16, 1, 8000, b"\0\0")
    with pytest.raises(ValueError, match="not a 24- or 32-bit"):
        korimbal.convert_wav(source, target)
    with pytest.raises(OSError, match="cannot convert"):
        korimbal.convert_wav(tmp_path / "missing.wav", target)
    with pytest.raises(OSError):
        korimbal.convert_wav(source, source)
    # A name that is not UTF-8 is named as Python shows it.
    with pytest.raises(OSError, match=r"cannot convert '.*\\udcff\\udcfe\.wav'"):
        korimbal.convert_wav(bytes(tmp_path) + b"/\xff\xfe.wav", target)


def test_example_script_writes_its_figure(tmp_path):
    pytest.importorskip("matplotlib")
    import os
    import subprocess
    import sys
    import wave

    rate = 8000
    t = np.arange(rate) / rate
    with wave.open(str(tmp_path / "a4.wav"), "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes((8000 * np.sin(2 * np.pi * 440 * t)).astype("<i2").tobytes())
    script = os.path.join(os.path.dirname(__file__), "..", "examples", "spectrum_figure.py")
    figure = tmp_path / "a4.png"
    run = subprocess.run([sys.executable, script, str(tmp_path / "a4.wav"), str(figure)],
                         capture_output=True, text=True, check=False)
    assert run.returncode == 0, run.stderr
    assert "1 notes" in run.stdout
    assert figure.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
