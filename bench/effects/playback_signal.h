// The audio that the effect benchmarks play: 60 s of 44.1 kHz 16-bit stereo,
// something like music (three partials of a tone that steps by semitones, a
// bass line and low noise, different in the two channels).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "bench_noise.h"

namespace korimbal::bench {

constexpr std::int32_t kPlaybackRate = 44100;
constexpr std::size_t kPlaybackSeconds = 60;
constexpr std::size_t kPlaybackFrames = kPlaybackSeconds * kPlaybackRate;

// Interleaved stereo, with `padding` frames of silence before and after.
inline std::vector<std::int16_t> PlaybackSignal(std::size_t padding) {
  std::vector<std::int16_t> pcm(2 * (kPlaybackFrames + 2 * padding), 0);
  const std::vector<std::int32_t> noise = LcgNoise<std::int32_t>(kPlaybackFrames, 20);
  for (std::size_t j = 0; j < kPlaybackFrames; ++j) {
    const double t = static_cast<double>(j) / kPlaybackRate;
    const double f = 220.0 * std::pow(2.0, std::floor(t * 4.0) / 12.0 - 1.0);
    const double tone = 6000.0 * std::sin(2 * std::numbers::pi * f * t) +
                        3000.0 * std::sin(2 * std::numbers::pi * 2 * f * t) +
                        1500.0 * std::sin(2 * std::numbers::pi * 3 * f * t);
    const double bass = 5000.0 * std::sin(2 * std::numbers::pi * 55.0 * t);
    const double hiss = static_cast<double>(noise[j] - 2048);
    pcm[2 * (padding + j)] = static_cast<std::int16_t>(tone + bass + hiss);
    pcm[2 * (padding + j) + 1] = static_cast<std::int16_t>(0.7 * tone - bass - hiss);
  }
  return pcm;
}

}  // namespace korimbal::bench
