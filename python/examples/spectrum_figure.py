#!/usr/bin/env python3
"""Analyses a WAV file and saves a figure of its tone spectrum with the
notes found in it drawn over it.

    spectrum_figure.py INPUT.wav OUTPUT.png

INPUT is 8- or 16-bit PCM, mono or stereo; 24- and 32-bit integer and
float files are first converted to 16-bit with korimbal.convert_wav.
"""

import os
import sys
import tempfile
import wave

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import korimbal  # noqa: E402

LOWEST_NOTE, SEMITONES, BINS_PER_SEMITONE, FRAMES_PER_SECOND = 21, 88, 3, 100


def read_pcm(path):
    """The samples of a WAV file as int16 or uint8, (n,) or (n, 2), and its rate."""
    try:
        with wave.open(path, "rb") as f:
            width, channels, rate = f.getsampwidth(), f.getnchannels(), f.getframerate()
            data = f.readframes(f.getnframes())
    except wave.Error:
        width = None
    if width not in (1, 2):
        # Anything else that the library accepts becomes 16-bit first.
        with tempfile.TemporaryDirectory() as folder:
            converted = os.path.join(folder, "16bit.wav")
            korimbal.convert_wav(path, converted)
            return read_pcm(converted)
    pcm = np.frombuffer(data, np.int16 if width == 2 else np.uint8)
    return (pcm.reshape(-1, 2) if channels == 2 else pcm), rate


def main(input_path, output_path):
    pcm, rate = read_pcm(input_path)
    spectrum = korimbal.analyze(pcm, rate, lowest_note=LOWEST_NOTE, semitones=SEMITONES,
                                bins_per_semitone=BINS_PER_SEMITONE,
                                frames_per_second=FRAMES_PER_SECOND, planes=("mix",))
    korimbal.smooth(spectrum)
    segments = korimbal.note_segments(spectrum, plane="mix", lowest_note=LOWEST_NOTE,
                                      bins_per_semitone=BINS_PER_SEMITONE,
                                      frames_per_second=FRAMES_PER_SECOND)
    mix = spectrum[:, korimbal.PLANES.index("mix")].astype(float)

    seconds = mix.shape[0] / FRAMES_PER_SECOND
    figure, axes = plt.subplots(figsize=(10, 5))
    axes.imshow(np.log1p(mix.T), origin="lower", aspect="auto", cmap="magma",
                extent=(0, seconds, LOWEST_NOTE - 0.5, LOWEST_NOTE + SEMITONES - 0.5))
    for s in segments:
        note = LOWEST_NOTE + s["column"]
        axes.plot([s["start_frame"] / FRAMES_PER_SECOND, s["end_frame"] / FRAMES_PER_SECOND],
                  [note, note], color="cyan", linewidth=2)
    axes.set_xlabel("time (s)")
    axes.set_ylabel("MIDI note")
    axes.set_title(f"{os.path.basename(input_path)}: {len(segments)} notes")
    figure.tight_layout()
    figure.savefig(output_path, dpi=100)
    print(f"{output_path}: {mix.shape[0]} frames, {len(segments)} notes")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
