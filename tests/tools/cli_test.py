"""The korimbal command line end to end: run as a user runs it."""
import os
import subprocess
import sys
import tempfile
import unittest

import mido

CLI = os.environ["KORIMBAL_CLI"]
EXAMPLE = os.environ["KORIMBAL_EXAMPLE"]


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
        for name in ("synth", "score", "info"):
            self.assertIn(name, result.stdout)
        self.assertEqual(run("synth", "--help").returncode, 0)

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
        self.assertFailsWith(run(), 1)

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

    def test_written_midi_reads_back_with_an_independent_reader(self):
        song = mido.MidiFile(self.midi)
        self.assertEqual(song.type, 1)
        self.assertAlmostEqual(song.length, 20.0, places=2)


if __name__ == "__main__":
    unittest.main()
