// The analysis benchmarks' input: 10 s of 44.1 kHz stereo 16-bit audio and
// the settings it is analysed with.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "korimbal.h"

namespace korimbal::bench {

inline constexpr std::int32_t kRate = 44100;
inline constexpr std::int32_t kSeconds = 10;
inline constexpr std::int32_t kSamples = kRate * kSeconds;
inline constexpr std::int32_t kFps = 100;

// A sum of harmonic tones with onsets: every quarter second a note starts in
// one channel or both (a small melody over a slower bass line), eight
// harmonics falling as 1/h, each note decaying over about a second.
inline std::vector<std::int16_t> MusicLikeSignal() {
  std::vector<double> left(kSamples, 0.0);
  std::vector<double> right(kSamples, 0.0);
  const int melody[] = {64, 67, 71, 72, 74, 71, 67, 69, 76, 74, 72, 71, 69, 67, 65, 64};
  const int bass[] = {40, 45, 43, 38};
  const int noteLength = kRate * 2;
  auto addNote = [&](int note, int start, double amplitude, double pan) {
    const double f = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    for (int n = 0; n < noteLength && start + n < kSamples; ++n) {
      const double t = static_cast<double>(n) / kRate;
      const double envelope = amplitude * std::exp(-2.5 * t) * std::min(1.0, t * 200.0);
      double v = 0.0;
      for (int h = 1; h <= 8 && h * f < kRate / 2.0; ++h) {
        v += std::sin(2.0 * std::numbers::pi * f * h * t) / h;
      }
      left[static_cast<std::size_t>(start + n)] += (1.0 - pan) * envelope * v;
      right[static_cast<std::size_t>(start + n)] += pan * envelope * v;
    }
  };
  for (int step = 0; step < kSeconds * 4; ++step) {
    addNote(melody[step % 16], step * kRate / 4, 5000.0, 0.3 + 0.4 * ((step / 3) % 2));
    if (step % 4 == 0) addNote(bass[(step / 4) % 4], step * kRate / 4, 7000.0, 0.5);
  }
  std::vector<std::int16_t> pcm(2 * static_cast<std::size_t>(kSamples));
  for (std::size_t i = 0; i < left.size(); ++i) {
    pcm[2 * i] = static_cast<std::int16_t>(std::lround(std::clamp(left[i], -32768.0, 32767.0)));
    pcm[2 * i + 1] =
        static_cast<std::int16_t>(std::lround(std::clamp(right[i], -32768.0, 32767.0)));
  }
  return pcm;
}

// lowestNote 21, 88 semitones of 3 bins, samplesPerCycle 8, 100 frames per
// second over the whole signal.
inline AnalysisParams BenchParams(std::int32_t windowShape, std::int32_t flags) {
  AnalysisParams params{};
  params.sampleCount = kSamples;
  params.sampleRate = kRate;
  params.bitsPerSample = 16;
  params.channels = 2;
  params.lowestNote = 21;
  params.semitoneCount = 88;
  params.binsPerSemitone = 3;
  params.samplesPerCycle = 8;
  params.flags = flags;
  params.frameCount = kSeconds * kFps;
  params.framesPerSecond = kFps;
  params.windowShape = windowShape;
  return params;
}

// The two channels' mean, truncated toward minus infinity.
inline std::vector<std::int16_t> MixedToMono(const std::vector<std::int16_t>& stereo) {
  std::vector<std::int16_t> mono(stereo.size() / 2);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    mono[i] = static_cast<std::int16_t>((stereo[2 * i] + stereo[2 * i + 1]) >> 1);
  }
  return mono;
}

// The command line's analysis of a mono recording: Hamming window,
// samplesPerCycle 16, lowestNote 24, 84 semitones of 3 bins, 100 frames per
// second, the mix plane only.
inline AnalysisParams CommandLineParams() {
  AnalysisParams params = BenchParams(1, ANA_MIX);
  params.channels = 1;
  params.lowestNote = 24;
  params.semitoneCount = 84;
  params.samplesPerCycle = 16;
  return params;
}

}  // namespace korimbal::bench
