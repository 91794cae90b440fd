"""Timbres of our own: a MIDI file rendered by additive, FM, plucked-string
and noise-excited voices, each channel with a random spectral envelope,
detuning, vibrato and envelope, drums as noise bursts and swept sines, and
the mix in a simulated room. Every draw comes from the render seed, so a
rebuild gives the same audio. The timbres follow no General MIDI program,
so the training leaves the instrument family of these recordings out."""
import random

import numpy as np
from scipy import signal

from . import midi

KINDS = ("additive", "fm", "pluck", "noise")


class Voice:
    """One channel's instrument: drawn once, played for every note."""

    def __init__(self, rng):
        self.kind = rng.choice(KINDS)
        self.partials = rng.randint(3, 24)
        tilt = rng.uniform(0.3, 2.0)
        self.amps = np.array([rng.uniform(0.2, 1.0) / (k + 1) ** tilt for k in range(self.partials)])
        if rng.random() < 0.3:  # hollow: odd partials only
            self.amps[1::2] *= rng.uniform(0, 0.2)
        self.inharmonic = rng.choice([0.0, 0.0, rng.uniform(1e-5, 4e-4)])
        self.detune = rng.choice([0.0, rng.uniform(2, 12)])  # cents between two copies
        self.vibrato = (rng.uniform(4, 7), rng.uniform(0, 25)) if rng.random() < 0.4 else (0.0, 0.0)
        self.attack = rng.uniform(0.001, 0.06)
        self.decay = rng.uniform(0.1, 3.0)          # seconds to fall by 1/e while held
        self.sustain = rng.uniform(0.0, 0.9)
        self.release = rng.uniform(0.02, 0.4)
        self.partial_decay = rng.uniform(0.0, 3.0)  # higher partials die faster
        self.fm_ratio = rng.choice([1.0, 2.0, 3.0, 0.5, 1.41, 3.5])
        self.fm_index = rng.uniform(0.5, 6.0)
        self.pluck_damping = rng.uniform(0.990, 0.9995)
        self.noise_q = rng.uniform(20, 200)

    def envelope(self, n, held, rate):
        t = np.arange(n) / rate
        env = np.minimum(1.0, t / self.attack)
        env *= self.sustain + (1 - self.sustain) * np.exp(-t / self.decay)
        release = t > held
        if release.any():
            at = env[~release][-1] if (~release).any() else 0.0
            env[release] = at * np.exp(-(t[release] - held) / (self.release / 4))
        return env

    def play(self, pitch, seconds, velocity, rate, rng):
        f0 = 440.0 * 2 ** ((pitch - 69) / 12)
        n = int((seconds + self.release) * rate) + 1
        t = np.arange(n) / rate
        amp = (velocity / 127.0) ** 1.6
        rate_v, depth = self.vibrato
        bend = 2 ** (depth / 1200 * np.sin(2 * np.pi * rate_v * t)) if depth else 1.0
        if self.kind == "pluck":
            y = self._pluck(f0, n, rate, rng)
        elif self.kind == "noise":
            y = self._noise(f0, n, rate, rng)
        elif self.kind == "fm":
            index = self.fm_index * np.exp(-t / max(0.05, self.decay))
            phase = 2 * np.pi * np.cumsum(f0 * bend) / rate
            y = np.sin(phase + index * np.sin(self.fm_ratio * phase))
        else:
            y = np.zeros(n)
            copies = [0.0, self.detune] if self.detune else [0.0]
            for cents in copies:
                base = np.cumsum(f0 * 2 ** (cents / 1200) * bend) / rate
                for k in range(self.partials):
                    h = (k + 1) * np.sqrt(1 + self.inharmonic * (k + 1) ** 2)
                    if f0 * h >= rate / 2 * 0.95:
                        break
                    decay = np.exp(-t * self.partial_decay * k / 4) if self.partial_decay else 1.0
                    y += self.amps[k] * decay * np.sin(2 * np.pi * h * base + rng.uniform(0, 6.3))
        return amp * y * self.envelope(n, seconds, rate)

    def _pluck(self, f0, n, rate, rng):
        """Karplus-Strong: a burst of noise circulating in a delay line of one period."""
        period = max(2, int(round(rate / f0)))
        burst = np.zeros(n)
        burst[:period] = np.random.default_rng(rng.randrange(2 ** 32)).uniform(-1, 1, period)
        a = np.zeros(period + 2)
        a[0], a[period], a[period + 1] = 1.0, -self.pluck_damping / 2, -self.pluck_damping / 2
        return signal.lfilter([1.0], a, burst) * 0.7

    def _noise(self, f0, n, rate, rng):
        """Noise through resonators at the first partials (bowed or blown)."""
        noise = np.random.default_rng(rng.randrange(2 ** 32)).standard_normal(n)
        y = np.zeros(n)
        for k in range(min(self.partials, 8)):
            f = f0 * (k + 1)
            if f >= rate / 2 * 0.9:
                break
            b, a = signal.iirpeak(f, self.noise_q, rate)
            y += self.amps[k] * signal.lfilter(b, a, noise)
        return y / (np.abs(y).max() + 1e-9)


def _drum(pitch, velocity, rate, rng):
    n = int(0.4 * rate)
    t = np.arange(n) / rate
    amp = (velocity / 127.0) ** 1.5
    noise = np.random.default_rng(rng.randrange(2 ** 32)).standard_normal(n)
    if pitch in (35, 36):  # kick: a falling sine
        return amp * np.sin(2 * np.pi * np.cumsum(50 + 100 * np.exp(-t * 30)) / rate) * np.exp(-t * 12)
    if pitch in (38, 40, 37, 39):  # snare: noise and a short tone
        return amp * (0.7 * noise * np.exp(-t * 25) + 0.4 * np.sin(2 * np.pi * 190 * t) * np.exp(-t * 30))
    b, a = signal.butter(2, 6000 / (rate / 2), "high")  # cymbals and hats: bright noise
    return amp * 0.5 * signal.lfilter(b, a, noise) * np.exp(-t * rng.uniform(8, 40))


def room(y, rate, rng):
    """The mix in a room: an exponentially decaying noise response, some of it wet."""
    if rng.random() < 0.3:
        return y
    rt = rng.uniform(0.2, 1.5)
    n = int(rt * rate)
    t = np.arange(n) / rate
    ir = np.random.default_rng(rng.randrange(2 ** 32)).standard_normal(n) * np.exp(-6.9 * t / rt)
    ir[0] = 0
    wet = signal.fftconvolve(y, ir)[: len(y)]
    wet *= np.abs(y).max() / (np.abs(wet).max() + 1e-9)
    return y + rng.uniform(0.1, 0.5) * wet


def render(mid_path, wav_path, rate, rng):
    """Writes a 16-bit mono WAV of the file's notes (drums included) through our timbres."""
    from .render import write_wav
    truth = midi.read_truth(mid_path)
    drums = midi.read_drums(mid_path)
    seconds = max([n[1] for n in truth.notes] + [d[0] for d in drums] + [0.5]) + 2.0
    out = np.zeros(int(seconds * rate) + 1)
    voices = {}
    for on, off, pitch, velocity, _program, channel in truth.notes:
        voice = voices.setdefault(int(channel), Voice(rng))
        y = voice.play(int(pitch), off - on, velocity * rng.uniform(0.9, 1.1), rate, rng)
        a = int(on * rate)
        out[a:a + len(y)] += y[: len(out) - a]
    for on, pitch, velocity in drums:
        y = _drum(int(pitch), velocity, rate, rng)
        a = int(on * rate)
        out[a:a + len(y)] += y[: len(out) - a]
    out = room(out, rate, rng)
    out *= rng.uniform(0.3, 0.9) * 32767 / (np.abs(out).max() + 1e-9)
    write_wav(wav_path, np.round(out).astype(np.int16)[:, None], rate)
    return {"voices": {c: v.kind for c, v in sorted(voices.items())}}
