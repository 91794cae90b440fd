"""Audio from MIDI: FluidSynth through General MIDI soundfonts or the library's
own synthesis (`korimbal synth`), then augmentation (sox equalisation,
reverb, band limits, gain; added noise). Every step is drawn from the piece's
seed, so a rebuild gives the same recordings."""
import os
import random
import subprocess
import wave

import mido
import numpy as np

from . import timbres

SOUNDFONTS = {
    "fluidr3": "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "timgm6mb": "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "musescore": "/usr/share/sounds/sf3/MuseScore_General_Full.sf3",
}
SYNTH = "korimbal-synth"  # the library's note synthesis, which the demo uses
TIMBRES = "timbres"  # our own voices (timbres.py)


def render_fluidsynth(mid_path, wav_path, soundfont, rate, rng):
    args = ["fluidsynth", "-ni", "-q", "-o", "synth.dynamic-sample-loading=1", "-o", "synth.cpu-cores=1",
            "-o", "synth.polyphony=512", "-r", str(rate), "-g", f"{rng.uniform(0.3, 0.7):.3f}",
            "-R", str(int(rng.random() < 0.6)), "-C", str(int(rng.random() < 0.5)),
            "-F", wav_path, SOUNDFONTS[soundfont], mid_path]
    result = subprocess.run(args, capture_output=True, text=True)
    if result.returncode != 0 or not os.path.exists(wav_path):
        raise RuntimeError(f"fluidsynth failed on {mid_path}: {result.stderr[-300:]}")


def render_synth(korimbal, mid_path, wav_path, rate, rng):
    """The library's synthesis plays every channel as a pitched voice, so drums are removed first."""
    mid = mido.MidiFile(mid_path)
    for track in mid.tracks:
        kept, carry = [], 0
        for msg in track:
            if getattr(msg, "channel", None) == 9:
                carry += msg.time
                continue
            kept.append(msg.copy(time=msg.time + carry))
            carry = 0
        track[:] = kept
    stripped = wav_path + ".nodrums.mid"
    mid.save(stripped)
    try:
        args = [korimbal, "synth", stripped, wav_path, "--rate", str(rate),
                "--waveform", str(rng.choice([1, 2, 3]))]
        result = subprocess.run(args, capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError(f"korimbal synth failed on {mid_path}: {result.stderr[-300:]}")
    finally:
        os.remove(stripped)


def augment(wav_in, wav_out, rng):
    """sox: 0 to 3 equaliser bands, sometimes reverb, sometimes a band limit; returns the effect list."""
    effects = []
    for _ in range(rng.choice([0, 1, 1, 2, 3])):
        effects += ["equalizer", f"{rng.uniform(80, 8000):.0f}", f"{rng.uniform(0.5, 2.0):.2f}q",
                    f"{rng.uniform(-9, 9):.1f}"]
    if rng.random() < 0.3:
        effects += ["reverb", f"{rng.uniform(10, 70):.0f}", "50", f"{rng.uniform(20, 100):.0f}"]
    if rng.random() < 0.15:
        effects += ["highpass", f"{rng.uniform(40, 200):.0f}"]
    if rng.random() < 0.15:
        effects += ["lowpass", f"{rng.uniform(3000, 9000):.0f}"]
    effects += ["gain", "-n", f"{rng.uniform(-20, -1):.1f}"]
    result = subprocess.run(["sox", "-q", wav_in, "-b", "16", wav_out] + effects, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"sox failed on {wav_in}: {result.stderr[-300:]}")
    return effects


def read_wav(path):
    """(int16 array of shape (frames, channels), sample rate) of a 16-bit PCM WAV."""
    with wave.open(path) as w:
        if w.getsampwidth() != 2:
            raise ValueError(f"{path}: not 16-bit PCM")
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
        return data.reshape(-1, w.getnchannels()), w.getframerate()


def write_wav(path, pcm, rate):
    with wave.open(path, "wb") as w:
        w.setnchannels(pcm.shape[1])
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.ascontiguousarray(pcm, dtype="<i2").tobytes())


def add_noise(path, rng):
    """White or pink noise at 15..45 dB below the recording's RMS; returns the SNR or None."""
    if rng.random() >= 0.3:
        return None
    pcm, rate = read_wav(path)
    x = pcm.astype(np.float64)
    rms = np.sqrt(np.mean(x ** 2)) + 1e-9
    snr = rng.uniform(15, 45)
    gen = np.random.default_rng(rng.randrange(2 ** 32))
    noise = gen.standard_normal(x.shape)
    if rng.random() < 0.5:  # pink: white noise through a 1/f spectral tilt
        spectrum = np.fft.rfft(noise, axis=0)
        f = np.arange(spectrum.shape[0], dtype=np.float64)
        f[0] = 1
        noise = np.fft.irfft(spectrum / np.sqrt(f)[:, None], n=x.shape[0], axis=0)
    noise *= rms / (np.sqrt(np.mean(noise ** 2)) + 1e-12) / 10 ** (snr / 20)
    write_wav(path, np.clip(np.round(x + noise), -32768, 32767).astype(np.int16), rate)
    return round(snr, 1)


def render(mid_path, wav_path, source, rate, seed, korimbal):
    """Renders and augments one piece; returns a description of what was done."""
    rng = random.Random(seed)
    raw = wav_path + ".raw.wav"
    try:
        voices = None
        if source == SYNTH:
            render_synth(korimbal, mid_path, raw, rate, rng)
        elif source == TIMBRES:
            voices = timbres.render(mid_path, raw, rate, rng)["voices"]
        else:
            render_fluidsynth(mid_path, raw, source, rate, rng)
        effects = augment(raw, wav_path, rng) if rng.random() < 0.7 else None
        if effects is None:
            os.replace(raw, wav_path)
        snr = add_noise(wav_path, rng)
    finally:
        if os.path.exists(raw):
            os.remove(raw)
    description = {"effects": effects, "noise_snr_db": snr}
    if voices is not None:
        description["voices"] = voices
    return description
