"""transcribe() and load(): the engine behind `korimbal transcribe`, with the
command line's defaults, on paths and arrays."""

import concurrent.futures
import io
import json
import os
import re
import subprocess
import sys
import urllib.parse
import wave

import numpy as np
import pytest

import korimbal

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.fixture(scope="module")
def demo(tmp_path_factory):
    """The demo piece rendered by `korimbal synth` and transcribed by the
    command line: (wav path, the CLI's output stem)."""
    build = os.environ.get("KORIMBAL_BUILD_DIR")
    cli = os.path.join(build or "", "tools", "korimbal", "korimbal")
    if not build or not os.path.exists(cli):
        pytest.skip("no built korimbal command line")
    work = tmp_path_factory.mktemp("demo")
    midi, wav = str(work / "example.mid"), str(work / "example.wav")
    subprocess.run([sys.executable, os.path.join(ROOT, "examples", "make_example_midi.py"), midi],
                   check=True)
    subprocess.run([cli, "synth", midi, wav], check=True, capture_output=True)
    subprocess.run([cli, "transcribe", wav, "-o", str(work / "cli"), "--quiet", "--threads", "3"],
                   check=True)
    return wav, str(work / "cli" / "example")


def test_transcribe_gives_the_command_lines_json_field_for_field(demo):
    wav, stem = demo
    result = korimbal.transcribe(wav)
    with open(stem + ".json") as f:
        cli = json.load(f)
    ours = json.loads(result.to_json())
    assert list(ours) == list(cli)
    for field in cli:
        assert ours[field] == cli[field], field
    # The object's fields are the JSON's, unrounded.
    assert result.tempo == pytest.approx(cli["tempo"], abs=5e-5)
    assert result.key == cli["key"] and result.key_name == cli["keyName"]
    assert result.sample_rate == cli["sampleRate"] and result.channels == cli["channels"]
    np.testing.assert_allclose(result.beats, cli["beats"], atol=5e-5)
    np.testing.assert_allclose(result.tempo_curve, cli["tempoCurve"], atol=5e-7)
    axis = cli["tempoCurveBpm"]
    np.testing.assert_array_equal(result.tempo_curve_bpm,
                                  axis["start"] + axis["step"] * np.arange(len(cli["tempoCurve"])))
    assert result.notes.dtype.names == ("onset", "offset", "pitch", "velocity", "confidence", "cents", "family")
    assert [(round(n["onset"], 4), int(n["pitch"]), round(n["confidence"], 4), n["family"] or None)
            for n in result.notes] == \
        [(n["onset"], n["pitch"], n["confidence"], n["family"]) for n in cli["notes"]]
    assert [label for _, _, label in result.chords] == [c["label"] for c in cli["chords"]]
    assert result.downbeats[0] == pytest.approx(result.downbeat)
    np.testing.assert_allclose(result.downbeats, cli["downbeats"], atol=5e-5)
    assert result.meter == (cli["meter"]["beatsPerBar"], cli["meter"]["beatUnit"])
    assert [round(b, 2) for b, _ in result.tempo_candidates] == \
        [c["bpm"] for c in cli["tempoCandidates"]]
    assert round(result.tempo_confidence, 4) == cli["tempoConfidence"]
    assert result.warnings == cli["warnings"]
    assert result.note_method == cli["noteMethod"] == "model"
    assert result.note_model == cli["noteModel"]
    onsets = korimbal.transcribe(wav, beat_method="onsets")
    assert json.loads(onsets.to_json())["options"]["beatMethod"] == "onsets"
    assert cli["options"]["beatMethod"] == "model" and len(onsets.beats) > 0
    spectral = korimbal.transcribe(wav, note_method="spectral")
    assert spectral.note_method == "spectral" and spectral.note_model is None
    assert len(spectral.notes) > 0 and np.isnan(spectral.notes["confidence"]).all()
    # The demo's 2066 frames, one column each (at least 1000 columns), 10 ms a column.
    overview = result.overview
    assert overview["values"].dtype == np.uint16 and overview["values"].shape == (2066, 84 * 3)
    assert overview["seconds_per_column"] == pytest.approx(0.01)


def test_writers_write_the_command_lines_files(demo, tmp_path):
    wav, stem = demo
    result = korimbal.transcribe(wav, threads=1)
    for suffix, write in ((".mid", result.write_midi), (".png", result.write_png)):
        write(tmp_path / ("out" + suffix))
        with open(tmp_path / ("out" + suffix), "rb") as ours, open(stem + suffix, "rb") as cli:
            assert ours.read() == cli.read(), suffix
    result.write_json(str(tmp_path / "out.json"))
    with open(tmp_path / "out.json") as f:
        assert json.load(f) == json.loads(result.to_json())


def test_arrays_in_every_layout_give_the_files_notes(demo):
    wav, _ = demo
    samples, rate = korimbal.load(wav)
    assert samples.dtype == np.float32 and samples.ndim == 2 and samples.shape[0] == 1
    expected = korimbal.transcribe(wav).notes
    mono = samples[0]
    pcm = np.floor(mono.astype(np.float64) * 32768).clip(-32768, 32767).astype(np.int16)
    layouts = {
        "float (n,)": mono,
        "float64 (1, n)": samples.astype(np.float64),
        "float (2, n), equal channels": np.stack([mono, mono]),
        "int16 (n,)": pcm,
        "int16 (2, n)": np.stack([pcm, pcm]),
        "uint8-free int16 (2, n), a view of (n, 2)": np.stack([pcm, pcm], axis=1).T,
    }
    for name, source in layouts.items():
        got = korimbal.transcribe(source, sr=rate).notes
        np.testing.assert_array_equal(got, expected, err_msg=name)
    # Frames first is refused with its shape and the way to turn it.
    for frames_first in (np.stack([mono, mono], axis=1), np.stack([pcm, pcm], axis=1)):
        with pytest.raises(ValueError, match=r"source has shape \(%d, 2\).*source\.T" % len(pcm)):
            korimbal.transcribe(frames_first, rate)
    with pytest.raises(TypeError, match="sample_rate or sr"):
        korimbal.transcribe(mono, rate, sr=rate)


def test_file_objects_read_as_their_files(demo, tmp_path):
    wav, _ = demo
    from_path = korimbal.transcribe(wav)
    with open(wav, "rb") as f:
        from_file = korimbal.transcribe(f)
    assert from_file.input == wav
    with open(wav, "rb") as f:
        in_memory = korimbal.transcribe(io.BytesIO(f.read()))
    assert in_memory.input == "<file object>"
    with open(wav, "rb") as f:
        prepared = korimbal.Transcriber(threads=2).transcribe(f)
    for result in (from_file, in_memory, prepared):
        np.testing.assert_array_equal(result.notes, from_path.notes)
        assert result.tempo == from_path.tempo
    with open(wav, "rb") as f:
        samples, rate = korimbal.load(f)
    expected_samples, expected_rate = korimbal.load(wav)
    np.testing.assert_array_equal(samples, expected_samples)
    assert rate == expected_rate
    with open(wav, "r", encoding="latin-1") as f, pytest.raises(TypeError, match="binary mode"):
        korimbal.transcribe(f)
    with pytest.raises(ValueError, match="<file object>"):
        korimbal.transcribe(io.BytesIO(b"RIFF....WAVEjunk"))


def test_every_format_is_the_command_lines_and_write_takes_it_from_the_suffix(demo, tmp_path):
    wav, _ = demo
    result = korimbal.transcribe(wav)
    folder = tmp_path / "cli"
    cli = os.path.join(os.environ["KORIMBAL_BUILD_DIR"], "tools", "korimbal", "korimbal")
    subprocess.run([cli, "transcribe", wav, "-o", str(folder), "--quiet",
                    "--format", "json,mid,png,html,csv,mirex,lab,beats"], check=True)
    for suffix in (".json", ".mid", ".png", ".html", ".csv", ".notes.txt", ".lab", ".beats.txt"):
        ours = tmp_path / ("ours" + suffix)
        result.write(ours)
        assert ours.read_bytes() == (folder / ("example" + suffix)).read_bytes(), suffix
    result.write_csv(tmp_path / "named.csv")
    assert (tmp_path / "named.csv").read_bytes() == (folder / "example.csv").read_bytes()
    with pytest.raises(ValueError, match="ends in no format.s suffix"):
        result.write(tmp_path / "notes.xyz")


def test_plot_draws_the_notes_over_the_spectrum(demo):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    wav, _ = demo
    result = korimbal.transcribe(wav)
    figure, ax = plt.subplots()
    assert result.plot(ax) is ax
    assert len(ax.collections[0].get_paths()) == len(result.notes)
    image = ax.images[0]
    assert image.get_array().shape[::-1] == result.overview["values"].shape
    assert ax.get_xlim() == pytest.approx((0, result.seconds), abs=0.02)
    plt.close(figure)


def test_plot_puts_a_tone_at_its_pitch():
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    rate = 44100
    t = np.arange(3 * rate) / rate
    result = korimbal.transcribe((0.3 * np.sin(2 * np.pi * 440 * t)).astype(np.float32), sr=rate)
    figure, ax = plt.subplots()
    result.plot(ax)
    image = ax.images[0]
    rows = np.asarray(image.get_array()).max(axis=1)
    low, high = image.get_extent()[2:]
    centre = low + (int(np.argmax(rows)) + 0.5) * (high - low) / len(rows)
    assert centre == pytest.approx(69, abs=0.01)  # a4, not a third of a semitone off
    plt.close(figure)


def test_uint8_is_read_around_128():
    rate = 8000
    t = np.arange(rate) / rate
    tone = 100 * np.sin(2 * np.pi * 440 * t) * (t < 0.6)
    unsigned = (128 + tone).astype(np.uint8)
    signed = ((unsigned.astype(np.int16) - 128) * 256).astype(np.int16)
    np.testing.assert_array_equal(korimbal.transcribe(unsigned, rate).notes,
                                  korimbal.transcribe(signed, rate).notes)


def test_refusals_name_what_is_wrong(tmp_path):
    tone = np.sin(np.arange(8000) / 8000 * 2 * np.pi * 440).astype(np.float32)
    cases = [
        (lambda: korimbal.transcribe(tone, 8000, lowest_note=200), ValueError, "lowest_note"),
        (lambda: korimbal.transcribe(tone, 8000, sensitivity=float("nan")), TypeError, "sensitivity"),
        (lambda: korimbal.transcribe(tone, 8000, a4=float("nan")), ValueError, "a4"),
        (lambda: korimbal.transcribe(tone, 8000, speed=2), TypeError, "speed"),
        (lambda: korimbal.transcribe(tone, 8000, min_bpm=300.0, max_bpm=100.0), ValueError, "bpm"),
        (lambda: korimbal.transcribe(tone, 8000, bpm_hint="fast"), TypeError, "bpm_hint"),
        (lambda: korimbal.transcribe(tone, 8000, note_method="neural"), ValueError, "note_method"),
        (lambda: korimbal.transcribe(tone, 8000, beat_method="neural"), ValueError, "beat_method"),
        (lambda: korimbal.transcribe(tone, 8000, note_model=str(tmp_path / "none.knm")), ValueError,
         "none.knm"),
        (lambda: korimbal.transcribe(tone, 8000, bins=4), ValueError, "spectral"),
        (lambda: korimbal.transcribe(tone, 8000, threads=2 ** 70), ValueError, "threads"),
        (lambda: korimbal.transcribe(tone, 8000, polyphony="6"), TypeError, "polyphony"),
        (lambda: korimbal.transcribe(tone, 8000.0), TypeError, "sample_rate"),
        (lambda: korimbal.transcribe(tone), ValueError, "sample_rate"),
        (lambda: korimbal.transcribe(tone, 500), ValueError, "sample_rate"),
        (lambda: korimbal.transcribe(np.zeros(8000, np.int16), 8000), ValueError, "silent"),
        (lambda: korimbal.transcribe(np.zeros((3, 3, 3), np.int16), 8000), ValueError, "source"),
        (lambda: korimbal.transcribe(np.zeros(10, np.complex64), 8000), ValueError, "dtype"),
        (lambda: korimbal.transcribe(str(tmp_path / "missing.wav")), FileNotFoundError, "missing"),
        (lambda: korimbal.load(str(tmp_path / "missing.wav")), FileNotFoundError, "missing"),
    ]
    for call, error, word in cases:
        with pytest.raises(error, match=word):
            call()
    text = tmp_path / "text.wav"
    text.write_bytes(b"RIFF....WAVEjunk")
    with pytest.raises(ValueError, match="text.wav"):
        korimbal.transcribe(text)


def test_a_transcriber_serves_many_recordings_as_transcribe_serves_one(tmp_path):
    rate = 8000
    t = np.arange(3 * rate) / rate
    sources = [(8000 * np.sin(2 * np.pi * f * t) * (np.fmod(t, 0.5) < 0.3)).astype(np.int16)
               for f in (220, 330, 440)]
    transcriber = korimbal.Transcriber(threads=2, onset_threshold=0.4)
    assert transcriber.threads == 2
    assert transcriber.options["onset_threshold"] == 0.4 and transcriber.options["note_model"] is None
    alone = [korimbal.transcribe(s, rate, threads=2, onset_threshold=0.4).to_json() for s in sources]
    assert [transcriber.transcribe(s, rate).to_json() for s in sources] == alone
    # Python threads share it, and its worker threads.
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        assert list(pool.map(lambda s: transcriber.transcribe(s, rate).to_json(), sources)) == alone
    for options, error, words in [({"min_bpm": 300.0, "max_bpm": 100.0}, ValueError,
                                   "max_bpm: 100 is not above min_bpm 300"),
                                  ({"tempo": 1}, TypeError, "'tempo'"),
                                  ({"note_model": str(tmp_path / "none.knm")}, ValueError, "none.knm")]:
        with pytest.raises(error, match=re.escape(words)):
            korimbal.Transcriber(**options)


@pytest.mark.parametrize("writer", ["write_json", "write_midi", "write_png"])
@pytest.mark.parametrize("where, error, code", [
    ("missing/out", FileNotFoundError, 2),   # a folder that does not exist
    ("/dev/full", OSError, 28),              # a full disk: "No space left on device"
])
def test_a_writer_that_cannot_write_raises_oserror_with_the_reason(tmp_path, writer, where,
                                                                   error, code):
    # The picture's writer runs without the GIL: its error must be raised
    # with it held, never crash the interpreter.
    tone = (8000 * np.sin(np.arange(8000) / 5)).astype(np.int16)
    result = korimbal.transcribe(tone, 8000, threads=1)
    path = where if where.startswith("/") else str(tmp_path / where)
    with pytest.raises(error) as raised:
        getattr(result, writer)(path)
    assert raised.value.errno == code
    assert raised.value.filename == path
    assert os.strerror(code) in str(raised.value)


def test_the_beat_models_research_entries_follow_the_engines_path(demo):
    # Training and evaluation read the beat model's input, activation and
    # grid through these; they must be what transcribe() computes.
    from korimbal import _core

    wav, _ = demo
    result = korimbal.transcribe(wav, threads=2)
    plane = korimbal.analysis_plane(wav, threads=2)
    x = _core._beat_model_input(plane)
    assert x.shape == (plane.shape[0], 27) and x.dtype == np.float32
    activation = _core._beat_activation(x, threads=3)
    rows = (len(x) + activation["stride"] - 1) // activation["stride"]
    assert activation["tempo"].shape[0] == activation["compound"].shape[0] == rows
    np.testing.assert_allclose(activation["tempo"].sum(axis=1), 1, atol=1e-5)
    grid = _core._beat_grid(activation)
    np.testing.assert_allclose(grid["beats"], result.beats, atol=1e-9)
    np.testing.assert_allclose(grid["downbeats"], result.downbeats, atol=1e-9)
    assert grid["tempo"] == pytest.approx(result.tempo)
    assert (grid["beatsPerBar"], grid["beatUnit"]) == result.meter
    with pytest.raises(ValueError, match="27 features"):
        _core._beat_activation(x[:, :24])
    with pytest.raises(ValueError, match="no constant 'tempo_prior'"):
        _core._beat_grid(activation, decoder={"tempo_prior": 1.0})
    with pytest.raises(ValueError, match="no KBM signature"):
        _core._beat_activation(x, os.devnull)


def test_names_that_are_not_utf8_are_kept(tmp_path):
    """A Latin-1 file name, given as str (os.fsdecode's surrogate escapes)
    or as bytes: the result and the messages name it, the JSON holds it as
    U+FFFD with its bytes percent-encoded."""
    folder = os.fsencode(tmp_path)
    name = folder + b"/caf\xe9.wav"
    rate = 8000
    tone = (8000 * np.sin(np.arange(rate) / 5)).astype("<i2")
    with open(name, "wb") as raw, wave.open(raw, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(tone.tobytes())
    weights = folder + b"/w\xe9ights.knm"
    with open(os.path.join(ROOT, "transcription", "data", "note_model.knm"), "rb") as f, \
            open(weights, "wb") as copy:
        copy.write(f.read())
    for source in (name, os.fsdecode(name)):
        result = korimbal.transcribe(source, threads=1, note_model=os.fsdecode(weights))
        assert result.input == os.fsdecode(name)
        assert result.note_model["weights"] == os.fsdecode(weights)
        record = json.loads(result.to_json())
        assert record["input"] == os.fsdecode(folder) + "/caf\ufffd.wav"
        assert urllib.parse.unquote_to_bytes(record["inputBytes"]) == name
        assert "caf\\xe9.wav" in repr(result)
    broken = folder + b"/br\xfbken.wav"
    with open(broken, "wb") as f:
        f.write(b"RIFF....WAVEjunk")
    with pytest.raises(ValueError, match=r"br\\xfbken.wav: cannot read audio"):
        korimbal.transcribe(os.fsdecode(broken))
    with pytest.raises(FileNotFoundError) as missing:
        korimbal.transcribe(folder + b"/m\xe9ssing.wav")
    assert missing.value.filename == os.fsdecode(folder + b"/m\xe9ssing.wav")
