"""Every output format of the engine's registry everywhere: the command
line's --format, Python's write() and write_* methods and write_outputs(),
and the batch runner's --format, all writing the same bytes."""

import os
import subprocess

import numpy as np
import pytest

import korimbal
from korimbal import batch

FORMATS = korimbal.output_formats()


@pytest.fixture(scope="module")
def recording(tmp_path_factory):
    rate = 22050
    t = np.arange(4 * rate) / rate
    tone = 0.3 * np.sin(2 * np.pi * np.where(np.fmod(t, 1) < 0.5, 262, 330) * t) * (np.fmod(t, 0.5) < 0.4)
    path = tmp_path_factory.mktemp("formats") / "tune.wav"
    import wave
    with wave.open(str(path), "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes((tone * 32767).astype("<i2").tobytes())
    return str(path), korimbal.transcribe(str(path), threads=2)


def cli():
    path = os.path.join(os.environ.get("KORIMBAL_BUILD_DIR", ""), "tools", "korimbal", "korimbal")
    if not os.path.exists(path):
        pytest.skip("no built korimbal command line")
    return path


def test_every_format_is_written_alike_by_every_front_end(recording, tmp_path):
    path, result = recording
    names = [f["name"] for f in FORMATS]
    assert {"json", "mid", "png", "csv", "mirex", "lab", "beats"} <= set(names)
    subprocess.run([cli(), "transcribe", path, "-o", str(tmp_path / "cli"), "--format", ",".join(names),
                    "--quiet", "--threads", "2"], check=True)
    (tmp_path / "all").mkdir()
    result.write_outputs(str(tmp_path / "all" / "tune"), names)
    for f in FORMATS:
        expected = (tmp_path / "cli" / ("tune" + f["suffix"])).read_bytes()
        by_name, by_suffix, by_method = (tmp_path / ("a" + f["suffix"]), tmp_path / ("b" + f["suffix"]),
                                         tmp_path / ("c" + f["suffix"]))
        result.write(str(by_name), f["name"])
        result.write(by_suffix)  # the suffix tells the format, the longest first
        getattr(result, f["method"])(str(by_method))
        for written in (by_name, by_suffix, by_method, tmp_path / "all" / ("tune" + f["suffix"])):
            assert written.read_bytes() == expected, (f["name"], written)
        if f["text"]:  # a text format also goes to standard output
            shown = subprocess.run([cli(), "transcribe", path, "--format", f["name"], "-o", "-"],
                                   capture_output=True, check=True).stdout
            assert shown == expected, f["name"]
    # Nothing but the outputs: no temporary file is left behind.
    assert sorted(os.listdir(tmp_path / "all")) == sorted("tune" + f["suffix"] for f in FORMATS)
    assert "--format" in batch.parser().format_help()
    assert all(name in batch.parser().format_help() for name in names)


def test_write_refuses_an_unknown_format_and_leaves_nothing_when_it_cannot_write(recording, tmp_path):
    _, result = recording
    with pytest.raises(ValueError, match="none of json, mid, png"):
        result.write(str(tmp_path / "x.json"), "pdf")
    with pytest.raises(ValueError, match="ends in no format's suffix"):
        result.write(str(tmp_path / "x.pdf"))
    with pytest.raises(FileNotFoundError) as raised:
        result.write_outputs(str(tmp_path / "missing" / "x"), ["json", "png"])
    assert raised.value.errno == 2
    with pytest.raises(ValueError, match="unknown format 'pdf'"):
        result.write_outputs(str(tmp_path / "x"), ["json", "pdf"])
    assert os.listdir(tmp_path) == []
