#!/usr/bin/env python3
"""Peak memory and time of `korimbal transcribe` by recording length.

    bench/transcription/memory_curve.py [--minutes 1,10,60,180] [--threads 1,15]
                                         [--korimbal PATH] [--work DIR]

Makes 44.1 kHz stereo 16-bit WAV files of the given lengths (the demo piece,
rendered by `korimbal synth`, tiled, the right channel a little quieter),
transcribes each with the default options and writes the three default
outputs, and prints the wall-clock time and the peak resident memory of
the process (the kernel's ru_maxrss of the child) for every length and
thread count. The files are kept in the work folder for the next run (a
three-hour file takes 1.9 GB); docs/performance.md reports the figures.
"""

import argparse
import array
import os
import subprocess
import sys
import time
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RATE = 44100


def tile(block, seconds, path):
    """A stereo WAV of `seconds`, `block` (interleaved int16 frames) repeated."""
    frames = int(seconds * RATE)
    if os.path.exists(path) and os.path.getsize(path) == 44 + 4 * frames:
        return
    with wave.open(path + ".part", "wb") as f:
        f.setnchannels(2)
        f.setsampwidth(2)
        f.setframerate(RATE)
        written = 0
        data = block.tobytes()
        per = len(block) // 2
        while written < frames:
            take = min(per, frames - written)
            f.writeframes(data[:4 * take])
            written += take
    os.replace(path + ".part", path)


def run(korimbal, path, out, threads):
    start = time.monotonic()
    child = subprocess.Popen([korimbal, "transcribe", path, "-o", out, "--threads", str(threads), "-q"])
    _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        sys.exit(f"{korimbal} failed on {path} with status {status}")
    return time.monotonic() - start, usage.ru_maxrss / 1024  # MiB


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--minutes", default="1,10,60,180")
    parser.add_argument("--threads", default="1,15")
    parser.add_argument("--korimbal", default=os.path.join(ROOT, "build", "release", "tools", "korimbal", "korimbal"))
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench-memory"))
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    midi, mono = os.path.join(args.work, "demo.mid"), os.path.join(args.work, "demo.wav")
    subprocess.run([sys.executable, os.path.join(ROOT, "examples", "make_example_midi.py"), midi], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([args.korimbal, "synth", midi, mono], check=True, stdout=subprocess.DEVNULL)
    with wave.open(mono) as f:
        samples = array.array("h", f.readframes(f.getnframes()))
    block = array.array("h", [0]) * (2 * len(samples))
    block[0::2] = samples
    block[1::2] = array.array("h", (v * 3 // 4 for v in samples))
    counts = [int(n) for n in args.threads.split(",")]
    print("length     " + "".join(f"  {n:>2} threads: time, peak memory" for n in counts))
    for minutes in (float(m) for m in args.minutes.split(",")):
        path = os.path.join(args.work, f"stereo-{minutes:g}min.wav")
        tile(block, minutes * 60, path)
        cells = []
        for threads in counts:
            took, peak = run(args.korimbal, path, os.path.join(args.work, "out"), threads)
            cells.append(f"  {took:8.1f} s, {peak:7.0f} MiB        ")
        print(f"{minutes:6g} min" + "".join(cells), flush=True)


if __name__ == "__main__":
    main()
