// Essentia's rhythm extractor (essentia.js from npm) on one WAV file, as a
// yardstick for scripts/evaluate-beats only: prints {"tempo", "beats"} as
// JSON. essentia.js is installed by `npm install essentia.js` into
// $XDG_CACHE_HOME/korimbal/essentia (never a dependency of what ships).
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { homedir } from "node:os";
import { join } from "node:path";

const cache = process.env.XDG_CACHE_HOME || join(homedir(), ".cache");
const require = createRequire(join(cache, "korimbal", "essentia", "node_modules", "x.js"));
const { EssentiaWASM, Essentia } = require("essentia.js");

// A 16-bit PCM WAV as mono floats at its own rate.
function readWav(path) {
  const b = readFileSync(path);
  let pos = 12, channels = 1, rate = 44100, data = null;
  while (pos + 8 <= b.length) {
    const id = b.toString("ascii", pos, pos + 4), size = b.readUInt32LE(pos + 4);
    if (id === "fmt ") { channels = b.readUInt16LE(pos + 10); rate = b.readUInt32LE(pos + 12); }
    if (id === "data") { data = b.subarray(pos + 8, pos + 8 + size); break; }
    pos += 8 + size + (size & 1);
  }
  const frames = Math.floor(data.length / (2 * channels));
  const mono = new Float32Array(frames);
  for (let i = 0; i < frames; i++) {
    let s = 0;
    for (let c = 0; c < channels; c++) s += data.readInt16LE(2 * (i * channels + c));
    mono[i] = s / channels / 32768;
  }
  return { mono, rate };
}

const { mono, rate } = readWav(process.argv[2]);
// The extractor expects 44.1 kHz: other rates read between samples.
let signal = mono;
if (rate !== 44100) {
  const n = Math.floor(mono.length * 44100 / rate);
  signal = new Float32Array(n);
  for (let i = 0; i < n; i++) {
    const x = i * rate / 44100, k = Math.floor(x), f = x - k;
    signal[i] = mono[k] * (1 - f) + (k + 1 < mono.length ? mono[k + 1] : 0) * f;
  }
}
const essentia = new Essentia(EssentiaWASM);
const r = essentia.RhythmExtractor2013(essentia.arrayToVector(signal), 208, "multifeature", 40);
const beats = Array.from(essentia.vectorToArray(r.ticks));
process.stdout.write(JSON.stringify({ tempo: beats.length > 1 ? r.bpm : 0, beats }));
