"""The transcribed MIDI file as notation programs read it: MuseScore 3's
command-line import to MusicXML and LilyPond's midi2ly, both from Debian, on
a C-major piece in 4/4 and a G-major waltz in 3/4 with a pickup beat; every
instrument family's track a part of its own."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

import mido

CLI = os.environ["KORIMBAL_CLI"]
EXAMPLE = os.environ["KORIMBAL_EXAMPLE"]
IN_CI = os.environ.get("CI") == "true"

# (piece, tempo, beats a bar, fifths, LilyPond's key); each has eight bars
# of changing chords.
PIECES = [
    ("example", 96, 4, 0, r"\key c \major"),
    ("waltz", 150, 3, 1, r"\key g \major"),
]


def tool(name):
    """The tool's path; in CI a missing tool fails the run, elsewhere it skips."""
    path = shutil.which(name)
    if path is None and not IN_CI:
        raise unittest.SkipTest(f"{name} is not installed (scripts/deps test installs it)")
    assert path, f"{name} is missing in CI"
    return path


def transcribe(folder, piece):
    midi, wav = os.path.join(folder, piece + ".ref.mid"), os.path.join(folder, piece + ".wav")
    subprocess.run([sys.executable, EXAMPLE, midi, "--piece", piece], check=True)
    subprocess.run([CLI, "synth", midi, wav], check=True, capture_output=True)
    # The onsets' grid: these checks are of the MIDI file as notation programs
    # read it, in the metres the pieces were written in; how well the default
    # (learned) tracker reads metres is measured on the corpora of
    # docs/quality.md (it still reads the example, whose chords are struck on
    # beats 1 and 3, as 2/4).
    subprocess.run([CLI, "transcribe", wav, "-o", folder, "--format", "mid", "--quiet",
                    "--beat-method", "onsets"], check=True)
    return os.path.join(folder, piece + ".mid")


class NotationImport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.musescore, cls.midi2ly = tool("mscore3"), tool("midi2ly")
        cls.tmp = tempfile.TemporaryDirectory()
        cls.files = {piece: transcribe(cls.tmp.name, piece) for piece, *_ in PIECES}
        # the note tracks after the tempo track: one per instrument family found
        cls.parts = {piece: len(mido.MidiFile(path).tracks) - 1 for piece, path in cls.files.items()}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_musescore_shows_key_one_tempo_and_the_metre_with_its_pickup(self):
        runtime = os.path.join(self.tmp.name, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime,
                   HOME=self.tmp.name)
        for piece, tempo, beats, fifths, _ in PIECES:
            with self.subTest(piece=piece):
                xml = self.files[piece][:-4] + ".musicxml"
                run = subprocess.run([self.musescore, "-o", xml, self.files[piece]], env=env,
                                     capture_output=True, text=True, timeout=120)
                self.assertEqual(run.returncode, 0, run.stderr)
                root = ET.parse(xml).getroot()
                measures = root.findall("./part/measure")
                # The time before the first downbeat is a pickup bar.
                self.assertEqual(measures[0].get("implicit"), "yes")
                self.assertEqual([int(k.text) for k in root.iter("fifths")], [fifths] * self.parts[piece])
                times = [(int(t.find("beats").text), int(t.find("beat-type").text))
                         for t in root.iter("time")]
                self.assertEqual(times, [(beats, 4)] * self.parts[piece])
                marks = [float(s.get("tempo")) for s in root.iter("sound") if s.get("tempo")]
                self.assertEqual(len(marks), 1, marks)
                self.assertAlmostEqual(marks[0], tempo, delta=tempo * 0.02)

    def test_midi2ly_reads_the_key_in_every_staff_one_tempo_and_chords_on_bar_lines(self):
        for piece, tempo, beats, _, key in PIECES:
            with self.subTest(piece=piece):
                ly = self.files[piece][:-4] + ".ly"
                run = subprocess.run([self.midi2ly, "-o", ly, self.files[piece]],
                                     capture_output=True, text=True, timeout=120)
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(ly) as f:
                    text = f.read()
                # Each track's staff: the tempo track's and each family's.
                blocks = re.findall(r"^track[A-Z]channel[A-Z] = \{(.*?)^\}", text, re.M | re.S)
                self.assertEqual(len(blocks), 1 + self.parts[piece])
                for block in blocks:
                    self.assertIn(key, block)
                    self.assertIn(rf"\time {beats}/4", block)
                tempos = [int(t) for t in re.findall(r"\\tempo 4 = (\d+)", text)]
                self.assertEqual(len(tempos), 1, tempos)
                self.assertAlmostEqual(tempos[0], tempo, delta=tempo * 0.02)
                # Every chord marker at the start or right after a bar check:
                # on a bar line.
                lines = [line.strip() for line in blocks[0].splitlines() if line.strip()]
                markers = [i for i, line in enumerate(lines) if line.startswith("% [MARKER]")]
                self.assertGreaterEqual(len(markers), 6)
                for i in markers:
                    before = [line for line in lines[:i] if not line.startswith(("\\time", "\\key"))]
                    self.assertTrue(not before or before[-1].startswith("| %")
                                    or before[-1].startswith("\\tempo"), lines[i - 2:i + 1])


if __name__ == "__main__":
    unittest.main()
