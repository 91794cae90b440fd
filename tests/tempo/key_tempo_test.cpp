/*
 * Checks how a series of key press times in milliseconds becomes a tempo in bpm and an offset into
 * the bar, alone and weighed against an audio tempo curve. Both curves hold 180 entries, one per
 * bpm, so index k stands for k + 60 bpm. Tests of the full measurement go through one helper that
 * fills every output with sentinels before the call, which tells an untouched output from a
 * written zero or default. The offset routine is also tested directly, and its result serves as
 * the expected value where the combined tempo differs from the key tempo.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "korimbal.h"

namespace {

// Curve entries are squared magnitudes divided by their peak, so they can't be negative and this
// value can only mean an entry left unwritten.
constexpr double kCurveSentinel = -7.25;
constexpr int32_t kIntSentinel = 0x5A5A5A5A;
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

struct Measurement {
  int32_t result;
  KeyTempoResult record;
  std::vector<double> keyCurve;
};

// The return code and outputs are kept together, since a refused call still writes the record but
// leaves the curve alone. An empty press list passes count 0 with a data pointer that may be null.
Measurement Measure(const std::vector<int32_t>& presses, const std::vector<double>& audio,
                    int32_t beatsPerBar) {
  Measurement m{0, {kIntSentinel, kIntSentinel, kIntSentinel},
                std::vector<double>(180, kCurveSentinel)};
  m.result = MeasKeyTempo(m.keyCurve.data(), audio.data(), presses.data(),
                          static_cast<int32_t>(presses.size()), beatsPerBar, &m.record);
  return m;
}

// bpm must lie in 60 .. 239: 60 maps to entry 0 and 239 to entry 179, and nothing here checks the
// index.
std::vector<double> AudioPeak(int32_t bpm) {
  std::vector<double> audio(180, 0.0);
  audio[static_cast<size_t>(bpm - 60)] = 1.0;
  return audio;
}

const std::vector<double> kSilentAudio(180, 0.0);
const std::vector<int32_t> kEvery500 = {1000, 1500, 2000, 2500};
// Five intervals span 2540 ms, a mean of 508 ms, and 60000 / 508 = 118.1 gives the rough tempo
// 118. The best fitting candidate is 119, so the result shows that the curve, not the rough tempo,
// decides.
const std::vector<int32_t> kSixPresses = {0, 520, 1010, 1530, 2020, 2540};

TEST(MeasKeyTempo, PressesEvery500MsGive120AndABarOffsetOf1000) {
  const Measurement m = Measure(kEvery500, kSilentAudio, 4);
  EXPECT_EQ(m.result, 0);
  EXPECT_EQ(m.record.tempo, 120);
  EXPECT_EQ(m.record.barOffsetMs, 1000);
  EXPECT_EQ(m.record.keyTempo, 120);
  EXPECT_EQ(m.keyCurve[60], 1.0);
  // B = 120: candidates 113 .. 127 only.
  for (size_t k = 0; k < 180; ++k) {
    if (k < 53 || k > 67) {
      EXPECT_EQ(m.keyCurve[k], 0.0) << k;
    } else if (k != 60) {
      EXPECT_GT(m.keyCurve[k], 0.0) << k;
      EXPECT_LT(m.keyCurve[k], 1.0) << k;
    }
  }
}

// A bar is then one beat of 500 ms, and 1000 ms is a whole number of them.
TEST(MeasKeyTempo, OneBeatPerBarGivesOffsetZero) {
  const Measurement m = Measure(kEvery500, kSilentAudio, 1);
  EXPECT_EQ(m.result, 0);
  EXPECT_EQ(m.record.tempo, 120);
  EXPECT_EQ(m.record.barOffsetMs, 0);
}

TEST(MeasKeyTempo, AudioPeakAtTheKeyTempoAgrees) {
  const Measurement m = Measure(kEvery500, AudioPeak(120), 4);
  EXPECT_EQ(m.result, 0);
  EXPECT_EQ(m.record.tempo, 120);
  EXPECT_EQ(m.record.keyTempo, 120);
}

TEST(MeasKeyTempo, UnevenPressesGive119AloneAndAgainstAnAudioPeakAt110) {
  // d = 508, B = 118, candidates 111 .. 124.
  for (const std::vector<double>& audio : {kSilentAudio, AudioPeak(110)}) {
    // The audio peak adds 1.0 at 110, where the key curve is 0 because 110 is no candidate. The
    // key peak counts double, so 119 scores at least 2.0 and wins.
    const Measurement m = Measure(kSixPresses, audio, 4);
    EXPECT_EQ(m.result, 0);
    EXPECT_EQ(m.record.tempo, 119);
    EXPECT_EQ(m.record.keyTempo, 119);
    EXPECT_EQ(m.keyCurve[59], 1.0);
    EXPECT_EQ(m.keyCurve[50], 0.0);
    EXPECT_GT(m.keyCurve[51], 0.0);
    EXPECT_GT(m.keyCurve[64], 0.0);
    EXPECT_EQ(m.keyCurve[65], 0.0);
  }
}

TEST(MeasKeyTempo, StrongAudioPeakOutweighsTheKeyCurve) {
  // 2 * key[k] + audio[k]: an audio peak of 3.0 beats twice the key peak.
  std::vector<double> audio(180, 0.0);
  audio[90 - 60] = 3.0;
  const Measurement m = Measure(kEvery500, audio, 4);
  EXPECT_EQ(m.result, 0);
  EXPECT_EQ(m.record.tempo, 90);
  EXPECT_EQ(m.record.keyTempo, 120);
  // The bar offset follows the combined tempo: beat 666.7 ms, bar 2666.7 ms.
  EXPECT_EQ(m.record.barOffsetMs, MeasKeyTime(kEvery500.data(), 4, 4, 90.0));
}

TEST(MeasKeyTempo, KeyCurveUsesTwoPiInDoublePrecision) {
  const Measurement m = Measure(kSixPresses, kSilentAudio, 4);
  std::vector<double> exact(180, 0.0), written(180, 0.0);
  for (int j = 111; j <= 124; ++j) {
    const double P = 60000.0 / j;
    double C = 0, S = 0, Cw = 0, Sw = 0;
    for (int32_t t : kSixPresses) {
      // The comparison below is exact, so the order of operations matters: regrouping the factors,
      // say by precomputing 2 * pi / P, can change the last bit and fail the test.
      C += std::cos(2.0 * std::numbers::pi * t / P);
      S += std::sin(2.0 * std::numbers::pi * t / P);
      Cw += std::cos(6.28318530717958 * t / P);
      Sw += std::sin(6.28318530717958 * t / P);
    }
    exact[static_cast<size_t>(j - 60)] = C * C + S * S;
    written[static_cast<size_t>(j - 60)] = Cw * Cw + Sw * Sw;
  }
  // Entry 59 is 119 bpm, the largest of the curve for these presses; another press list would need
  // its own peak index.
  const double peak = exact[59], peakWritten = written[59];
  int differ = 0;
  for (size_t k = 0; k < 180; ++k) {
    EXPECT_EQ(m.keyCurve[k], exact[k] / peak) << k;
    if (written[k] / peakWritten != exact[k] / peak) ++differ;
  }
  EXPECT_GT(differ, 0);  // the two constants are told apart
}

TEST(MeasKeyTempo, PressesThatAllowNoMeasurementKeepDefaultsAndCurve) {
  struct Case {
    const char* what;
    std::vector<int32_t> presses;
  };
  const Case cases[] = {
      {"no press", {}},
      {"one press", {1000}},
      {"two presses at the same time", {700, 700}},
      {"falling overall", {2000, 2500, 1000}},
      {"rough tempo 300", {0, 200, 400, 600}},
      {"rough tempo 258", {0, 233}},
  };
  for (const Case& c : cases) {
    // The audio peak at 100 must not show up: a refused measurement reports 120 even though the
    // audio curve has a clear maximum.
    const Measurement m = Measure(c.presses, AudioPeak(100), 4);
    EXPECT_EQ(m.result, 1) << c.what;
    EXPECT_EQ(m.record.tempo, 120) << c.what;
    EXPECT_EQ(m.record.barOffsetMs, 0) << c.what;
    EXPECT_EQ(m.record.keyTempo, 120) << c.what;
    for (double v : m.keyCurve) EXPECT_EQ(v, kCurveSentinel) << c.what;
  }
}

// With the key curve all zero, the audio curve alone sets the score. If that is silent too, the
// tempo stays at 120 instead of falling to the first entry, 60 bpm.
TEST(MeasKeyTempo, RoughTempoWithoutCandidatesTakesTheAudioTempo) {
  struct Case {
    const char* what;
    std::vector<int32_t> presses;
    std::vector<double> audio;
    int32_t tempo;
  };
  const Case cases[] = {
      {"rough tempo 6", {0, 10000}, AudioPeak(150), 150},
      {"rough tempo 256", {0, 234}, AudioPeak(75), 75},
      {"rough tempo 255", {0, 235}, kSilentAudio, 120},
  };
  for (const Case& c : cases) {
    const Measurement m = Measure(c.presses, c.audio, 4);
    EXPECT_EQ(m.result, 0) << c.what;
    EXPECT_EQ(m.record.tempo, c.tempo) << c.what;
    EXPECT_EQ(m.record.keyTempo, 120) << c.what;
    // The literal 2 is the press count, so each case must have exactly two presses.
    EXPECT_EQ(m.record.barOffsetMs, MeasKeyTime(c.presses.data(), 2, 4, c.tempo)) << c.what;
    for (double v : m.keyCurve) EXPECT_EQ(v, 0.0) << c.what;
  }
}

TEST(MeasKeyTempo, PressSpanBeyond32BitsIsMeasuredIn64Bits) {
  // The span 2^32 - 1 would wrap to -1 in 32 bits and refuse; in 64 bits the
  // mean interval is long, B = 0, and the audio curve decides.
  const std::vector<int32_t> presses = {kMin, kMax};
  const Measurement m = Measure(presses, AudioPeak(90), 4);
  EXPECT_EQ(m.result, 0);
  EXPECT_EQ(m.record.tempo, 90);
  EXPECT_EQ(m.record.keyTempo, 120);
  // Mean offset (-1 - 666.67) / 2 = -333.8 ms, inside one bar of 2666.7 ms.
  EXPECT_EQ(m.record.barOffsetMs, -333);
}

TEST(MeasKeyTempo, BeatsPerBarBelowOneGivesOffsetZero) {
  for (int32_t beatsPerBar : {0, -4}) {
    // Starting at 1100 makes the zero meaningful: treating the bar as one 500 ms beat would leave
    // 100.
    const Measurement m = Measure({1100, 1600, 2100, 2600}, kSilentAudio, beatsPerBar);
    EXPECT_EQ(m.result, 0);
    EXPECT_EQ(m.record.tempo, 120);
    EXPECT_EQ(m.record.barOffsetMs, 0);
  }
}

// Press i has i beats subtracted, the results are averaged, and the remainder by the bar length is
// cut to whole milliseconds. For -2100 and -1600 at 120 bpm both give -2100, and a 2000 ms bar
// leaves -100.
TEST(MeasKeyTime, ReturnsTheMeanBeatOffsetModuloOneBar) {
  struct Case {
    std::vector<int32_t> presses;
    int32_t beatsPerBar;
    double tempo;
    int32_t offset;
  };
  const Case cases[] = {
      {{1000, 1500, 2000, 2500}, 4, 120.0, 1000},
      {{100, 600, 1100, 1600}, 4, 120.0, 100},    // shifted by 100 ms
      {{2100, 2600, 3100, 3600}, 4, 120.0, 100},  // one bar later
      {{100, 600, 1100, 1600}, 1, 120.0, 100},
      {{-300, 200, 700}, 4, 120.0, -300},
      {{-2100, -1600}, 4, 120.0, -100},  // the sign follows the mean
      {{0, 700, 1300}, 3, 90.0, 0},      // mean (0 + 33.3 - 33.3) / 3
      {{2147483000, 2147483500}, 4, 120.0, 1000},  // sum beyond 32 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MeasKeyTime(c.presses.data(), static_cast<int32_t>(c.presses.size()),
                          c.beatsPerBar, c.tempo),
              c.offset)
        << c.presses.front() << " at " << c.tempo;
  }
}

// With valid arguments these presses would give 1100, so a zero can only come from the refusal.
// NaN compares false with everything, so a check for tempo <= 0 alone would let it pass.
TEST(MeasKeyTime, CountTempoOrBeatsPerBarOutOfRangeReturnsZero) {
  const std::vector<int32_t> presses = {1100, 1600, 2100};
  struct Case {
    int32_t count, beatsPerBar;
    double tempo;
  };
  const Case cases[] = {
      {0, 4, 120.0},  {-1, 4, 120.0},   {3, 0, 120.0},
      {3, -2, 120.0}, {3, 4, 0.0},      {3, 4, -120.0},
      {3, 4, std::numeric_limits<double>::quiet_NaN()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MeasKeyTime(presses.data(), c.count, c.beatsPerBar, c.tempo), 0)
        << c.count << " " << c.beatsPerBar << " " << c.tempo;
  }
}

}  // namespace
