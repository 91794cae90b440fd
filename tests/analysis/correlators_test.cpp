#include "analysis/correlators.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numbers>
#include <vector>

#include "analysis/analysis_tables.h"

namespace korimbal::analysis {
namespace {

constexpr double kHalfPi = std::numbers::pi / 2.0;

struct Tables {
  std::vector<double> sine = std::vector<double>(kSineTableSize);
  std::vector<double> window = std::vector<double>(kWindowTableSize);
  Tables() {
    BuildSineTable(sine.data());
    BuildWindowTable(window.data());
  }
};

std::vector<std::int32_t> Noise(std::size_t count) {
  std::vector<std::int32_t> x(count);
  std::uint32_t seed = 7;
  for (std::int32_t& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<std::int32_t>(seed >> 16) - 32768;
  }
  return x;
}

TEST(PhaseIncrement, CountsTwoToTheTwentySixPerCycleModuloTwoToTheThirtyTwo) {
  EXPECT_EQ(PhaseIncrement(440.0, 44100.0), 669567u);
  // 40 cycles per sample: above 2^31, still exact in 32 unsigned bits.
  EXPECT_EQ(PhaseIncrement(40000.0, 1000.0), 2684354560u);
  // 64.25 cycles per sample: 64 whole cycles wrap away.
  EXPECT_EQ(PhaseIncrement(64250.0, 1000.0), 16777216u);
}

// At r = 1000 and f = 100 the trapezoid spans 238 samples and the Hamming
// window 300: centred on 0, -50 or half their length, both start at sample 0.
TEST(Correlators, WindowNearTheStartMovesRightAndKeepsItsLength) {
  const Tables t;
  const std::vector<std::int32_t> x = Noise(1000);
  for (const std::int32_t shape : {0, 1}) {
    const std::int64_t half = shape == 1 ? 150 : 119;
    double c0 = 0, s0 = 0;
    Correlate(shape, x.data(), 1000, half, c0, s0, 1000.0, 100.0, t.sine.data(), t.window.data());
    EXPECT_NE(c0, 0.0);
    for (const std::int64_t centre : {std::int64_t{0}, std::int64_t{-50}, half - 1}) {
      double c = 1, s = 1;
      Correlate(shape, x.data(), 1000, centre, c, s, 1000.0, 100.0, t.sine.data(), t.window.data());
      EXPECT_EQ(c, c0) << shape << " " << centre;
      EXPECT_EQ(s, s0) << shape << " " << centre;
    }
  }
}

// A very low frequency keeps the phase index at 0 over a short window, so C
// is the weight sum times x and S is 0. The trapezoid's window of 237600
// samples is cut to d samples at the end of 100, and its ramps of
// q = trunc(d/4 + 0.5) samples follow the cut length.
struct CutCase {
  std::int64_t d;
  double weightSum;  // of the cut window
};

TEST(CorrelateTrapezoid, CutWindowShrinksItsRampsWithIt) {
  const Tables t;
  const std::vector<std::int32_t> x(100, 1000);
  const CutCase cases[] = {
      {1, 1.0},  // q = 0: no ramp, and no division by it
      {2, 1.0},  // q = 1: weights 1, 0
      {8, 6.0},  // q = 2: 0.5, 1, 1, 1, 1, 1, 0.5, 0
      {9, 7.0},  // q = 2: 0.5, 1, 1 x 5, 0.5, 0
  };
  for (const CutCase& c : cases) {
    double C = 0, S = 1;
    const std::int64_t centre = 100 - c.d + 118800;
    ASSERT_EQ(CorrelateTrapezoid(x.data(), 100, centre, C, S, 1000.0, 0.1, t.sine.data()), 0);
    EXPECT_DOUBLE_EQ(C, 1000.0 * c.weightSum * (kHalfPi / (0.75 * static_cast<double>(c.d))))
        << c.d;
    EXPECT_EQ(S, 0.0) << c.d;
  }
}

// The Hamming window of 300000 samples cut to 4 reads table entries 0, 256,
// 512 and 768 (step 2^26/4); cut to 1 it reads entry 0 alone.
TEST(CorrelateHamming, CutWindowSpreadsTheTableOverItsSamples) {
  const Tables t;
  const std::vector<std::int32_t> x(100, 1000);
  const double* w = t.window.data();
  double C = 0, S = 1;
  CorrelateHamming(x.data(), 100, 96 + 150000, w, C, S, 1000.0, 0.1, t.sine.data());
  EXPECT_DOUBLE_EQ(C, 1000.0 * (((w[0] + w[256]) + w[512]) + w[768]) * (kHalfPi / 4.0));
  EXPECT_EQ(S, 0.0);
  CorrelateHamming(x.data(), 100, 99 + 150000, w, C, S, 1000.0, 0.1, t.sine.data());
  EXPECT_DOUBLE_EQ(C, 1000.0 * w[0] * kHalfPi);
}

TEST(Correlators, WindowWithoutSamplesGivesZero) {
  const Tables t;
  const std::vector<std::int32_t> x = Noise(100);
  for (const std::int32_t shape : {0, 1}) {
    // Starting at the end of the level, or far beyond it, or on an empty level.
    const std::int64_t half = shape == 1 ? 150 : 119;
    for (const std::int64_t centre : {100 + half, std::int64_t{1} << 40}) {
      double C = 1, S = 1;
      Correlate(shape, x.data(), 100, centre, C, S, 1000.0, 100.0, t.sine.data(), t.window.data());
      EXPECT_EQ(C, 0.0);
      EXPECT_EQ(S, 0.0);
    }
    double C = 1, S = 1;
    Correlate(shape, nullptr, 0, 0, C, S, 1000.0, 100.0, t.sine.data(), t.window.data());
    EXPECT_EQ(C, 0.0);
    EXPECT_EQ(S, 0.0);
  }
}

// f = 40 r: one sample per window whose phase increment exceeds 2^31; the
// result is defined: the sample times the cosine of phase 0.
TEST(Correlators, FrequencyFarAboveTheLevelRateGivesADefinedResult) {
  const Tables t;
  const std::vector<std::int32_t> x(100, 1000);
  double C = 0, S = 1;
  CorrelateTrapezoid(x.data(), 100, 50, C, S, 1000.0, 40000.0, t.sine.data());
  EXPECT_DOUBLE_EQ(C, 1000.0 * (kHalfPi / 0.75));
  EXPECT_EQ(S, 0.0);
  CorrelateHamming(x.data(), 100, 50, t.window.data(), C, S, 1000.0, 40000.0, t.sine.data());
  EXPECT_DOUBLE_EQ(C, 1000.0 * t.window[0] * kHalfPi);
}

}  // namespace
}  // namespace korimbal::analysis
