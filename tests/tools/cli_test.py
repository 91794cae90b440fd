"""The korimbal command line end to end: run as a user runs it."""
import csv
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import mido

TEMPO = 96.0  # the example's tempo (make_example_midi.py's default)

CLI = os.environ["KORIMBAL_CLI"]
EXAMPLE = os.environ["KORIMBAL_EXAMPLE"]
WEIGHTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "transcription", "data",
                       "note_model.knm")


def run(*args):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=600)


class CommandLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        cls.midi = os.path.join(cls.dir, "example.mid")
        subprocess.run([sys.executable, EXAMPLE, cls.midi], check=True)
        cls.wav = os.path.join(cls.dir, "example.wav")
        result = run("synth", cls.midi, cls.wav)
        assert result.returncode == 0, result.stderr
        cls.out = os.path.join(cls.dir, "out")
        cls.transcribed = run("transcribe", cls.wav, "-o", cls.out)
        cls.stem = os.path.join(cls.out, "example")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def assertFailsWith(self, result, code, *words):
        self.assertEqual(result.returncode, code, result.stderr)
        lines = result.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        for word in words:
            self.assertIn(word, lines[0])

    def folderFiles(self, folder):
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def test_help_describes_every_subcommand(self):
        result = run("--help")
        self.assertEqual(result.returncode, 0)
        for name in ("transcribe", "stretch", "convert", "synth", "score", "info"):
            self.assertIn(name, result.stdout)
        result = run("transcribe", "--help")
        self.assertEqual(result.returncode, 0)
        for option in ("--output", "--a4", "--sensitivity", "--polyphony", "--threads", "--quiet",
                       "--min-bpm", "--max-bpm", "--bpm-hint"):
            self.assertIn(option, result.stdout)

    def test_synth_renders_the_example(self):
        result = run("info", self.wav)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("44100 Hz", result.stdout)
        self.assertIn("channels    1", result.stdout)

    def test_score_of_a_file_against_itself_is_one(self):
        result = run("score", self.midi, self.midi)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("note F1          1.0000", result.stdout)
        self.assertIn("onset F1         1.0000", result.stdout)

    def test_missing_input_is_named(self):
        missing = os.path.join(self.dir, "no-such.wav")
        self.assertFailsWith(run("info", missing), 1, missing)
        self.assertFailsWith(run("synth", missing + ".mid", os.path.join(self.dir, "x.wav")), 1,
                             "no-such.wav.mid")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "x.wav")))

    def test_bad_options_exit_with_one(self):
        self.assertFailsWith(run("synth", self.midi, "out.wav", "--waveform", "9"), 1, "waveform")
        self.assertFailsWith(run("frobnicate"), 1)

    def test_mistyped_commands_and_options_get_the_nearest_name(self):
        cases = [
            (["transcrib", "x.wav"], "unknown command 'transcrib'; did you mean 'transcribe'?"),
            (["-V"], "unknown option '-V'; did you mean '--version'?"),
            (["transcribe", "x.wav", "--min-bmp", "50"],
             "unknown option '--min-bmp' for transcribe; did you mean '--min-bpm'?"),
            (["stretch", "a.wav", "b.wav", "--factr", "2"], "did you mean '--factor'?"),
            (["play", "x.wav"], "unknown command 'play' (commands: transcribe, stretch"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                self.assertFailsWith(run(*args), 1, words)
        # Numbers as a person writes them.
        self.assertFailsWith(run("transcribe", self.wav, "--min-bpm", "200", "--max-bpm", "100"), 1,
                             "--max-bpm: 100 is not above --min-bpm 200")

    def test_unwritable_output_leaves_no_file(self):
        folder = os.path.join(self.dir, "locked")
        os.mkdir(folder, 0o500)
        try:
            target = os.path.join(folder, "out.wav")
            result = run("synth", self.midi, target)
            if os.geteuid() != 0:  # root writes anywhere
                self.assertFailsWith(result, 1, target)
                self.assertEqual(self.folderFiles(folder), [])
        finally:
            os.chmod(folder, 0o700)
        result = run("synth", self.midi, os.path.join(self.dir, "missing-dir", "out.wav"))
        self.assertFailsWith(result, 1, "missing-dir")

    def test_broken_midi_is_refused_cleanly(self):
        broken = os.path.join(self.dir, "broken.mid")
        with open(broken, "wb") as f:
            f.write(b"MThd\x00\x00\x00\x06\x00\x01\x00\x01\x03\xc0MTrk\x00\x00\x00\x50\x00\x90")
        out = os.path.join(self.dir, "broken.wav")
        self.assertFailsWith(run("synth", broken, out), 1, broken)
        self.assertFalse(os.path.exists(out))

    def wavFile(self, name, frames, channels=1, rate=44100):
        path = os.path.join(self.dir, name)
        data = struct.pack("<%dh" % len(frames), *frames)
        with open(path, "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt ")
            f.write(struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * 2 * channels,
                                2 * channels, 16))
            f.write(b"data" + struct.pack("<I", len(data)) + data)
        return path

    def test_transcription_finds_the_notes_and_the_tempo(self):
        self.assertEqual(self.transcribed.returncode, 0, self.transcribed.stderr)
        self.assertEqual(sorted(os.listdir(self.out)),
                         ["example.json", "example.mid", "example.png"])
        result = run("score", self.midi, self.stem + ".mid")
        self.assertEqual(result.returncode, 0, result.stderr)
        f1 = {line.split()[0]: float(line.split()[2]) for line in result.stdout.splitlines()
              if "F1" in line}
        self.assertGreaterEqual(f1["note"], 0.8, result.stdout)
        self.assertGreaterEqual(f1["onset"], 0.8, result.stdout)
        with open(self.stem + ".json") as f:
            report = json.load(f)
        self.assertLess(abs(report["tempo"] - TEMPO) / TEMPO, 0.02, report["tempo"])

    def test_note_methods_and_their_weights(self):
        spectral = os.path.join(self.dir, "spectral")
        result = run("transcribe", self.wav, "-o", spectral, "--note-method", "spectral", "--quiet")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(spectral, "example.json")) as f:
            report = json.load(f)
        self.assertEqual((report["noteMethod"], report["noteModel"]), ("spectral", None))
        self.assertEqual({n["confidence"] for n in report["notes"]}, {None})
        self.assertNotIn("onsetThreshold", report["options"])
        self.assertTrue(report["notes"])
        broken = os.path.join(self.dir, "broken.knm")
        with open(broken, "wb") as f:
            f.write(b"KNM1" + bytes(40))
        out = os.path.join(self.dir, "refused")
        for args, words in ((["--note-model", broken], [broken]),
                            (["--note-model", broken + ".missing"], ["no such"]),
                            (["--bins", "4"], ["--note-method spectral"]),
                            (["--onset-threshold", "1"], ["--onset-threshold"]),
                            (["--note-method", "neural"], ["--note-method"])):
            with self.subTest(args=args):
                self.assertFailsWith(run("transcribe", self.wav, "-o", out, *args), 1, *words)
                self.assertEqual(self.folderFiles(out), [])

    def test_transcription_json_holds_every_field(self):
        with open(self.stem + ".json") as f:
            report = json.load(f)
        tempo, downbeat = report["tempo"], report["downbeat"]
        self.assertGreaterEqual(downbeat, 0)
        # The tempo curve over the options' range, 40 .. 250 bpm, peaking at
        # the tempo.
        self.assertEqual(report["tempoCurveBpm"], {"start": 40.0, "step": 1})
        curve = report["tempoCurve"]
        self.assertEqual(len(curve), 211)
        self.assertAlmostEqual(40 + curve.index(max(curve)), tempo, delta=1)
        # Tracked beats: each interval near the tempo's beat (frames of 10 ms).
        beats = report["beats"]
        for a, b in zip(beats, beats[1:]):
            self.assertAlmostEqual(b - a, 60 / tempo, delta=0.025)
        meter = report["meter"]
        self.assertIn(meter["beatsPerBar"], (2, 3, 4, 5, 6))
        # the beat model counts quarters, or in compound metres dotted quarters
        self.assertIn((meter["beatUnit"], meter["unitsPerBeat"]), ((4, 1), (8, 3)))
        self.assertEqual(report["downbeats"][0], downbeat)
        self.assertEqual(report["downbeats"], beats[beats.index(downbeat)::meter["beatsPerBar"]])
        candidates = report["tempoCandidates"]
        self.assertTrue(1 <= len(candidates) <= 3)
        self.assertEqual(candidates[0]["strength"], 1.0)
        self.assertEqual(sorted(c["strength"] for c in candidates)[::-1],
                         [c["strength"] for c in candidates])
        self.assertTrue(0 < report["tempoConfidence"] <= 1)
        self.assertEqual(report["warnings"], [])
        self.assertEqual(report["key"], "C:maj")
        self.assertEqual(report["keyName"], "C major")
        self.assertEqual((report["schema"], report["interfaceVersion"]), (5, 2012031800))
        self.assertRegex(report["korimbalVersion"], r"^\d+\.\d+\.\d+")
        self.assertEqual((report["sampleRate"], report["channels"]), (44100, 1))
        self.assertEqual(report["options"], {"a4": 440.0, "lowestNote": 24, "notes": 84, "bins": 3,
                                             "fps": 100, "sensitivity": 25, "polyphony": 6,
                                             "minBpm": 40.0, "maxBpm": 250.0, "bpmHint": 0.0,
                                             "noteMethod": "model", "beatMethod": "model", "onsetThreshold": 0.35,
                                             "frameThreshold": 0.35, "offsetThreshold": 0.4,
                                             "minConfidence": 0.0, "tracks": "one"})
        # The notes come from the built-in note model, named with its checksum.
        self.assertEqual(report["noteMethod"], "model")
        self.assertEqual(report["noteModel"]["weights"], "built-in")
        self.assertRegex(report["noteModel"]["crc32"], r"^[0-9a-f]{8}$")
        self.assertEqual(report["noteModel"]["description"]["model"], "korimbal note model")
        for note in report["notes"]:
            self.assertEqual(sorted(note), ["cents", "confidence", "family", "offset", "onset", "pitch",
                                            "velocity"])
            self.assertTrue(0 < note["confidence"] <= 1)
            self.assertLess(note["onset"], note["offset"])
            self.assertTrue(0 <= note["pitch"] < 128 and 1 <= note["velocity"] <= 127)
            self.assertTrue(0 <= note["confidence"] <= 1 and -50 <= note["cents"] <= 50)
            # null where the weights have no family output
            self.assertIn(note["family"], ["bass", "keys", "guitar", "strings", "brass", "winds", "synth", "other",
                                           None])
        chords = report["chords"]
        labels = [c["label"] for c in chords]
        for label in labels:
            self.assertRegex(label, r"^([A-G]#?:(maj|min|7|maj7|min7)|N)$")
        for a, b in zip(chords, chords[1:]):
            self.assertAlmostEqual(a["end"], b["start"], places=3)
        # The piece's bars are C Am F G C F G C after a beat of lead-in: the
        # downbeat lies on a bar line of the piece (or, in 2/4, halfway), and
        # the bars carry the piece's chords in order.
        half = 2 * 60 / TEMPO
        offset = (downbeat - 60 / TEMPO) % half
        self.assertLess(min(offset, half - offset), 0.05, downbeat)
        # The lead-in before the first note is silent: "N" where it is a bar.
        changes = [label for i, label in enumerate(labels) if i == 0 or label != labels[i - 1]]
        if changes[0] == "N":
            changes = changes[1:]
        self.assertEqual(changes[:8], ["C:maj", "A:min", "F:maj", "G:maj",
                                       "C:maj", "F:maj", "G:maj", "C:maj"])

    def test_transcribed_midi_reads_back_with_an_independent_reader(self):
        song = mido.MidiFile(self.stem + ".mid")
        self.assertEqual(song.type, 1)
        meta, tick = [], 0
        for m in song.tracks[0]:
            tick += m.time
            if m.is_meta:
                meta.append((tick, m))
        with open(self.stem + ".json") as f:
            report = json.load(f)
        names = [m.name for _, m in meta if m.type == "track_name"]
        self.assertEqual(names, ["korimbal transcription"])
        # By default all notes in one track; with --tracks family a track per
        # instrument family of the notes, in the families' order, on its own
        # channel with the family's General MIDI program.
        self.assertEqual([[m.name for m in t if m.type == "track_name"] for t in song.tracks[1:]], [["notes"]])
        by_family = run("transcribe", self.wav, "-o", os.path.join(self.dir, "family"), "--format", "mid",
                        "--tracks", "family", "--quiet")
        self.assertEqual(by_family.returncode, 0, by_family.stderr)
        families = ["bass", "keys", "guitar", "strings", "brass", "winds", "synth", "other"]
        programs = {"bass": 33, "keys": 0, "guitar": 25, "strings": 48, "brass": 61, "winds": 73, "synth": 81,
                    "other": 0}
        present = [f for f in families if any(n["family"] == f for n in report["notes"])]
        if any(n["family"] is None for n in report["notes"]):
            present = ["notes"]  # weights without families: one track, as with --tracks one
            programs["notes"] = None
        tracks = {}
        for track in mido.MidiFile(os.path.join(self.dir, "family", "example.mid")).tracks[1:]:
            name = next(m.name for m in track if m.type == "track_name")
            notes = [m for m in track if m.type == "note_on" and m.velocity > 0]
            tracks[name] = ({m.channel for m in notes}, [m.program for m in track if m.type == "program_change"],
                            len(notes))
        self.assertEqual(list(tracks), present)
        for name, (channels, program, count) in tracks.items():
            if name != "notes":
                self.assertEqual((channels, program), ({families.index(name)}, [programs[name]]), name)
        self.assertEqual(sum(count for *_, count in tracks.values()), len(report["notes"]))
        # The metre's time signature from the first downbeat on; before it a
        # shorter bar of its own.
        signatures = [(t, m) for t, m in meta if m.type == "time_signature"]
        first_bar_tick, signature = signatures[-1]
        self.assertEqual((signature.numerator, signature.denominator),
                         (report["meter"]["beatsPerBar"], report["meter"]["beatUnit"]))
        # Seconds through the tempo map, as mido counts them.
        def seconds_at(target):
            now, last, tempo = 0.0, 0, 500000
            for t, m in meta:
                if t >= target:
                    break
                if m.type == "set_tempo":
                    now += mido.tick2second(t - last, song.ticks_per_beat, tempo)
                    last, tempo = t, m.tempo
            return now + mido.tick2second(target - last, song.ticks_per_beat, tempo)
        self.assertEqual(song.ticks_per_beat, 960)
        # The bar line within half a 64th of the downbeat (10 ms at 96 bpm).
        self.assertAlmostEqual(seconds_at(first_bar_tick), report["downbeat"], delta=0.011)
        # One tempo for the steady piece, its first bar's included.
        tempos = [m for _, m in meta if m.type == "set_tempo"]
        self.assertEqual(len(tempos), 1)
        self.assertAlmostEqual(mido.tempo2bpm(tempos[0].tempo) / report["tempo"], 1, delta=0.01)
        # The key and the time signatures in every track, where notation
        # programs read them.
        for track in song.tracks:
            self.assertEqual([m.key for m in track if m.type == "key_signature"], ["C"])
            self.assertEqual([(m.numerator, m.denominator) for m in track if m.type == "time_signature"],
                             [(s.numerator, s.denominator) for _, s in signatures])
        # A marker where the chord changes, on its bar line: the start or a
        # whole number of bars after the first downbeat; none for "N".
        labels = [c["label"] for c in report["chords"]]
        changes = [c for i, c in enumerate(report["chords"])
                   if c["label"] != "N" and (i == 0 or c["label"] != labels[i - 1])]
        markers = [(t, m.text) for t, m in meta if m.type == "marker"]
        self.assertEqual([text for _, text in markers], [c["label"] for c in changes])
        bar = 960 * 4 // signature.denominator * signature.numerator
        for (t, _), chord in zip(markers, changes):
            self.assertTrue(t == 0 or (t >= first_bar_tick and (t - first_bar_tick) % bar == 0), t)
            # within the tempo map's tolerance: a steady stretch's beats lie within
            # the larger of 15 ms and 4 % of a beat (25 ms at 96 bpm) of its one
            # tempo (docs/engine.md), and a chord starts on a beat
            self.assertAlmostEqual(seconds_at(t), chord["start"], delta=0.025)
        # The notes, in seconds through the tempo map, are those of the JSON.
        now, sounding, notes = 0.0, {}, []
        for message in song:
            now += message.time
            key = (getattr(message, "channel", None), getattr(message, "note", None))
            if message.type == "note_on" and message.velocity > 0:
                sounding[key] = (now, message.velocity)
            elif message.type in ("note_on", "note_off") and key in sounding:
                onset, velocity = sounding.pop(key)
                notes.append((round(onset, 2), message.note, velocity))
        expected = sorted((round(n["onset"], 2), n["pitch"], n["velocity"]) for n in report["notes"])
        self.assertEqual(len(notes), len(expected))
        for got, want in zip(sorted(notes), expected):
            self.assertAlmostEqual(got[0], want[0], delta=0.011)
            self.assertEqual(got[1:], want[1:])

    def test_nothing_to_hear_gives_no_tempo_key_or_chords(self):
        # Dither of a few steps: -80 dBFS.
        dither = self.wavFile("dither.wav", [((i * 7919) % 5) - 2 for i in range(44100 * 5)])
        folder = os.path.join(self.dir, "dither")
        result = run("transcribe", dither, "-o", folder, "--quiet")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn("dither.wav", lines[0])
        self.assertIn("nothing to hear", lines[0])
        with open(os.path.join(folder, "dither.json")) as f:
            report = json.load(f)
        # Not known is null, lists included; the notes are known to be none.
        for field in ("tempo", "tempoConfidence", "tempoCandidates", "meter", "downbeat", "key",
                      "keyName", "beats", "downbeats", "chords"):
            self.assertIsNone(report[field], field)
        self.assertEqual(report["notes"], [])
        self.assertEqual(len(report["warnings"]), 1)
        song = mido.MidiFile(os.path.join(folder, "dither.mid"))
        types = [m.type for m in song.tracks[0]]
        self.assertNotIn("key_signature", types)
        self.assertNotIn("marker", types)

    def test_transcription_picture_is_a_png_of_the_spectrum(self):
        with open(self.stem + ".png", "rb") as f:
            head = f.read(24)
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        width, height = struct.unpack(">II", head[16:24])
        self.assertGreater(width, 2000)  # 100 frames a second of a 20 s piece
        self.assertGreater(height, 84 * 3)
        # A width and a time range asked for.
        folder = os.path.join(self.dir, "picture")
        result = run("transcribe", self.wav, "-o", folder, "--format", "png", "--quiet",
                     "--picture-width", "900", "--picture-start", "5", "--picture-end", "10")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(folder, "example.png"), "rb") as f:
            self.assertEqual(struct.unpack(">II", f.read(24)[16:24]), (900, height))
        self.assertFailsWith(run("transcribe", self.wav, "-o", folder, "--picture-start", "9",
                                 "--picture-end", "5"), 1, "--picture-end: 5 is not after --picture-start 9")

    def test_transcription_errors_name_the_file_and_leave_nothing(self):
        text = os.path.join(self.dir, "notes.txt")
        with open(text, "w") as f:
            f.write("not audio\n")
        broken = os.path.join(self.dir, "broken.wav")
        with open(self.wav, "rb") as f:
            header = bytearray(f.read(4096))
        header[20:22] = b"\x34\x12"  # an unknown format tag
        with open(broken, "wb") as f:
            f.write(header)
        truncated = os.path.join(self.dir, "truncated.wav")
        with open(truncated, "wb") as f:
            f.write(header[:30])  # ends inside the "fmt " chunk
        cases = [
            (os.path.join(self.dir, "missing.wav"), "missing.wav"),
            (text, "notes.txt"),
            (broken, "broken.wav"),
            (truncated, "truncated.wav"),
            (self.wavFile("empty.wav", []), "no samples"),
            (self.wavFile("silent.wav", [0] * 44100), "silent"),
        ]
        for path, words in cases:
            with self.subTest(path=path):
                folder = os.path.join(self.dir, "refused-" + os.path.basename(path))
                self.assertFailsWith(run("transcribe", path, "-o", folder), 1, words)
                self.assertEqual(self.folderFiles(folder), [])

    def test_transcription_bad_options_and_output_folder(self):
        for option, value in (("--threads", "0"), ("--fps", "x"), ("--sensitivity", "0"),
                              ("--bins", "12"), ("--a4", "-440"), ("--min-bpm", "10"),
                              ("--bpm-hint", "500")):
            with self.subTest(option=option):
                self.assertFailsWith(run("transcribe", self.wav, option, value), 1, option)
        blocked = os.path.join(self.dir, "file-not-folder")
        with open(blocked, "w") as f:
            f.write("x")
        self.assertFailsWith(run("transcribe", self.wav, "-o", os.path.join(blocked, "out")), 1,
                             "file-not-folder")

    def test_progress_bar_is_drawn_only_on_a_terminal(self):
        import pty
        leader, follower = pty.openpty()
        try:
            folder = os.path.join(self.dir, "progress")
            result = subprocess.run([CLI, "transcribe", self.wav, "-o", folder], stderr=follower,
                                    stdout=subprocess.PIPE, timeout=600)
            self.assertEqual(result.returncode, 0)
            os.set_blocking(leader, False)
            drawn = os.read(leader, 65536).decode(errors="replace")
        finally:
            os.close(leader)
            os.close(follower)
        self.assertIn("100%", drawn)
        self.assertIn("elapsed", drawn)
        self.assertIn("left", drawn)
        # Not a terminal: nothing on standard error.
        self.assertEqual(self.transcribed.stderr, "")

    def test_transcription_is_the_same_on_one_thread(self):
        folder = os.path.join(self.dir, "one-thread")
        result = run("transcribe", self.wav, "-o", folder, "--threads", "1", "--quiet")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((result.stdout, result.stderr), ("", ""))
        for suffix in (".mid", ".json", ".png"):
            with open(self.stem + suffix, "rb") as a, \
                    open(os.path.join(folder, "example" + suffix), "rb") as b:
                self.assertEqual(a.read(), b.read(), suffix)

    def test_stretch_changes_the_length_and_keeps_the_pitch(self):
        import math
        rate = 44100
        tone = self.wavFile("tone.wav", [int(8000 * math.sin(2 * math.pi * 441 * i / rate))
                                         for i in range(rate)])
        longer = os.path.join(self.dir, "tone-longer.wav")
        result = run("stretch", tone, longer, "--factor", "1.5")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("1.500 s", run("info", longer).stdout)
        with open(longer, "rb") as f:
            data = f.read()[44:]
        samples = struct.unpack("<%dh" % (len(data) // 2), data)
        middle = samples[rate // 4: rate // 4 + rate // 2]
        rises = sum(1 for a, b in zip(middle, middle[1:]) if a < 0 <= b)
        self.assertAlmostEqual(rises, 441 / 2, delta=4)  # half a second of 441 Hz
        self.assertFailsWith(run("stretch", tone, longer, "--factor", "9"), 1, "factor")

    def test_convert_makes_16_bit_wav_and_info_reports_peaks(self):
        # 24-bit stereo: left peaks at half scale, right at a quarter.
        path = os.path.join(self.dir, "deep.wav")
        frames = b"".join(struct.pack("<i", v)[0:3] + struct.pack("<i", v // 2)[0:3]
                          for v in (0, 4194304, -4194304, 100) for _ in range(10))
        with open(path, "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVEfmt ")
            f.write(struct.pack("<IHHIIHH", 16, 1, 2, 48000, 48000 * 6, 6, 24))
            f.write(b"data" + struct.pack("<I", len(frames)) + frames)
        out = os.path.join(self.dir, "deep16.wav")
        result = run("convert", path, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        info = run("info", out).stdout
        self.assertIn("PCM 16", info.replace("Signed 16 bit PCM", "PCM 16"))
        self.assertIn("48000 Hz", info)
        self.assertIn("left 16384 (-6.0 dBFS), right 8192 (-12.0 dBFS)", info)
        self.assertFailsWith(run("convert", out, out), 1, "replace the input")
        self.assertIn("48000 Hz", run("info", out).stdout)
        missing = os.path.join(self.dir, "nothing.wav")
        self.assertFailsWith(run("convert", missing, out + "2"), 1, "nothing.wav")
        self.assertFalse(os.path.exists(out + "2"))

    def test_written_midi_reads_back_with_an_independent_reader(self):
        song = mido.MidiFile(self.midi)
        self.assertEqual(song.type, 1)
        self.assertAlmostEqual(song.length, 33 * 60 / TEMPO, places=2)  # a beat of lead-in, 8 bars



def tone_wav(path, notes, rate=22050):
    """A mono 16-bit WAV of sine notes: (start s, length s, MIDI pitch)."""
    length = max(start + duration for start, duration, _ in notes) + 0.3
    frames = [0.0] * int(length * rate)
    for start, duration, pitch in notes:
        f = 440 * 2 ** ((pitch - 69) / 12)
        for i in range(int(start * rate), int((start + duration) * rate)):
            frames[i] += 0.3 * math.sin(2 * math.pi * f * i / rate)
    data = struct.pack("<%dh" % len(frames), *(int(8000 * v) for v in frames))
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt ")
        f.write(struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16))
        f.write(b"data" + struct.pack("<I", len(data)) + data)


class BatchRuns(unittest.TestCase):
    """Folders of recordings, one bad file among good ones, the formats and
    standard output."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.music = os.path.join(cls.tmp.name, "music")
        os.makedirs(os.path.join(cls.music, "live"))
        scale = [(0.5 * i, 0.45, 60 + step) for i, step in enumerate((0, 2, 4, 5, 7, 9, 11, 12))]
        tone_wav(os.path.join(cls.music, "scale.wav"), scale)
        tone_wav(os.path.join(cls.music, "live", "fifths.wav"), [(0.2, 1.0, 48), (1.4, 1.0, 55)])
        with open(os.path.join(cls.music, "live", "broken.wav"), "wb") as f:
            f.write(b"RIFF\x10\x00\x00\x00WAVEjunkjunk")
        with open(os.path.join(cls.music, "notes.txt"), "w") as f:
            f.write("not a recording, and not taken for one\n")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_a_folder_with_a_bad_file_among_good_ones(self):
        out = os.path.join(self.tmp.name, "batch")
        result = run("transcribe", self.music, "--recursive", "-o", out, "--jobs", "2", "--quiet")
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn(os.path.join(self.music, "live", "broken.wav"), lines[0])
        found = sorted(os.path.relpath(os.path.join(d, f), out)
                       for d, _, files in os.walk(out) for f in files)
        self.assertEqual(found, ["live/fifths.json", "live/fifths.mid", "live/fifths.png",
                                 "scale.json", "scale.mid", "scale.png", "summary.csv"])
        with open(os.path.join(out, "summary.csv")) as f:
            rows = list(csv.DictReader(f))
        self.assertEqual(list(rows[0]), ["input", "status", "error", "seconds", "tempo", "key",
                                         "notes", "elapsed"])
        self.assertEqual([os.path.relpath(r["input"], self.music) for r in rows],
                         ["live/broken.wav", "live/fifths.wav", "scale.wav"])
        self.assertEqual(rows[0]["status"], "failed", rows[0])
        self.assertIn("broken.wav", rows[0]["error"])
        self.assertEqual([r["status"] for r in rows[1:]], ["done", "done"])
        with open(os.path.join(out, "scale.json")) as f:
            self.assertEqual(int(rows[2]["notes"]), len(json.load(f)["notes"]))
        # Each recording's files are those of a run on it alone.
        alone = os.path.join(self.tmp.name, "alone")
        scale = os.path.join(self.music, "scale.wav")
        self.assertEqual(run("transcribe", scale, "-o", alone, "--quiet", "--threads", "1").returncode, 0)
        for suffix in (".mid", ".png", ".json"):
            with open(os.path.join(out, "scale" + suffix), "rb") as a, \
                    open(os.path.join(alone, "scale" + suffix), "rb") as b:
                self.assertEqual(a.read(), b.read(), suffix)
        # Without --recursive the subfolder is left alone.
        top = os.path.join(self.tmp.name, "top")
        self.assertEqual(run("transcribe", self.music, "-o", top, "--quiet").returncode, 0)
        self.assertEqual(sorted(os.listdir(top)), ["scale.json", "scale.mid", "scale.png", "summary.csv"])
        # A folder whose audio is all in subfolders: the hint to add -r.
        nested = os.path.join(self.tmp.name, "nested")
        os.makedirs(os.path.join(nested, "inner"))
        shutil.copy(os.path.join(self.music, "scale.wav"), os.path.join(nested, "inner"))
        result = run("transcribe", nested, "-o", top, "--quiet")
        self.assertEqual(result.returncode, 1)
        self.assertIn("holds no audio files; its subfolders hold 1 (add -r to transcribe them)",
                      result.stderr)

    def test_a_batch_reads_its_weights_file_once(self):
        import ctypes
        weights = os.path.join(self.tmp.name, "weights.knm")
        shutil.copyfile(WEIGHTS, weights)
        libc = ctypes.CDLL(None, use_errno=True)
        watch = libc.inotify_init1(os.O_NONBLOCK)
        self.assertGreaterEqual(watch, 0)
        try:
            self.assertGreaterEqual(libc.inotify_add_watch(watch, weights.encode(), 0x20), 0)  # IN_OPEN
            out = os.path.join(self.tmp.name, "weights-once")
            result = run("transcribe", self.music, "-r", "-o", out, "--jobs", "2", "--quiet",
                         "--note-model", weights)
            self.assertEqual(result.returncode, 1, result.stderr)  # broken.wav
            events = os.read(watch, 65536)
        finally:
            os.close(watch)
        opens, at = 0, 0
        while at < len(events):  # struct inotify_event: wd, mask, cookie, len, name
            _, mask, _, length = struct.unpack_from("iIII", events, at)
            opens += bool(mask & 0x20)
            at += 16 + length
        self.assertEqual(opens, 1)
        with open(os.path.join(out, "scale.json")) as f:
            self.assertEqual(json.load(f)["noteModel"]["weights"], weights)

    def test_every_format_reads_back_as_evaluations_read_it(self):
        import mir_eval
        out = os.path.join(self.tmp.name, "formats")
        scale = os.path.join(self.music, "scale.wav")
        result = run("transcribe", scale, "-o", out, "--quiet", "--format",
                     "json,csv,mirex,lab,beats")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(out)), ["scale.beats.txt", "scale.csv", "scale.json",
                                                   "scale.lab", "scale.notes.txt"])
        with open(os.path.join(out, "scale.json")) as f:
            report = json.load(f)
        intervals, frequencies = mir_eval.io.load_valued_intervals(os.path.join(out, "scale.notes.txt"))
        self.assertEqual(len(intervals), len(report["notes"]))
        for (onset, offset), frequency, note in zip(intervals, frequencies, report["notes"]):
            self.assertAlmostEqual(onset, note["onset"], places=4)
            self.assertAlmostEqual(offset, note["offset"], places=4)
            self.assertAlmostEqual(frequency, 440 * 2 ** ((note["pitch"] - 69) / 12), places=2)
        with open(os.path.join(out, "scale.csv")) as f:
            rows = list(csv.DictReader(f))
        self.assertEqual([int(r["pitch"]) for r in rows], [n["pitch"] for n in report["notes"]])
        spans, labels = mir_eval.io.load_labeled_intervals(os.path.join(out, "scale.lab"))
        self.assertEqual(list(labels), [c["label"] for c in report["chords"]])
        beats = mir_eval.io.load_events(os.path.join(out, "scale.beats.txt"))
        self.assertEqual(len(beats), len(report["beats"]))

    def test_standard_output_takes_one_text_format_of_one_recording(self):
        scale = os.path.join(self.music, "scale.wav")
        result = run("transcribe", scale, "--format", "csv", "-o", "-")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith("onset,offset,pitch,velocity,confidence,cents,family\n"),
                        result.stdout)
        self.assertEqual(result.stderr, "")
        # Without --format: the JSON.
        result = run("transcribe", scale, "-o", "-")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout)["input"], scale)
        for args, word in ((["--format", "json,csv"], "one text format"),
                           (["--format", "mid"], "one text format"),
                           (["--format", "json", self.music], "one recording")):
            with self.subTest(args=args):
                result = run("transcribe", scale, *args, "-o", "-")
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(word, result.stderr)
                self.assertEqual(result.stdout, "")
        self.assertFalse(os.path.exists("-"))

    def test_an_output_that_would_replace_its_input_is_refused(self):
        folder = os.path.join(self.tmp.name, "clash")
        os.makedirs(folder)
        named = os.path.join(folder, "take.png")
        with open(os.path.join(self.music, "scale.wav"), "rb") as f, open(named, "wb") as g:
            g.write(f.read())
        before = os.path.getsize(named)
        result = run("transcribe", named, "--quiet")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("replace the input", result.stderr)
        self.assertEqual(os.path.getsize(named), before)
        self.assertEqual(sorted(os.listdir(folder)), ["take.png"])


if __name__ == "__main__":
    unittest.main()
