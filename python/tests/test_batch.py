"""korimbal.batch: a catalogue transcribed on a real Dask cluster, the
manifest that makes a second run resume, and the inputs it gathers."""

import csv
import io
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import wave

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                "tests", "support"))
from unprivileged import without_folder_permission_override  # noqa: E402
import pytest

import korimbal

distributed = pytest.importorskip(
    "distributed", reason="korimbal.batch needs Dask's distributed (Debian python3-distributed)")
from korimbal import batch  # noqa: E402

# Dask 2022.12 on Debian's tornado.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")


def write_wav(path, seconds, rate, pitches):
    """A tone of each pitch in turn, 0.1 s of silence between them."""
    t = np.arange(int(seconds * rate)) / rate
    step = seconds / len(pitches)
    tone = np.zeros_like(t)
    for i, pitch in enumerate(pitches):
        on = (t >= i * step) & (t < (i + 1) * step - 0.1)
        tone[on] = np.sin(2 * np.pi * 440 * 2 ** ((pitch - 69) / 12) * t[on])
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with wave.open(str(path), "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes((9000 * tone).astype("<i2").tobytes())


@pytest.fixture
def catalogue(tmp_path):
    """A folder tree of short recordings, one of them corrupt, and a file
    that is not audio."""
    root = tmp_path / "in"
    write_wav(root / "a.wav", 1.5, 22050, [60, 64, 67])
    write_wav(root / "crash.wav", 1.0, 22050, [57, 62])
    write_wav(root / "sub" / "b.wav", 2.0, 44100, [48, 55, 52, 60])
    write_wav(root / "sub" / "deep" / "c.wav", 1.2, 16000, [72, 71])
    (root / "sub" / "broken.wav").write_bytes(b"RIFF\x24\x00\x00\x00WAVEfmt \x02\x00garbage")
    (root / "sub" / "notes.txt").write_text("not audio")
    return root


def dies_writing(name, marker):
    """korimbal.transcribe, except that while `marker` exists the worker
    process transcribing `name` exits halfway through writing its picture,
    as a killed worker would. Defined inside, so that Dask ships it to the
    workers by value."""
    def transcribe(path, **options):
        result = korimbal.transcribe(path, **options)
        if os.path.basename(path) != name or not os.path.exists(marker):
            return result

        class HalfWritten:
            def __getattr__(self, attribute):
                return getattr(result, attribute)

            def write_outputs(self, stem, formats, inputs=(), part_suffix=""):
                with open(stem + ".png" + part_suffix, "wb") as f:
                    f.write(b"\x89PNG half")
                os._exit(3)
        return HalfWritten()
    return transcribe


def manifest_rows(path):
    with open(path, newline="") as f:
        return {os.path.relpath(row["input"], os.path.dirname(path)): row
                for row in csv.DictReader(f)}


def files_below(folder):
    return sorted(os.path.relpath(os.path.join(root, name), folder)
                  for root, _, names in os.walk(folder) for name in names)


@pytest.fixture
def cli():
    build = os.environ.get("KORIMBAL_BUILD_DIR")
    program = os.path.join(build or "", "tools", "korimbal", "korimbal")
    if not build or not os.path.exists(program):
        pytest.skip("no built korimbal command line (KORIMBAL_BUILD_DIR)")
    return program


def test_a_cluster_run_records_failures_goes_on_and_a_second_run_redoes_only_those(
        catalogue, tmp_path, cli):
    out, marker = tmp_path / "out", tmp_path / "die"
    marker.touch()
    messages = io.StringIO()
    first = batch.run([catalogue], out, workers=3, retries=1, progress=False, messages=messages,
                      transcriber=dies_writing("crash.wav", str(marker)))

    good = ["a", "sub/b", "sub/deep/c"]
    assert sorted(os.path.relpath(r["input"], catalogue) for r in first.done) == \
        ["a.wav", "sub/b.wav", "sub/deep/c.wav"]
    errors = {os.path.basename(r["input"]): r["error"] for r in first.failed}
    assert sorted(errors) == ["broken.wav", "crash.wav"]
    assert "broken.wav: cannot read audio" in errors["broken.wav"]
    assert errors["crash.wav"].endswith(
        "crash.wav: its worker process died while transcribing it (2 times)")
    assert sorted(messages.getvalue().splitlines()) == sorted("korimbal.batch: " + e
                                                              for e in errors.values())
    # Nothing half-written: neither the dead worker's parts nor outputs of
    # the files that failed.
    assert files_below(out) == sorted(
        ["manifest.csv"] + [stem + suffix for stem in good for suffix in (".json", ".mid", ".png")])

    rows = manifest_rows(out / "manifest.csv")
    assert {name: row["status"] for name, row in rows.items()} == {
        "../in/a.wav": "done", "../in/crash.wav": "failed", "../in/sub/b.wav": "done",
        "../in/sub/broken.wav": "failed", "../in/sub/deep/c.wav": "done"}
    b = rows["../in/sub/b.wav"]
    assert int(b["size"]) == os.path.getsize(catalogue / "sub" / "b.wav")
    assert int(b["mtime_ns"]) == os.stat(catalogue / "sub" / "b.wav").st_mtime_ns
    assert float(b["seconds"]) == pytest.approx(2.0)
    assert int(b["notes"]) > 0 and b["key"] and 60 <= float(b["tempo"]) < 240
    assert b["error"] == "" and float(b["elapsed"]) > 0
    assert rows["../in/crash.wav"]["error"] == errors["crash.wav"]
    stamps = {name: os.stat(out / name).st_mtime_ns for name in files_below(out)
              if name != "manifest.csv"}

    # The second run, as a user types it, once the corrupt file is replaced
    # and the worker no longer dies.
    write_wav(catalogue / "sub" / "broken.wav", 1.0, 22050, [65, 69])
    marker.unlink()
    # And a part that a run killed outright left.
    (out / "sub" / "broken.png.part-batch-0123456789ab").write_bytes(b"\x89PNG half")
    second = subprocess.run(
        [sys.executable, "-m", "korimbal.batch", str(catalogue), "-o", str(out), "--workers", "2"],
        capture_output=True, text=True, timeout=120)
    assert second.returncode == 0, second.stderr
    assert second.stdout.startswith("2 transcribed, 3 done before, 0 failed;")
    assert {name: row["status"] for name, row in manifest_rows(out / "manifest.csv").items()} \
        == dict.fromkeys(rows, "done")
    # The files done before were left alone; no part is left.
    assert {name: os.stat(out / name).st_mtime_ns for name in stamps} == stamps
    assert files_below(out) == sorted(["manifest.csv"] + [
        stem + suffix for stem in good + ["crash", "sub/broken"]
        for suffix in (".json", ".mid", ".png")])

    # Every output is what `korimbal transcribe FILE -o DIR` writes for it.
    for stem in good + ["crash", "sub/broken"]:
        source = str(catalogue / (stem + ".wav"))
        folder = tmp_path / "cli" / os.path.dirname(stem)
        subprocess.run([cli, "transcribe", source, "-o", str(folder), "--quiet"], check=True)
        for suffix in (".mid", ".png", ".json"):
            theirs = (tmp_path / "cli" / (stem + suffix)).read_bytes()
            assert (out / (stem + suffix)).read_bytes() == theirs, stem + suffix


def test_a_worker_prepares_one_transcriber_for_all_its_files():
    first = batch._transcriber({"a4": 442.0}, 2)
    assert batch._transcriber({"a4": 442.0}, 2) is first
    other = batch._transcriber({}, 3)
    assert other is not first and other.threads == 3 and other.options["a4"] == 440.0


def test_a_running_scheduler_gets_absolute_paths(tmp_path, monkeypatch):
    """Workers elsewhere do not share the client's working folder."""
    write_wav(tmp_path / "in" / "a.wav", 1.0, 22050, [60, 67])
    monkeypatch.chdir(tmp_path)
    with distributed.LocalCluster(n_workers=1, processes=False, protocol="tcp://",
                                  host="127.0.0.1", dashboard_address=None) as cluster:
        summary = batch.run(["in"], "out", scheduler=cluster.scheduler_address, progress=False)
    assert [r["input"] for r in summary.done] == [str(tmp_path / "in" / "a.wav")]
    with open(tmp_path / "out" / "a.json") as f:
        assert json.load(f)["input"] == str(tmp_path / "in" / "a.wav")
    assert summary.manifest == str(tmp_path / "out" / "manifest.csv")


def test_inputs_mirror_below_their_common_folder(tmp_path, monkeypatch):
    for name in ("in/a.wav", "in/x/b.FLAC", "in/x/y/c.mp3", "in/x/notes.txt", "other/d.wav",
                 "other/e.aiff"):
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_bytes(b"")
    listing = tmp_path / "list.txt"
    listing.write_text("other/d.wav\n\nother/missing.wav\n")
    monkeypatch.chdir(tmp_path)
    cases = [
        # arguments, list file: (path as given, output name)
        (["in"], None, [("in/a.wav", "a"), ("in/x/b.FLAC", "x/b"), ("in/x/y/c.mp3", "x/y/c")]),
        (["in/x/y/c.mp3"], None, [("in/x/y/c.mp3", "c")]),
        (["in/x", "other"], None, [("in/x/b.FLAC", "in/x/b"), ("in/x/y/c.mp3", "in/x/y/c"),
                                   ("other/d.wav", "other/d"), ("other/e.aiff", "other/e")]),
        # A quoted pattern: matches below its fixed part, audio only, once each.
        (["in/**/*", "in/a.wav"], None, [("in/a.wav", "a"), ("in/x/b.FLAC", "x/b"),
                                         ("in/x/y/c.mp3", "x/y/c")]),
        (["other/*.aiff"], str(listing), [("other/e.aiff", "e"), ("other/d.wav", "d"),
                                          ("other/missing.wav", "missing")]),
    ]
    for arguments, list_file, expected in cases:
        got = [(s.path, s.name) for s in batch.collect(arguments, list_file)]
        assert got == expected, arguments
    for arguments, message in ((["in/nothing.wav"], "in/nothing.wav: no such file or folder"),
                               (["in/*.ogg"], "in/\\*.ogg: no file matches")):
        with pytest.raises(ValueError, match=message):
            batch.collect(arguments)


def test_no_output_replaces_the_manifest_and_the_manifest_no_input(tmp_path):
    """The engine's planner guards the manifest as it guards the command
    line's summary: manifest.wav with --format csv is refused, and a
    manifest named as an input refuses the run."""
    for name in ("manifest.wav", "other.wav"):
        (tmp_path / "in" / name).parent.mkdir(exist_ok=True)
        (tmp_path / "in" / name).write_bytes(b"")
    out = tmp_path / "out"
    sources = batch.collect([str(tmp_path / "in")], None, str(out), ("csv",), str(out / "manifest.csv"))
    assert [(s.name, s.refused) for s in sources] == [
        ("other", ""),
        ("", f"{tmp_path / 'in' / 'manifest.wav'}: its output {out / 'manifest.csv'} would replace the "
             f"run's manifest")]
    with pytest.raises(ValueError, match="the run's manifest would replace the input"):
        batch.collect([str(tmp_path / "in")], None, str(out), ("json",), str(tmp_path / "in" / "other.wav"))


def test_a_recording_without_tempo_or_key_is_done_and_its_record_reads_back(tmp_path):
    """Hiss: no tempo and no key to report is a result, not a failure."""
    path = tmp_path / "hiss.wav"
    with wave.open(str(path), "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(22050)
        f.writeframes(np.random.default_rng(1).integers(-3, 4, 44100).astype("<i2").tobytes())
    outcome = batch.transcribe_job(batch.Job(str(path), str(tmp_path / "out" / "hiss"), {}, threads=1))
    assert outcome["status"] == "done", outcome["error"]
    assert outcome["tempo"] is None and outcome["key"] is None
    book = batch.Manifest(str(tmp_path / "manifest.csv"))
    book.add({"input": str(path), "size": 1, "mtime_ns": 1, "options": "", **outcome})
    book.close()
    book = batch.Manifest(book.path)
    book.load()
    record = book.records[str(path)]
    assert record["status"] == "done" and record["tempo"] is None and record["key"] is None


def test_a_run_skips_only_what_is_done_unchanged_and_in_place(tmp_path):
    """The planning against a manifest; a killed writer's half row is ignored."""
    sources = []
    for name in ("done", "changed", "failed", "gone", "new"):
        (tmp_path / f"{name}.wav").write_bytes(b"RIFF")
        sources.append(batch.Source(str(tmp_path / f"{name}.wav"), name))
    out = tmp_path / "out"
    out.mkdir()
    book = batch.Manifest(str(out / "manifest.csv"))
    for source in sources[:4]:
        stat = os.stat(source.path)
        status = "failed" if source.name == "failed" else "done"
        book.add({"input": source.path, "size": stat.st_size, "mtime_ns": stat.st_mtime_ns,
                  "options": "", "status": status, "error": "", "seconds": 1.0, "tempo": 120.0,
                  "key": "C:maj", "notes": 3, "elapsed": 0.1})
        if source.name != "gone":
            for name in batch.DEFAULT_FORMATS:
                (out / (source.name + batch.FORMATS[name]["suffix"])).write_bytes(b"")
    book.close()
    with open(book.path, "a") as f:
        f.write(f"{sources[4].path},4,")  # a run killed in the middle of a row
    (tmp_path / "changed.wav").write_bytes(b"RIFF, longer now")

    book = batch.Manifest(book.path)
    book.load()
    assert sorted(os.path.basename(key) for key in book.records) == \
        ["changed.wav", "done.wav", "failed.wav", "gone.wav"]
    # The planner refuses a file whose outputs are another's; a listed
    # file that is gone fails when the run looks at it.
    (tmp_path / "done.flac").write_bytes(b"fLaC")
    twin = str(tmp_path / "done.flac")
    lost = str(tmp_path / "lost.wav")
    listing = tmp_path / "list.txt"
    listing.write_text(lost + "\n")
    planned = batch.collect([s.path for s in sources] + [twin], str(listing))
    assert [(s.path, s.name) for s in planned[:5]] == [(s.path, s.name) for s in sources]
    cases = [
        # options, force: names to do, names skipped
        ({}, False, ["changed", "failed", "gone", "new"], ["done"]),
        ({"a4": 442.0}, False, ["done", "changed", "failed", "gone", "new"], []),
        ({}, True, ["done", "changed", "failed", "gone", "new"], []),
    ]
    for options, force, todo_names, skipped_names in cases:
        todo, skipped, failed = batch.plan(planned, str(out), book, options, force)
        assert [job.stem for job, _ in todo] == [str(out / n) for n in todo_names], options
        assert [os.path.basename(r["input"]) for r in skipped] == \
            [n + ".wav" for n in skipped_names]
        assert [r["error"] for r in failed] == [
            f"{lost}: no such file or directory",
            f"{twin}: its outputs would replace those of {sources[0].path}"]


def test_the_command_refuses_bad_arguments_in_one_line(tmp_path, capsys):
    (tmp_path / "in").mkdir()
    cases = [
        (["--lowest-note", "200"], "korimbal.batch: --lowest-note: 200 is outside [0, 120]"),
        (["--workers", "0"], "korimbal.batch: --workers: 0 is too small"),
        # an empty folder: nothing to do, no cluster started
        ([], f"korimbal.batch: {tmp_path / 'in'}: the folder holds no audio files"),
    ]
    for extra, error in cases:
        code = batch.main([str(tmp_path / "in"), "-o", str(tmp_path / "out"), "-q"] + extra)
        assert (code, capsys.readouterr().err.strip()) == ((1, error) if error else (0, ""))
    assert batch.main([str(tmp_path / "none"), "-o", str(tmp_path / "out")]) == 1
    assert capsys.readouterr().err.strip().endswith("none: no such file or folder")


def test_the_progress_line_fits_every_terminal():
    bar = batch.Progress(files=1200, total_bytes=10**9, stream=io.StringIO())
    bar.done, bar.bytes, bar.audio = 300, 2 * 10**8, 7.5 * 3600
    for width in (10, 30, 60, 80, 200):
        assert len(bar.line(width)) < width
    assert "300/1200 files, 7.50 h of audio" in bar.line(200)


# Two runs of the batch runner, their summaries as JSON on standard output.
TWO_RUNS = """
import io, json, sys
from korimbal import batch
runs = []
for _ in range(2):
    s = batch.run([sys.argv[1]], sys.argv[2], workers=1, progress=False, messages=io.StringIO())
    runs.append({"done": [r["input"] for r in s.done + s.skipped], "skipped": len(s.skipped),
                 "failed": [r["error"] for r in s.failed]})
print(json.dumps(runs))
"""


def test_names_that_are_not_utf8_and_unreadable_folders_are_recorded():
    """A Latin-1 file name is transcribed and kept in the manifest as its
    bytes, so that the next run skips it; a folder that cannot be read is a
    failed record, and the rest goes on."""
    with tempfile.TemporaryDirectory() as top:
        root = pathlib.Path(top) / "in"
        latin1 = os.path.join(os.fsencode(root), b"caf\xe9.wav")
        write_wav(os.fsdecode(latin1), 1.0, 22050, [60, 64])
        write_wav(root / "plain.wav", 1.0, 22050, [67])
        write_wav(root / "locked" / "b.wav", 1.0, 22050, [72])
        for folder, _, _ in os.walk(root):
            os.chmod(folder, 0o755)
        os.chmod(root / "locked", 0)
        out = pathlib.Path(top) / "out"
        try:
            child = subprocess.run([sys.executable, "-c", TWO_RUNS, str(root), str(out)],
                                   capture_output=True, preexec_fn=without_folder_permission_override,
                                   env=dict(os.environ, HOME=top))
        finally:
            os.chmod(root / "locked", 0o755)
        assert child.returncode == 0, child.stderr.decode(errors="replace")
        for run, summary in enumerate(json.loads(child.stdout)):
            names = sorted(os.path.basename(name) for name in summary["done"])
            assert names == sorted([os.fsdecode(b"caf\xe9.wav"), "plain.wav"]), run
            assert summary["failed"] == [f"{root / 'locked'}: cannot read the folder: Permission denied"]
            assert summary["skipped"] == 2 * run
        assert sorted(os.listdir(os.fsencode(out))) == sorted(
            [b"manifest.csv"] + [stem + suffix for stem in (b"caf\xe9", b"plain")
                                 for suffix in (b".json", b".mid", b".png")])
        with open(out / "manifest.csv", "rb") as f:
            assert latin1 + b"," in f.read()


def dies_at_once(name):
    """korimbal.transcribe, slowed down, except that the worker process
    given `name` exits at once, while the others are still busy."""
    def transcribe(path, **options):
        import time
        if os.path.basename(path) == name:
            time.sleep(0.2)
            os._exit(3)
        time.sleep(2)
        return korimbal.transcribe(path, **options)
    return transcribe


def test_a_dying_worker_takes_only_its_own_file(tmp_path):
    """With few files Dask hands them out ahead; a worker that dies must not
    take a file it had not begun with it (with --retries 0 it was blamed)."""
    for name in ("a", "b", "c"):
        write_wav(tmp_path / "in" / f"{name}.wav", 0.5, 8000, [60])
    summary = batch.run([tmp_path / "in"], tmp_path / "out", workers=2, retries=0, progress=False,
                        messages=io.StringIO(), transcriber=dies_at_once("a.wav"))
    assert sorted(os.path.basename(r["input"]) for r in summary.done) == ["b.wav", "c.wav"]
    assert [r["error"] for r in summary.failed] == [
        f"{tmp_path / 'in' / 'a.wav'}: its worker process died while transcribing it once"]


def test_a_sweep_removes_only_the_parts_of_runs_that_ended(tmp_path):
    """Two runs into one folder: the second removes what killed runs left,
    never the parts of the first, which is still writing them."""
    tokens = {"running": "0123456789ab", "killed": "00000000000a", "no lock": "00000000000b"}
    for token in tokens.values():
        (tmp_path / f"x.png.part-batch-{token}").write_bytes(b"part")
    running = batch.RunLock(str(tmp_path), tokens["running"])
    # A killed run's lock file stays behind, but nobody holds its lock.
    (tmp_path / f".korimbal-batch-{tokens['killed']}.lock").write_bytes(b"")
    batch.sweep_parts([str(tmp_path)], str(tmp_path))
    assert sorted(os.listdir(tmp_path)) == [
        f".korimbal-batch-{tokens['running']}.lock", f"x.png.part-batch-{tokens['running']}"]
    running.release()
    batch.sweep_parts([str(tmp_path)], str(tmp_path))
    assert os.listdir(tmp_path) == []
