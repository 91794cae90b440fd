#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "failing_allocator.h"
#include "korimbal.h"
#include "tempo/tempo_estimation.h"

namespace {

constexpr double kCurveSentinel = -7.25;
constexpr double kTempoSentinel = -3.5;
constexpr int32_t kMsSentinel = 0x5A5A5A5A;

// A pulse of `weak` every `period` samples from sample 0, every fourth one
// (starting with pulse `firstStrong`) of `strong` instead.
std::vector<int32_t> ClickTrack(size_t samples, size_t period, int32_t weak, int32_t strong,
                                size_t firstStrong) {
  std::vector<int32_t> onset(samples, 0);
  for (size_t k = 0; k * period < samples; ++k) {
    onset[k * period] = k % 4 == firstStrong ? strong : weak;
  }
  return onset;
}

struct Estimate {
  int32_t result;
  std::vector<double> curve;  // all 180 entries, sentinels beyond the scan
  double tempo;
  int32_t downbeatMs;
};

Estimate EstimateTempo(const std::vector<int32_t>& onset, int32_t samplesPerSecond, int32_t hint) {
  Estimate e{0, std::vector<double>(180, kCurveSentinel), kTempoSentinel, kMsSentinel};
  e.result = dfttempo_awd(e.curve.data(), onset.data(), static_cast<int32_t>(onset.size()),
                          samplesPerSecond, hint, &e.tempo, &e.downbeatMs);
  return e;
}

size_t IndexOfLargest(const std::vector<double>& curve, size_t count) {
  size_t best = 0;
  for (size_t d = 1; d < count; ++d) {
    if (curve[d] > curve[best]) best = d;
  }
  return best;
}

TEST(TempoTables, UseTheWrittenOutTwoPi) {
  std::vector<double> sine(4096), cosine(4096);
  korimbal::tempo::BuildTables(sine.data(), cosine.data());
  int differFromExactTwoPi = 0;
  for (int k = 0; k < 4096; ++k) {
    const double angle = 6.28318530717958 * k * 0.000244140625;
    ASSERT_EQ(sine[static_cast<size_t>(k)], std::sin(angle)) << k;
    ASSERT_EQ(cosine[static_cast<size_t>(k)], std::cos(angle)) << k;
    const double exact = 2.0 * std::numbers::pi * k / 4096.0;
    if (std::sin(exact) != sine[static_cast<size_t>(k)]) ++differFromExactTwoPi;
  }
  // The written constant is not 2*pi: the tables show it.
  EXPECT_GT(differFromExactTwoPi, 0);
}

TEST(TempoTables, PhaseIndexStaysInsideTheTableForAnyPhase) {
  struct Case {
    double phi;
    uint32_t doubleRate, beat;
  };
  const Case cases[] = {
      {0.0, 0, 0},
      {1.9, 1, 0},
      {4095.99, 4095, 2047},
      {4096.0, 0, 2048},
      {8191.5, 4095, 4095},
      {8192.0, 0, 0},
      {2147483648.0 + 4099.5, 3, 2049},              // past 2^31
      {9223372036854775808.0 + 6144.0, 2048, 3072},  // past 2^63
      {18446744073709551616.0 + 4096.0, 0, 2048},    // 2^64 + 4096
      {1180591620717411303424.0, 0, 0},              // 2^70
  };
  for (const Case& c : cases) {
    const korimbal::tempo::TableIndex index = korimbal::tempo::PhaseIndex(c.phi);
    EXPECT_EQ(index.doubleRate, c.doubleRate) << c.phi;
    EXPECT_EQ(index.beat, c.beat) << c.phi;
  }
}

TEST(TempoTables, PhaseIndexAgreesWithIntegerArithmetic) {
  for (double phi = 0.25; phi < 1e15; phi = phi * 1.37 + 0.3) {
    const auto a = static_cast<uint64_t>(phi);
    const korimbal::tempo::TableIndex index = korimbal::tempo::PhaseIndex(phi);
    ASSERT_EQ(index.doubleRate, a % 4096) << phi;
    ASSERT_EQ(index.beat, (a / 2) % 4096) << phi;
  }
}

TEST(TempoEstimation, ClickTrackAt120GivesTempo120AndCurvePeakAt60) {
  // 30 s at 100 samples per second, a pulse every 50 samples.
  const Estimate e = EstimateTempo(ClickTrack(3000, 50, 1000, 2000, 0), 100, 0);
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.tempo, 120.0);
  EXPECT_EQ(e.curve[60], 1.0);
  for (size_t d = 0; d < 180; ++d) {
    if (d != 60) {
      EXPECT_LT(e.curve[d], 1.0) << d;
    }
    EXPECT_GE(e.curve[d], 0.0) << d;
  }
}

class ClickTrackDownbeat : public ::testing::TestWithParam<size_t> {};

TEST_P(ClickTrackDownbeat, FallsFortyMillisecondsAfterTheFirstStrongPulse) {
  // Beat period 500 ms; the first strong pulse is pulse GetParam().
  const size_t firstStrong = GetParam();
  const Estimate e = EstimateTempo(ClickTrack(3000, 50, 1000, 2000, firstStrong), 100, 0);
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.tempo, 120.0);
  // One onset sample (10 ms) plus 30 ms, within a millisecond of table
  // quantisation and truncation.
  const int32_t expected = static_cast<int32_t>(500 * firstStrong) + 40;
  EXPECT_NEAR(e.downbeatMs, expected, 1);
}

INSTANTIATE_TEST_SUITE_P(StrongPulse, ClickTrackDownbeat, ::testing::Values(0, 1, 2, 3));

TEST(TempoEstimation, EqualPulsesTakeGroupZeroAndANonNegativeDownbeat) {
  const Estimate e = EstimateTempo(ClickTrack(3000, 50, 1000, 1000, 0), 100, 0);
  EXPECT_EQ(e.tempo, 120.0);
  EXPECT_GE(e.downbeatMs, 0);
  // Group 0 is the grid offset itself (about 40 ms or -460 ms), moved on by
  // a bar of 2000 ms when negative.
  EXPECT_TRUE(std::abs(e.downbeatMs - 40) <= 1 || std::abs(e.downbeatMs - 1540) <= 1)
      << e.downbeatMs;
}

TEST(TempoEstimation, FineScanFindsAFractionalTempo) {
  // Pulses at 120.37 bpm: one every 6000 / 120.37 samples, rounded.
  std::vector<int32_t> onset(3000, 0);
  for (int k = 0;; ++k) {
    const auto j = static_cast<size_t>(k * 6000.0 / 120.37 + 0.5);
    if (j >= onset.size()) break;
    onset[j] = 1000;
  }
  const Estimate e = EstimateTempo(onset, 100, 120);
  EXPECT_EQ(e.result, 0);
  EXPECT_NEAR(e.tempo, 120.37, 0.05);
  const size_t best = IndexOfLargest(e.curve, 101);
  EXPECT_EQ(e.curve[best], 1.0);
  EXPECT_EQ(e.tempo, 120 + (static_cast<int>(best) - 50) * 0.01);
  for (size_t d = 101; d < 180; ++d) EXPECT_EQ(e.curve[d], kCurveSentinel) << d;
}

TEST(TempoEstimation, CurveWithoutEnergyGivesStartTempoZerosAndOffsetOnlyDownbeat) {
  struct Case {
    size_t samples;
    int32_t samplesPerSecond, hint;
    double tempo;        // the start tempo: 120 for the full scan, else the hint
    size_t curveLength;  // 180 for the full scan, 101 for the fine scan
    int32_t expectedMs;  // 1000 * (1/R + 0.03), truncated
  };
  const Case cases[] = {
      {500, 100, 97, 97.0, 101, 40},  // fine scan: no entry beyond the 101st
      {0, 100, 0, 120.0, 180, 40},
      {0, 1, 0, 120.0, 180, 1030},
      {0, 8, 0, 120.0, 180, 155},
  };
  for (const Case& c : cases) {
    const Estimate e =
        EstimateTempo(std::vector<int32_t>(c.samples, 0), c.samplesPerSecond, c.hint);
    EXPECT_EQ(e.result, 0) << c.hint;
    EXPECT_EQ(e.tempo, c.tempo) << c.hint;
    for (size_t d = 0; d < c.curveLength; ++d) EXPECT_EQ(e.curve[d], 0.0) << d;
    for (size_t d = c.curveLength; d < 180; ++d) EXPECT_EQ(e.curve[d], kCurveSentinel) << d;
    EXPECT_EQ(e.downbeatMs, c.expectedMs) << c.samplesPerSecond;
  }
}

TEST(TempoEstimation, NullResultPointersStillFillTheCurve) {
  const std::vector<int32_t> onset = ClickTrack(3000, 50, 1000, 2000, 0);
  std::vector<double> curve(180, kCurveSentinel);
  EXPECT_EQ(dfttempo_awd(curve.data(), onset.data(), 3000, 100, 0, nullptr, nullptr), 0);
  EXPECT_EQ(curve, EstimateTempo(onset, 100, 0).curve);
}

void ExpectNothingWritten(const Estimate& e) {
  EXPECT_EQ(e.result, -1);
  EXPECT_EQ(e.tempo, kTempoSentinel);
  EXPECT_EQ(e.downbeatMs, kMsSentinel);
  for (double v : e.curve) EXPECT_EQ(v, kCurveSentinel);
}

TEST(TempoEstimation, InvalidRateOrNegativeHintIsRefusedAndWritesNothing) {
  struct Case {
    int32_t samplesPerSecond, hint;
  };
  const std::vector<int32_t> onset = ClickTrack(300, 50, 1000, 2000, 0);
  for (const Case& c : {Case{0, 0}, Case{-100, 0}, Case{0, 120}, Case{100, -1},
                        Case{100, std::numeric_limits<int32_t>::min()}}) {
    SCOPED_TRACE(::testing::Message() << c.samplesPerSecond << " " << c.hint);
    ExpectNothingWritten(EstimateTempo(onset, c.samplesPerSecond, c.hint));
  }
}

TEST(TempoEstimation, MissingTableMemoryIsRefusedAndWritesNothing) {
  const std::vector<int32_t> onset = ClickTrack(300, 50, 1000, 2000, 0);
  korimbal::testing::FailingAllocator failing(0);
  ExpectNothingWritten(EstimateTempo(onset, 100, 0));
  EXPECT_EQ(failing.requests(), 1);
}

TEST(TempoEstimation, PhaseFarBeyond32BitsStaysInsideTheTables) {
  // At R = 1 a hint of 2e9 bpm moves the phase by about 2.7e11 per sample.
  const std::vector<int32_t> onset = ClickTrack(1000, 3, 1000, 2000, 0);
  const Estimate e = EstimateTempo(onset, 1, 2000000000);
  EXPECT_EQ(e.result, 0);
  const size_t best = IndexOfLargest(e.curve, 101);
  EXPECT_EQ(e.curve[best], 1.0);
  EXPECT_EQ(e.tempo, 2000000000 + (static_cast<int>(best) - 50) * 0.01);
  for (size_t d = 0; d < 101; ++d) {
    EXPECT_GE(e.curve[d], 0.0) << d;
    EXPECT_LE(e.curve[d], 1.0) << d;
  }
  EXPECT_GE(e.downbeatMs, 0);
}

TEST(BeatGrid, OffsetUsesTwoPiInDoublePrecision) {
  // Phase pi at 120 bpm moves the grid back by half of the 0.5 s period:
  // exactly 0.25 s with 2*pi in double precision (pi/2 over 2*pi), not with
  // the tables' shorter constant.
  EXPECT_EQ(korimbal::tempo::BeatGridOffset(std::numbers::pi, 120.0, 100),
            -0.25 + 1.0 / 100 + 0.03);
  // A negative phase is first brought into 0 .. 2*pi.
  EXPECT_NEAR(korimbal::tempo::BeatGridOffset(-std::numbers::pi / 2, 60.0, 1), -0.75 + 1.0 + 0.03,
              1e-12);
  EXPECT_EQ(korimbal::tempo::BeatGridOffset(0.0, 120.0, 100), 0.01 + 0.03);
}

TEST(BarGrouping, LevelsAreSixtyFourBitSumsByTruncatingQuotient) {
  // R = 1, period 1 s, offset 0: sample j falls on beat j, group j mod 4.
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    const char* what;
    std::vector<int32_t> onset;
    int32_t group;
  };
  const Case cases[] = {
      // Group 0 sums 2 * (2^31 - 1): a 32-bit sum would wrap to -2 and pick 1.
      {"sum beyond 32 bits", {kMax, 0, 0, 0, kMax, 0, 0, 0}, 0},
      // m0 = 6/2 = 3 and m2 = 7/2 = 3 tie, so group 0 stays; real division
      // (3.5) would pick group 2.
      {"truncating quotient", {6, 0, 0, 0, 0, 0, 7, 0}, 0},
      {"larger level wins", {6, 0, 8, 0, 0, 0, 0, 0}, 2},
      // Groups 1 to 3 hold no sample: level 0, no division.
      {"empty groups", {0, 5}, 1},
      {"all zero", {0, 0, 0, 0, 0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(korimbal::tempo::DownbeatGroup(c.onset.data(), static_cast<int32_t>(c.onset.size()),
                                             1, 0.0, 1.0),
              c.group)
        << c.what;
  }
}

TEST(BarGrouping, FarBeatNumbersStillFallIntoGroupsZeroToThree) {
  // A tiny period puts beat numbers near 1e17; a negative offset makes them
  // negative. Group sums must still land in the four groups. Doubles near
  // 1e17 are multiples of 16, so every sample falls into group 0. With a
  // period of 1 s and an offset of 2^40 s the beat numbers are 2^40 + j or
  // j - 2^40, beyond 32 bits but exact, so sample j falls into group
  // j mod 4 as near beat 0.
  struct Case {
    double off0, period;
    std::vector<int32_t> onset;
    int32_t group;
  };
  constexpr double kTwoTo40 = 1099511627776.0;
  const Case cases[] = {
      {-1e9, 1e-8, {1, 2, 3, 4, 5, 6, 7, 8}, 0},
      {1e9, 1e-8, {1, 2, 3, 4, 5, 6, 7, 8}, 0},
      {-kTwoTo40, 1.0, {0, 0, 5, 0, 0, 0, 5, 0}, 2},
      {kTwoTo40, 1.0, {0, 0, 5, 0, 0, 0, 5, 0}, 2},
  };
  for (const Case& c : cases) {
    const int32_t g = korimbal::tempo::DownbeatGroup(
        c.onset.data(), static_cast<int32_t>(c.onset.size()), 1, c.off0, c.period);
    EXPECT_GE(g, 0) << c.off0;
    EXPECT_LE(g, 3) << c.off0;
    EXPECT_EQ(g, c.group) << c.off0 << " " << c.period;
  }
}

}  // namespace
