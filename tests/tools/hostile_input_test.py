"""Hostile and unlucky input through the command line: every case ends in
bounded time and memory with its exit code and its one-line message, and
changes nothing outside its output folder (no temporary file left, no input
overwritten, no device replaced).

A case is one row of CASES; its files are FIXTURES, written once. To cover
another subcommand or file, add fixtures and rows: nothing else changes.
"""
import csv
import hashlib
import json
import os
import resource
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import zlib
from dataclasses import dataclass, field
from typing import Callable, Dict, Optional, Tuple

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from unprivileged import without_folder_permission_override  # noqa: E402

CLI = os.environ["KORIMBAL_CLI"]
# Sanitizer builds reserve terabytes of address space and run slower: their
# memory is bounded through ASAN_OPTIONS instead of an address-space limit.
SANITIZED = os.environ.get("KORIMBAL_SANITIZED") == "1"
MEMORY_LIMIT = 3 << 30  # bytes of address space, or of resident memory under ASan


# ---------------------------------------------------------------- fixtures

def wav(rate=22050, channels=1, frames=2000, silence=0, antiphase=False, samples=None):
    """A square wave (or `samples`), with `silence` frames of digital silence
    either side; stereo the same in both channels, or the right channel the
    left's negative."""
    values = samples if samples is not None else [int(8000 * ((i // 8) % 2 * 2 - 1))
                                                  for i in range(frames)]
    sign = -1 if antiphase else 1
    frame = (lambda v: struct.pack("<h", v)) if channels == 1 else \
        (lambda v: struct.pack("<hh", v, sign * v))
    quiet = bytes(2 * channels * silence)
    data = quiet + b"".join(frame(v) for v in values) + quiet
    fmt = struct.pack("<HHIIHH", 1, channels, rate, (rate * 2 * channels) & 0xFFFFFFFF,
                      2 * channels, 16)
    body = b"WAVEfmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + \
        struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def noise(amplitude, seconds, rate=22050):
    """White noise of +-amplitude (a linear congruential generator)."""
    state, out = 99, []
    for _ in range(int(seconds * rate)):
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        out.append((state >> 16) % (2 * amplitude + 1) - amplitude)
    return out


def no_music(test, received, out):
    record = json.loads(received.decode("utf-8"))
    test.assertEqual((record["notes"], record["key"], record["chords"]), ([], None, None))


def some_notes(test, received, out):
    test.assertTrue(json.loads(received.decode("utf-8"))["notes"])


def crc(data, poly, width):
    """FLAC's CRCs: CRC-8 (poly 0x07) of frame headers, CRC-16 (0x8005) of frames."""
    value, top, mask = 0, 1 << (width - 1), (1 << width) - 1
    for byte in data:
        value ^= byte << (width - 8)
        for _ in range(8):
            value = ((value << 1) ^ poly if value & top else value << 1) & mask
    return value


def flac(rate=22050, frames=8192, block=4096):
    """A mono 16-bit FLAC stream of the square wave, its samples stored
    verbatim: one format that libsndfile reads only from a file it can seek
    in."""
    samples = [int(8000 * ((i // 8) % 2 * 2 - 1)) for i in range(frames)]
    info = struct.pack(">HH", block, block) + b"\0\0\0\0\0\0"  # block sizes; frame sizes unknown
    info += ((rate << 44) | (0 << 41) | (15 << 36) | frames).to_bytes(8, "big") + bytes(16)
    out = b"fLaC" + bytes([0x80]) + len(info).to_bytes(3, "big") + info
    for number, start in enumerate(range(0, frames, block)):
        chunk = samples[start:start + block]
        # sync, fixed blocks; block size and rate from the end of the
        # header (codes 7 and 13); mono, 16 bits; frame number < 128
        header = bytes([0xFF, 0xF8, 0x7D, 0x08, number]) + struct.pack(">HH", len(chunk) - 1, rate // 10)
        header += bytes([crc(header, 0x07, 8)])
        body = header + bytes([0x02]) + struct.pack(">%dh" % len(chunk), *chunk)  # VERBATIM subframe
        out += body + struct.pack(">H", crc(body, 0x8005, 16))
    return out


def float_wav(values, rate=22050):
    """32-bit float samples, NaN among them if asked."""
    data = struct.pack("<%df" % len(values), *values)
    fmt = struct.pack("<HHIIHH", 3, 1, rate, rate * 4, 4, 32)
    body = b"WAVEfmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + \
        struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def smf(events, division=960):
    body = b"".join(events) + b"\x00\xff\x2f\x00"
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, division) + b"MTrk" +
            struct.pack(">I", len(body)) + body)


def knm(c1=2, harmonics=1, kt1=1, kf1=3, weight=0.1, scale=32.0, description=b"",
        cut_after_first_shape=False):
    """A note model's weights file, by default of the smallest geometry (one
    harmonic, two channels, one mixed across octaves at offset 0), every
    weight `weight`, the biases 0 but the head's (silence: no onset,
    sounding, no offset); the velocity row of the head is +1, -1, so that
    channels that overflow to infinity give NaN."""
    b = b"KNM\x1a" + struct.pack("<7I", 2, 252, 84, 24, 3, 100, harmonics)
    b += struct.pack("<%di" % harmonics, *[0] * harmonics)
    b += struct.pack("<9I", c1, 2, kt1, kf1, 1, 1, 1, 1, 1) + struct.pack("<IiIIf", 1, 0, 4, 8, scale)
    b += struct.pack("<I", len(description)) + description + struct.pack("<I", 16)
    shapes = [(c1, harmonics, kt1, kf1), (c1,), (c1, 1), (2, c1), (2,), (2, 1), (2, 2), (2,), (1, 2),
              (2, 1), (2,), (2, 1), (2, 2), (2,), (12, 2), (12,)]
    for i, shape in enumerate(shapes):
        b += struct.pack("<I%dI" % len(shape), len(shape), *shape)
        if cut_after_first_shape:
            break
        n = 1
        for d in shape:
            n *= d
        values = ([weight] * 6 + [1.0, -1.0] + [weight] * 16 if i == 14 else
                  [-1e30, 1e30, -1e30] + [0.0] * 9 if i == 15 else
                  [0.0] * n if len(shape) == 1 else [weight] * n)
        b += struct.pack("<%df" % n, *values)
    return b + struct.pack("<I", zlib.crc32(b))


def csv_velocities_in_range(test, received, out):
    rows = received.decode().splitlines()
    test.assertEqual(rows[0], "onset,offset,pitch,velocity,confidence,cents,family")
    for row in rows[1:]:
        test.assertIn(int(row.split(",")[3]), range(1, 128), row)


CAFE = os.fsdecode(b"caf\xe9.wav")  # a Latin-1 name: not UTF-8


def names_kept_in_bytes(test, received, out):
    """The JSON is UTF-8 with U+FFFD and the name's bytes percent-encoded;
    the summary holds the bytes as they are."""
    with open(os.path.join(out, "o", CAFE[:-4] + ".json"), "rb") as f:
        record = json.loads(f.read().decode("utf-8"))
    test.assertTrue(record["input"].endswith("caf\ufffd.wav"), record["input"])
    test.assertTrue(urllib.parse.unquote_to_bytes(record["inputBytes"]).endswith(b"/caf\xe9.wav"))
    with open(os.path.join(out, "o", "summary.csv"), "rb") as f:
        test.assertIn(b"/caf\xe9.wav,", f.read())


def description_kept_in_bytes(test, received, out):
    model = json.loads(received.decode("utf-8"))["noteModel"]
    test.assertEqual(model["description"], "\ufffd\ufffd caf\ufffd")
    test.assertEqual(urllib.parse.unquote_to_bytes(model["descriptionBytes"]), b"\xff\xfe caf\xe9")


def summary_rows(out, name="o/summary.csv"):
    with open(os.path.join(out, name), newline="", encoding="utf-8", errors="surrogateescape") as f:
        rows = list(csv.reader(f))
    assert rows[0] == ["input", "status", "error", "seconds", "tempo", "key", "notes", "elapsed"], rows[0]
    return rows[1:]


def summary_lists(*expected, name="o/summary.csv"):
    """The summary has a row for each name, by its last part, and a failed
    one for each refusal."""
    def check(test, received, out):
        rows = summary_rows(out, name)
        test.assertEqual(sorted(os.path.basename(r[0]) for r in rows), sorted(expected))
        for row in rows:
            test.assertTrue(row[1] == "done" or row[1] == "failed", row)
    return check


def summary_names_are_safe(test, received, out):
    """A carriage return stays inside its quoted field; a name that a
    spreadsheet would run as a formula is written as ./NAME."""
    test.assertEqual([r[0] for r in summary_rows(out)], ["./=HYPERLINK(1).wav", "cr\rreturn.wav"])


def holds(*names):
    """The case's output folder `o` holds these files, and nothing else."""
    def check(test, received, out):
        test.assertEqual(sorted(os.listdir(os.path.join(out, "o"))), sorted(names))
    return check


def nothing_in_dev(test, received, out):
    test.assertFalse(os.path.lexists("/dev/stdin.json"))


def still_a_wav(name):
    def check(test, received, out):
        with open(os.path.join(out, name), "rb") as f:
            test.assertEqual(f.read(), wav())
    return check


SLOWEST_TEMPO = b"\x00\xff\x51\x03\xff\xff\xff"  # 16.8 s a quarter note
MINUTES_59 = 59 * 60 * 1920  # ticks at 120 bpm, 960 a quarter

FIXTURES = {
    "ok.wav": lambda: wav(),
    "ok.mid": lambda: smf([b"\x00\x90\x45\x64", vlq(960) + b"\x80\x45\x00"]),
    # 2000 stereo frames declaring 10^9 Hz: one stretch block would be 10^8 frames.
    "rate_1e9.wav": lambda: wav(rate=1000000000, channels=2),
    # One note of 1351 ticks at 1 tick a quarter of 16.8 s: 6.3 hours.
    "note_6h.mid": lambda: smf([SLOWEST_TEMPO, b"\x00\x90\x45\x64", vlq(1351) + b"\x80\x45\x00"], 1),
    "note_huge.mid": lambda: smf([SLOWEST_TEMPO, b"\x00\x90\x45\x64",
                                  vlq(0x0FFFFFFF) + b"\x80\x45\x00"], 1),
    # 25 voices of 59 minutes each: 24.6 hours of notes in under an hour.
    "voices_25h.mid": lambda: smf([b"\x00\x90" + bytes([40 + k, 100]) for k in range(25)] +
                                  [vlq(MINUTES_59) + b"\x80\x28\x00"] +
                                  [b"\x00\x80" + bytes([40 + k, 0]) for k in range(1, 25)]),
    # 8000 notes at one onset and pitch.
    "same_8000.mid": lambda: smf([b"\x00\x90\x3c\x64"] * 8000 + [b"\x00\x80\x3c\x00"] * 8000, 480),
    # A valid header, then more than any MIDI file the reader takes.
    "oversized.mid": lambda: smf([]) + bytes(16 << 20),
    # Rates and channel counts that cost by their declared numbers.
    "rate_1.wav": lambda: wav(rate=1, frames=200),
    "rate_1e9_mono.wav": lambda: wav(rate=1000000000),
    "channels_1024.wav": lambda: wav(channels=1024, frames=2),
    # A recording of NaN only: silence, never full-scale clicks.
    "nan.wav": lambda: float_wav([float("nan")] * 22050),
    # Weights whose first tensor claims 256 x 64 x 255 x 255 values (4 GB) in
    # a file that ends after its shape.
    "huge.knm": lambda: knm(c1=256, harmonics=64, kt1=255, kf1=255, cut_after_first_shape=True),
    # Finite weights of 1e38: the network overflows, its velocities are NaN.
    "overflowing.knm": lambda: knm(weight=1e38),
    "burst.wav": lambda: wav(frames=6000, silence=6000),
    "latin1.knm": lambda: knm(description=b"\xff\xfe caf\xe9"),
    "ok.flac": flac,
    # Nothing invented: white noise, hiss at -66 dBFS; and a stereo
    # recording whose channels cancel in the mono mix.
    "noise.wav": lambda: wav(samples=noise(12000, 5)),
    "hiss.wav": lambda: wav(samples=noise(16, 3)),
    "antiphase.wav": lambda: wav(channels=2, frames=22050, antiphase=True),
    # A recording whose picture output would have its name.
    "take.png": lambda: wav(),
    ("n" * 250 + ".wav"): lambda: wav(),
}


# ------------------------------------------------------------------- cases

@dataclass
class Link:
    """A symbolic link in a case's tree; its target may name {full}, {out} ..."""
    target: str


LOCKED = "locked"  # a folder of a case's tree that its run cannot read


@dataclass
class Case:
    name: str
    args: Tuple[str, ...]  # {inputs}, {out}, {null} and {full} are replaced by paths
    code: int
    words: Tuple[str, ...] = ()  # in the one line on standard error, or on standard output
    warns: Tuple[str, ...] = ()  # in standard error of a run that succeeds
    # Files made in the case's own folder before the run: a function giving
    # the bytes, a Link, or LOCKED for a folder; names may hold folders.
    tree: Dict[str, object] = field(default_factory=dict)
    one_line: bool = True  # a failing run says one line; else other recordings may warn too
    cwd: Optional[str] = None  # where the run starts (default: the test's root)
    seconds: float = 30  # a generous bound that only a runaway passes
    outputs: Tuple[str, ...] = ()  # what the output folder holds afterwards
    stdout_into: Optional[str] = None  # "{full}": standard output into that device
    fifo: Optional[str] = None  # a FIFO made in the output folder, read while the case runs
    file_size_limit: Optional[int] = None  # RLIMIT_FSIZE of the run, in bytes (SIGXFSZ as it is)
    stdin_from: Optional[str] = None  # a file the run reads as standard input
    # check(test, received, out): what the FIFO, or else standard output,
    # received, and the case's folder
    check: Optional[Callable] = field(default=None, repr=False)


LONG_NAME = "n" * 251 + ".wav"  # 255 bytes: no room for a suffix beside it


def whole_wav(test, received, out):
    """Nothing but one WAV file: its RIFF chunk ends with the bytes."""
    test.assertEqual(received[:4], b"RIFF")
    test.assertEqual(len(received), 8 + struct.unpack("<I", received[4:8])[0])


CASES = [
    # Options: NaN and the infinities pass no range.
    Case("nan-factor", ("stretch", "{inputs}/ok.wav", "{out}/x.wav", "--factor", "nan"), 1,
         ("--factor", "nan")),
    Case("inf-factor", ("stretch", "{inputs}/ok.wav", "{out}/x.wav", "--factor", "inf"), 1,
         ("--factor",)),
    Case("nan-a4-synth", ("synth", "{inputs}/ok.mid", "{out}/x.wav", "--a4", "nan"), 1, ("--a4",)),
    Case("nan-a4-transcribe", ("transcribe", "{inputs}/ok.wav", "-o", "{out}", "--a4", "-nan"), 1,
         ("--a4",)),
    Case("nan-tolerance", ("score", "{inputs}/ok.mid", "{inputs}/ok.mid", "--tolerance", "nan"), 1,
         ("--tolerance",)),
    # Declared sizes that would cost without bound.
    Case("stretch-rate-1e9", ("stretch", "{inputs}/rate_1e9.wav", "{out}/x.wav", "--factor", "0.25"),
         1, ("rate_1e9.wav", "Hz")),
    Case("synth-6-hours", ("synth", "{inputs}/note_6h.mid", "{out}/x.wav"), 1,
         ("note_6h.mid", "synth renders at most")),
    Case("synth-huge-note", ("synth", "{inputs}/note_huge.mid", "{out}/x.wav"), 1,
         ("note_huge.mid", "synth renders at most")),
    Case("synth-25-voice-hours", ("synth", "{inputs}/voices_25h.mid", "{out}/x.wav"), 1,
         ("voices_25h.mid", "of notes")),
    Case("synth-dev-zero", ("synth", "/dev/zero", "{out}/x.wav"), 1, ("/dev/zero", "MThd")),
    Case("score-dev-zero", ("score", "/dev/zero", "{inputs}/ok.mid"), 1, ("/dev/zero", "MThd")),
    Case("synth-oversized-midi", ("synth", "{inputs}/oversized.mid", "{out}/x.wav"), 1,
         ("oversized.mid", "larger than")),
    Case("score-8000-at-one-onset", ("score", "{inputs}/same_8000.mid", "{inputs}/same_8000.mid"),
         0, ("note F1          1.0000",)),
    # Outputs that are not regular files are written into, never replaced.
    Case("stretch-into-null", ("stretch", "{inputs}/ok.wav", "{null}", "--factor", "2"), 0),
    Case("convert-into-null", ("convert", "{inputs}/ok.wav", "{null}"), 0),
    Case("synth-into-full", ("synth", "{inputs}/ok.mid", "{full}"), 1,
         ("{full}", "No space left")),
    Case("synth-into-fifo", ("synth", "{inputs}/ok.mid", "{out}/pipe"), 0, fifo="pipe",
         check=whole_wav, outputs=("pipe",)),
    Case("synth-into-stdout", ("synth", "{inputs}/ok.mid", "/dev/stdout"), 0, check=whole_wav),
    Case("info-into-full", ("info", "{inputs}/ok.wav"), 1, ("standard output",),
         stdout_into="{full}"),
    # An output never replaces its input, by any name.
    Case("stretch-onto-input", ("stretch", "{inputs}/ok.wav", "{inputs}/ok.wav", "--factor", "2"),
         1, ("replace the input",)),
    Case("convert-onto-input", ("convert", "{inputs}/ok.wav", "{inputs}/./ok.wav"), 1,
         ("replace the input",)),
    Case("synth-onto-input", ("synth", "{inputs}/ok.mid", "{inputs}/../inputs/ok.mid"), 1,
         ("replace the input",)),
    # Names and write errors.
    Case("synth-longest-name", ("synth", "{inputs}/ok.mid", "{out}/" + LONG_NAME), 0,
         outputs=(LONG_NAME,)),
    Case("synth-file-too-large", ("synth", "{inputs}/ok.mid", "{out}/big.wav"), 1,
         ("{out}/big.wav:",), file_size_limit=4096),
    # transcribe: bounds decided from the header, before the samples are read.
    Case("transcribe-rate-1", ("transcribe", "{inputs}/rate_1.wav", "-o", "{out}"), 1,
         ("rate_1.wav", "1 Hz is outside")),
    Case("transcribe-rate-1e9", ("transcribe", "{inputs}/rate_1e9_mono.wav", "-o", "{out}"), 1,
         ("rate_1e9_mono.wav", "Hz is outside")),
    Case("transcribe-1024-channels", ("transcribe", "{inputs}/channels_1024.wav", "-o", "{out}"),
         1, ("channels_1024.wav", "1024 channels")),
    Case("transcribe-nan-samples", ("transcribe", "{inputs}/nan.wav", "-o", "{out}"), 1,
         ("nan.wav", "silent")),
    Case("transcribe-dev-zero", ("transcribe", "/dev/zero", "-o", "{out}"), 1, ("/dev/zero",)),
    # transcribe: its outputs never replace its input, and go together.
    Case("transcribe-onto-input", ("transcribe", "{inputs}/take.png"), 1,
         ("replace the input",)),
    Case("transcribe-longest-name", ("transcribe", "{inputs}/" + "n" * 250 + ".wav", "-o", "{out}",
                                     "--quiet"), 0,
         outputs=tuple("n" * 250 + s for s in (".json", ".mid", ".png"))),
    Case("transcribe-stdout-into-full", ("transcribe", "{inputs}/ok.wav", "--format", "csv",
                                         "-o", "-"), 1, ("standard output",), stdout_into="{full}"),
    Case("transcribe-stdout-binary", ("transcribe", "{inputs}/ok.wav", "--format", "png",
                                      "-o", "-"), 1, ("one text format",)),
    # transcribe: weights files that claim more than they hold, that cannot
    # be read, or whose network overflows.
    Case("transcribe-knm-claims-4-gb", ("transcribe", "{inputs}/ok.wav", "--note-model",
                                        "{inputs}/huge.knm", "-o", "{out}"), 1,
         ("huge.knm", "truncated", "1065369600 values")),
    Case("transcribe-knm-proc-mem", ("transcribe", "{inputs}/ok.wav", "--note-model",
                                     "/proc/self/mem", "-o", "{out}"), 1,
         ("/proc/self/mem", "Input/output error")),
    Case("transcribe-knm-overflowing", ("transcribe", "{inputs}/burst.wav", "--note-model",
                                        "{inputs}/overflowing.knm", "--format", "csv", "-o", "-"),
         0, warns=("not finite numbers", "notes without a finite velocity dropped"),
         check=csv_velocities_in_range),
    # transcribe: names and text that are not UTF-8 are kept.
    Case("transcribe-name-not-utf8", ("transcribe", "{out}/in", "-o", "{out}/o", "-q"), 0,
         tree={"in/" + CAFE: wav}, outputs=("in", "o"), check=names_kept_in_bytes),
    Case("transcribe-description-not-utf8", ("transcribe", "{inputs}/ok.wav", "--note-model",
                                             "{inputs}/latin1.knm", "--format", "json", "-o", "-"),
         0, check=description_kept_in_bytes),
    Case("transcribe-summary-names", ("transcribe", "=HYPERLINK(1).wav", "cr\rreturn.wav", "-o", "o",
                                      "-q"), 0, cwd="{out}",
         tree={"=HYPERLINK(1).wav": wav, "cr\rreturn.wav": wav},
         outputs=("=HYPERLINK(1).wav", "cr\rreturn.wav", "o"), check=summary_names_are_safe),
    # transcribe: no output replaces an input or another output of the run,
    # the summary included; refused before any work.
    Case("transcribe-output-onto-another-input", ("transcribe", "{out}/a.wav", "{out}/a.notes.txt",
                                                  "--format", "mirex", "-q"), 1,
         ("a.wav: its output {out}/a.notes.txt would replace the input {out}/a.notes.txt",),
         tree={"a.wav": wav, "a.notes.txt": wav}, one_line=False,
         outputs=("a.wav", "a.notes.txt", "a.notes.notes.txt"), check=still_a_wav("a.notes.txt")),
    Case("transcribe-output-onto-summary", ("transcribe", "{out}/in", "-o", "{out}/o", "--format",
                                            "csv", "-q"), 1,
         ("summary.wav: its output {out}/o/summary.csv would replace the run's summary",),
         tree={"in/summary.wav": wav, "in/other.wav": wav}, one_line=False, outputs=("in", "o"),
         check=summary_lists("summary.wav", "other.wav")),
    Case("transcribe-output-onto-named-summary", ("transcribe", "{out}/in", "-o", "{out}/o",
                                                  "--format", "json", "--summary", "{out}/o/x.json",
                                                  "-q"), 1,
         ("x.wav: its output {out}/o/x.json would replace the run's summary",),
         tree={"in/x.wav": wav, "in/y.wav": wav}, one_line=False, outputs=("in", "o"),
         check=summary_lists("x.wav", "y.wav", name="o/x.json")),
    Case("transcribe-summary-onto-input", ("transcribe", "{out}/a.wav", "{out}/b.wav", "-o",
                                           "{out}/o", "--summary", "{out}/b.wav"), 1,
         ("{out}/b.wav: the run's summary would replace the input {out}/b.wav",),
         tree={"a.wav": wav, "b.wav": wav}, outputs=("a.wav", "b.wav")),
    # transcribe: folders whose entries or subfolders cannot be read.
    Case("transcribe-dangling-links", ("transcribe", "{out}/d", "-o", "{out}/o", "-q"), 1,
         ("0.wav: no such file (a symbolic link to missing.wav)",
          "z.wav: no such file (a symbolic link to gone.wav)"),
         tree={"d/0.wav": Link("missing.wav"), "d/a.wav": wav, "d/z.wav": Link("gone.wav")},
         one_line=False, outputs=("d", "o"), check=summary_lists("0.wav", "a.wav", "z.wav")),
    Case("transcribe-unreadable-subfolder", ("transcribe", "{out}/tree", "-r", "-o", "{out}/o",
                                             "-q"), 1,
         ("tree/locked: cannot read the folder: Permission denied",),
         tree={"tree/a.wav": wav, "tree/locked/b.wav": wav, "tree/locked": LOCKED},
         one_line=False, outputs=("tree", "o"), check=summary_lists("a.wav", "locked")),
    # transcribe: standard input (whole, so that FLAC comes through a pipe),
    # and names that are not files to put outputs beside.
    Case("transcribe-stdin-flac", ("transcribe", "-", "-o", "{out}", "-q"), 0,
         stdin_from="{inputs}/ok.flac", outputs=("stdin.json", "stdin.mid", "stdin.png")),
    Case("transcribe-stdin-named", ("transcribe", "-", "--name", "take", "--format", "csv", "-o",
                                    "{out}", "-q"), 0, stdin_from="{inputs}/ok.wav",
         outputs=("take.csv",)),
    Case("transcribe-stdin-needs-output", ("transcribe", "-", "-q"), 1,
         ("standard input (-) needs -o",), stdin_from="{inputs}/ok.wav"),
    Case("transcribe-dev-stdin-beside", ("transcribe", "/dev/stdin", "-q"), 1,
         ("/dev/stdin: its outputs cannot go beside it", "-o"), stdin_from="{inputs}/ok.wav",
         check=nothing_in_dev),
    # transcribe: what a killed run left (its process gone, its lock free)
    # is removed; what a live process holds stays.
    Case("transcribe-leftovers-removed", ("transcribe", "{inputs}/ok.wav", "-o", "{out}/o", "-q"),
         0, tree={"o/ok.json.part-99999999-0": lambda: b"half", "o/x.png.part-99999998-3": wav,
                  "o/y.mid.part-1-0": lambda: b"init's"},
         outputs=("o",), check=holds("ok.json", "ok.mid", "ok.png", "y.mid.part-1-0")),
    # transcribe: noise and hiss get no notes, key or chords; channels that
    # cancel in the mix are read from their difference.
    Case("transcribe-white-noise", ("transcribe", "{inputs}/noise.wav", "--format", "json", "-o",
                                    "-"), 0, warns=("steady noise",), check=no_music),
    Case("transcribe-hiss", ("transcribe", "{inputs}/hiss.wav", "--format", "json", "-o", "-"), 0,
         warns=("nothing to hear",), check=no_music),
    Case("transcribe-antiphase", ("transcribe", "{inputs}/antiphase.wav", "--format", "json", "-o",
                                  "-"), 0, warns=("cancel each other out",), check=some_notes),
    # A full disk under the picture: the system's reason, and libpng says
    # nothing of its own.
    Case("transcribe-picture-onto-full-disk", ("transcribe", "{inputs}/ok.wav", "-o", "{out}/o",
                                               "--format", "png", "-q"), 1,
         ("o/ok.png: cannot write: No space left on device",), tree={"o/ok.png": Link("{full}")},
         outputs=("o",)),
    # A write past the file size limit fails that file, not the run.
    Case("transcribe-batch-file-too-large", ("transcribe", "{out}/a.wav", "{out}/b.wav", "-o",
                                             "{out}/o", "--format", "json", "-q"), 1,
         ("o/a.json: cannot write: File too large", "o/b.json: cannot write: File too large"),
         tree={"a.wav": wav, "b.wav": wav}, one_line=False, file_size_limit=1024,
         outputs=("a.wav", "b.wav", "o"), check=summary_lists("a.wav", "b.wav")),
    Case("transcribe-file-too-large", ("transcribe", "{inputs}/ok.wav", "-o", "{out}", "--quiet"),
         1, ("{out}/ok.",), file_size_limit=1024),
]


# ------------------------------------------------------------------ runner

def snapshot(root, skip):
    """What every file below root is, but for the folder `skip`: regular files
    by content, others by kind and device number."""
    found = {}
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if os.path.join(folder, d) != skip]
        for name in files + dirs:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            if stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    found[path] = ("file", hashlib.sha256(f.read()).hexdigest())
            else:
                found[path] = (stat.S_IFMT(info.st_mode), info.st_rdev)
    return found


def limits(file_size, locked):
    def apply():
        if locked:
            without_folder_permission_override()
        if not SANITIZED:
            resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))
        if file_size is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))
    return apply


class FifoReader(threading.Thread):
    """Reads a FIFO to its end; released by hand if no writer ever opens it."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path, self.data = path, b""
        self.start()

    def run(self):
        with open(self.path, "rb") as f:
            self.data = f.read()

    def finish(self):
        if self.is_alive():
            os.close(os.open(self.path, os.O_WRONLY | os.O_NONBLOCK))
        self.join(10)


class HostileInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.root = cls.tmp.name
        os.chmod(cls.root, 0o755)  # for the runs of another user
        cls.inputs = os.path.join(cls.root, "inputs")
        os.mkdir(cls.inputs)
        for name, make in FIXTURES.items():
            with open(os.path.join(cls.inputs, name), "wb") as f:
                f.write(make())
        # Where the command line's own temporary files go (for outputs that
        # are not regular files): inside the watched tree.
        cls.scratch = os.path.join(cls.root, "tmp")
        os.mkdir(cls.scratch)
        # Device nodes of our own where we may make them: a faulty build run
        # as root must not replace the system's /dev/null.
        cls.devices = {}
        for name, minor in (("null", 3), ("full", 7)):
            path = os.path.join(cls.inputs, name)
            try:
                os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, minor))
                cls.devices[name] = path
            except OSError:
                cls.devices[name] = "/dev/" + name  # not root: it cannot be replaced
        cls.env = dict(os.environ, TMPDIR=cls.scratch)
        if SANITIZED:
            cls.env["ASAN_OPTIONS"] = (os.environ.get("ASAN_OPTIONS", "") +
                                       ":hard_rss_limit_mb=%d" % (MEMORY_LIMIT >> 20))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def fill(self, text, out):
        return text.format(inputs=self.inputs, out=out, **self.devices)

    def make_tree(self, case, out):
        locked = []
        for name, make in case.tree.items():
            path = os.path.join(out, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if make is LOCKED:
                os.makedirs(path, exist_ok=True)
                locked.append(path)
            elif isinstance(make, Link):
                os.symlink(self.fill(make.target, out), path)
            else:
                with open(path, "wb") as f:
                    f.write(make())
        if locked:
            for folder, dirs, _ in os.walk(out):
                os.chmod(folder, 0o777)
            for path in locked:
                os.chmod(path, 0)
        return locked

    def run_case(self, case):
        out = os.path.join(self.root, "out-" + case.name)
        os.mkdir(out)
        locked = self.make_tree(case, out)
        before = snapshot(self.root, out)
        reader = None
        if case.fifo:
            os.mkfifo(os.path.join(out, case.fifo))
            reader = FifoReader(os.path.join(out, case.fifo))
        stdout = open(self.fill(case.stdout_into, out), "wb") if case.stdout_into else \
            subprocess.PIPE
        stdin = open(self.fill(case.stdin_from, out), "rb") if case.stdin_from else \
            subprocess.DEVNULL
        started = time.monotonic()
        try:
            result = subprocess.run([CLI] + [self.fill(a, out) for a in case.args],
                                    stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                                    cwd=self.fill(case.cwd, out) if case.cwd else self.root,
                                    env=self.env,
                                    preexec_fn=limits(case.file_size_limit, bool(locked)),
                                    timeout=case.seconds * (4 if SANITIZED else 1))
        finally:
            if case.stdin_from:
                stdin.close()
            if case.stdout_into:
                stdout.close()
            if reader:
                reader.finish()
            for path in locked:
                os.chmod(path, 0o755)
        elapsed = time.monotonic() - started
        stderr = result.stderr.decode(errors="replace")
        self.assertEqual(result.returncode, case.code, stderr)
        if case.code == 0:
            text = result.stdout.decode(errors="replace") if result.stdout else ""
        elif case.one_line:
            lines = stderr.strip().splitlines()
            self.assertEqual(len(lines), 1, stderr)
            text = lines[0]
        else:
            text = stderr
        for word in case.words:
            self.assertIn(self.fill(word, out), text)
        for word in case.warns:
            self.assertIn(self.fill(word, out), stderr)
        self.assertNotIn(".part", stderr)
        self.assertEqual(sorted(os.listdir(out)), sorted(case.outputs))
        self.assertEqual(snapshot(self.root, out), before)
        for name in ("null", "full"):
            self.assertTrue(stat.S_ISCHR(os.stat(self.devices[name]).st_mode))
        if case.check:
            case.check(self, reader.data if reader else result.stdout, out)
        return elapsed

    def test_cases(self):
        for case in CASES:
            with self.subTest(case.name):
                self.run_case(case)

    def test_signals_while_writing_leave_no_temporary_file(self):
        # A FIFO output nobody reads holds the finished run in its last step,
        # with its temporary file in TMPDIR, until the signal comes.
        for number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=number):
                out = os.path.join(self.root, "signal-%d" % number)
                os.mkdir(out)
                fifo = os.path.join(out, "pipe")
                os.mkfifo(fifo)
                # A shell without job control starts background jobs with
                # SIGINT ignored, which the command line keeps ignoring.
                process = subprocess.Popen(
                    [CLI, "synth", os.path.join(self.inputs, "ok.mid"), fifo],
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=self.env,
                    preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
                deadline = time.monotonic() + 60
                while not os.listdir(self.scratch) and time.monotonic() < deadline:
                    time.sleep(0.01)
                self.assertTrue(os.listdir(self.scratch), "no temporary file appeared")
                time.sleep(0.2)  # into the blocking open of the FIFO
                process.send_signal(number)
                _, stderr = process.communicate(timeout=60)
                self.assertEqual(process.returncode, -number, stderr)
                self.assertEqual(os.listdir(self.scratch), [])
                self.assertEqual(os.listdir(out), ["pipe"])


if __name__ == "__main__":
    unittest.main()
