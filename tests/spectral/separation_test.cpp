// Track separation end to end: a mono mix of two harmonic tones, one note
// grid step naming both, processed in frames of 4096 with 50 % overlap
// through WndFunc (Hann), FFTWave, SetSsWeight, SpcFilter and InvFFTWave,
// and overlap-added. Periodic Hann windows at 50 % overlap add up to 1, so
// an unmasked pass returns the mix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "korimbal.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr std::int32_t kRate = 44100;
constexpr std::int32_t kN = 4096;
constexpr std::size_t kFrame = kN;
constexpr std::size_t kHop = kFrame / 2;
constexpr std::size_t kLength = 16 * kHop;
// Measured where every sample has two overlapping frames.
constexpr std::size_t kMeasureBegin = kFrame;
constexpr std::size_t kMeasureEnd = kLength - kFrame;

struct Tone {
  std::int32_t pitch;
  std::vector<double> amplitudes;  // of harmonics 1, 2, 3, ...
};

double Frequency(std::int32_t pitch) { return 440.0 * std::pow(2.0, (pitch - 69) / 12.0); }

std::vector<std::int16_t> Mix(const Tone& a, const Tone& b) {
  std::vector<std::int16_t> mix(kLength);
  for (std::size_t j = 0; j < kLength; ++j) {
    double v = 0.0;
    for (const Tone* tone : {&a, &b}) {
      for (std::size_t h = 0; h < tone->amplitudes.size(); ++h) {
        const double omega =
            2.0 * kPi * Frequency(tone->pitch) * static_cast<double>(h + 1) / kRate;
        v += tone->amplitudes[h] * std::sin(omega * static_cast<double>(j));
      }
    }
    mix[j] = static_cast<std::int16_t>(std::lround(v));
  }
  return mix;
}

// The tone's share of y: the energy at its harmonics, each read by a
// Hann-weighted projection on the harmonic's frequency over the measured
// span (resolution about 4 Hz, far finer than the distance of any two
// harmonics of the tones used here).
double ToneEnergy(const std::vector<double>& y, const Tone& tone) {
  double energy = 0.0;
  for (std::size_t h = 0; h < tone.amplitudes.size(); ++h) {
    const double omega = 2.0 * kPi * Frequency(tone.pitch) * static_cast<double>(h + 1) / kRate;
    std::complex<double> sum = 0.0;
    double weightSum = 0.0;
    for (std::size_t j = kMeasureBegin; j < kMeasureEnd; ++j) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(j - kMeasureBegin) /
                                            static_cast<double>(kMeasureEnd - kMeasureBegin));
      sum += y[j] * w * std::polar(1.0, -omega * static_cast<double>(j));
      weightSum += w;
    }
    const double amplitude = 2.0 * std::abs(sum) / weightSum;
    energy += amplitude * amplitude;
  }
  return energy;
}

double Decibels(double ratio) { return 10.0 * std::log10(ratio); }

// The weights of a grid step with tone a on track 0 and tone b on track 1.
std::vector<double> TrackWeights(std::int32_t pitchA, std::int32_t pitchB) {
  std::vector<std::uint16_t> step(128, 0);
  step[static_cast<std::size_t>(pitchA)] = 0x0001;
  step[static_cast<std::size_t>(pitchB)] = 0x0002;
  std::vector<double> weights(16 * (kFrame / 2 + 1));
  std::vector<double> coverage(kFrame / 2 + 1);
  EXPECT_EQ(SetSsWeight(step.data(), weights.data(), coverage.data(), 0, kRate, kN), 0);
  return weights;
}

// One track's share of the mix, frame by frame.
std::vector<double> Separate(const std::vector<std::int16_t>& mix,
                             const std::vector<double>& weights, std::int32_t track) {
  std::vector<double> out(mix.size(), 0.0);
  std::vector<std::int16_t> frame(kFrame);
  std::vector<double> magnitudes(kFrame / 2 + 1);
  std::vector<double> phases(kFrame / 2 + 1);
  for (std::size_t start = 0; start + kFrame <= mix.size(); start += kHop) {
    std::copy_n(mix.begin() + static_cast<std::ptrdiff_t>(start), kFrame, frame.begin());
    EXPECT_EQ(WndFunc(frame.data(), kN, 16, 1, 0), 0);
    EXPECT_EQ(FFTWave(frame.data(), magnitudes.data(), phases.data(), kN, 1), 0);
    EXPECT_EQ(SpcFilter(magnitudes.data(), weights.data(), kN, 1, track), 0);
    EXPECT_EQ(InvFFTWave(frame.data(), magnitudes.data(), phases.data(), kN, 1), 0);
    for (std::size_t j = 0; j < kFrame; ++j) out[start + j] += frame[j];
  }
  return out;
}

TEST(Separation, EachTrackKeepsItsToneAtLeast15DecibelsAboveTheOther) {
  // A3 (220 Hz) on track 0 and C5 (523.25 Hz) on track 1, three harmonics
  // each: no harmonic of one tone lies in a band of the other's comb.
  const Tone a3{57, {6000, 3000, 2000}};
  const Tone c5{72, {6000, 3000, 2000}};
  const std::vector<std::int16_t> mix = Mix(a3, c5);
  const std::vector<double> weights = TrackWeights(a3.pitch, c5.pitch);

  const std::vector<double> track0 = Separate(mix, weights, 0);
  const std::vector<double> track1 = Separate(mix, weights, 1);
  EXPECT_GE(Decibels(ToneEnergy(track0, a3) / ToneEnergy(track0, c5)), 15.0);
  EXPECT_GE(Decibels(ToneEnergy(track1, c5) / ToneEnergy(track1, a3)), 15.0);
  // Each track keeps most of its own tone.
  const std::vector<double> input(mix.begin(), mix.end());
  EXPECT_GE(Decibels(ToneEnergy(track0, a3) / ToneEnergy(input, a3)), -3.0);
  EXPECT_GE(Decibels(ToneEnergy(track1, c5) / ToneEnergy(input, c5)), -3.0);
}

TEST(Separation, BinsInsideBothTracksCombsAreSplitBetweenThem) {
  // E5 (659.26 Hz) is 0.74 Hz from the third harmonic of A3 (660 Hz), well
  // inside the bands of both combs: the normalised weights there are about
  // 0.5 for each track, so each output keeps about half of E5's amplitude,
  // whatever the A3 tone itself holds at 660 Hz (here nothing).
  const Tone a3{57, {6000, 3000}};
  const Tone e5{76, {6000}};
  const std::vector<std::int16_t> mix = Mix(a3, e5);
  const std::vector<double> weights = TrackWeights(a3.pitch, e5.pitch);
  const std::vector<double> input(mix.begin(), mix.end());
  const double e5Input = ToneEnergy(input, e5);

  const std::vector<double> track0 = Separate(mix, weights, 0);
  const std::vector<double> track1 = Separate(mix, weights, 1);
  EXPECT_NEAR(Decibels(ToneEnergy(track0, e5) / e5Input), -6.0, 1.5);
  EXPECT_NEAR(Decibels(ToneEnergy(track1, e5) / e5Input), -6.0, 1.5);
  EXPECT_GE(Decibels(ToneEnergy(track0, a3) / ToneEnergy(track1, a3)), 40.0);
}

}  // namespace
