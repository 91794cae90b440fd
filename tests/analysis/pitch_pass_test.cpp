#include "analysis/pitch_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "analysis/analysis_tables.h"

namespace korimbal::analysis {
namespace {

AnalysisParams Params(std::int32_t sampleCount, std::int32_t sampleRate) {
  AnalysisParams p{};
  p.sampleCount = sampleCount;
  p.sampleRate = sampleRate;
  p.bitsPerSample = 16;
  p.channels = 1;
  p.lowestNote = 40;
  p.semitoneCount = 40;
  p.binsPerSemitone = 1;
  p.samplesPerCycle = 8;
  p.flags = ANA_PITCH | ANA_LEFT;
  p.framesPerSecond = 100;
  return p;
}

std::vector<std::int16_t> Sine(std::int32_t count, double frequency, double rate) {
  std::vector<std::int16_t> s(static_cast<std::size_t>(count));
  for (std::int32_t n = 0; n < count; ++n) {
    s[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(
        std::lround(8000.0 * std::sin(2.0 * std::numbers::pi * frequency * n / rate)));
  }
  return s;
}

// Octave levels of a mono block, and the tables.
struct Levels {
  OctaveLevels levels{};
  std::vector<double> sine = std::vector<double>(kSineTableSize);
  std::vector<double> window = std::vector<double>(kWindowTableSize);
  Levels(const std::vector<std::int16_t>& pcm, const AnalysisParams& p) {
    LoadOctaveLevels(pcm.data(), levels, p);
    BuildSineTable(sine.data());
    BuildWindowTable(window.data());
  }
  ~Levels() { FreeOctaveLevels(levels); }
};

struct PeakCase {
  const char* name;
  std::vector<std::pair<std::int32_t, std::uint16_t>> semitones;  // index, value
  std::int32_t peak;
  std::int32_t code;
};

class HarmonicPeak : public ::testing::TestWithParam<PeakCase> {};

// 50 semitones of 3 bins: only the centre bins (1, 4, 7, ...) are read, so
// every other bin holds a large decoy.
TEST_P(HarmonicPeak, ScoresHarmonicSeriesOnTheCentreBins) {
  const PeakCase& c = GetParam();
  std::vector<std::uint16_t> plane(150, 60000);
  for (std::int32_t n = 0; n < 50; ++n) plane[static_cast<std::size_t>(3 * n + 1)] = 0;
  for (const auto& [n, v] : c.semitones) plane[static_cast<std::size_t>(3 * n + 1)] = v;
  std::vector<std::int32_t> work(50, -1);
  std::int32_t code = -1;
  EXPECT_EQ(FindHarmonicPeak(3, plane.data(), 50, code, work.data()), c.peak);
  EXPECT_EQ(code, c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Planes, HarmonicPeak,
    ::testing::Values(
        // No positive score: semitone 0 and code 1.
        PeakCase{"Zeros", {}, 0, 1},
        // x - 12, x - 24 and x - 19 score only 0.9, 0.8 and 0.7 of it.
        PeakCase{"SingleSemitone", {{20, 1000}}, 20, 1},
        // x scores 280, x - 12 250, x + 12 140; the octave is strongest.
        PeakCase{"OctaveStronger", {{10, 100}, {22, 200}}, 10, 2},
        // The double octave is strongest: x scores 385.
        PeakCase{"DoubleOctaveStrongest", {{10, 100}, {22, 50}, {34, 300}}, 10, 4},
        // 9 is below 1 % of 1000 and counts 0, so semitone 10 is not lowered
        // by it and ties with 40: the earlier one is kept.
        PeakCase{"SmallValuesCountZero", {{10, 1000}, {40, 1000}, {3, 9}}, 10, 1}),
    [](const auto& testInfo) { return testInfo.param.name; });

TEST(RefinePitchSpectral, MovesToTheStrongestCorrelatorWithinSixtyTwoCents) {
  const AnalysisParams p = Params(8000, 8000);
  const Levels l(Sine(8000, CentsFrequency(6940, 440.0), 8000), p);
  for (const std::int32_t shape : {0, 1}) {
    AnalysisParams q = p;
    q.windowShape = shape;
    EXPECT_NEAR(
        RefinePitchSpectral(q, l.levels.left, l.sine.data(), l.window.data(), 6900, 40, 440.0),
        6940, 4)
        << shape;
    // The search reaches at most 50 + 10 + 2 cents.
    EXPECT_EQ(
        RefinePitchSpectral(q, l.levels.left, l.sine.data(), l.window.data(), 6870, 40, 440.0),
        6932)
        << shape;
  }
}

TEST(RefinePitchPeriod, MatchesFivePeriodsToTheCent) {
  const AnalysisParams p = Params(8000, 8000);
  const Levels l(Sine(8000, CentsFrequency(6903, 440.0), 8000), p);
  EXPECT_EQ(RefinePitchPeriod(p, l.levels.left, 6900, 40, 440.0), 6903);
  EXPECT_EQ(RefinePitchPeriod(p, l.levels.left, 6906, 40, 440.0), 6903);
}

TEST(RefinePitchPeriod, ReturnsTheLowestCandidateWhereNoSampleIsLeftToCompare) {
  const AnalysisParams p = Params(8000, 8000);
  const Levels l(Sine(8000, 440.0, 8000), p);
  // Frame 80 is anchored 1600 samples before the end; frame 100 at the end.
  EXPECT_EQ(RefinePitchPeriod(p, l.levels.left, 6900, 80, 440.0), 6900);
  EXPECT_EQ(RefinePitchPeriod(p, l.levels.left, 6900, 100, 440.0), 6895);
}

// 44100 Hz at 100 frames per second: the hop stretch of frame k runs from
// A - 220 to A + 220, A = 441 k.
TEST(MeasureAmplitude, ScansTheHopAndTwoPeriodsWhereTheHopIsShorter) {
  const AnalysisParams p = Params(5000, 44100);
  std::vector<std::int32_t> x(5000, 0);
  const std::size_t a = 2205;  // frame 5
  x[a - 221] = -30000;
  x[a - 220] = -100;
  x[a + 220] = 200;
  x[a + 221] = 30000;
  LevelGroup group{};
  group[0] = x.data();
  std::int32_t lo = 0, hi = 0, p2p = 0;
  // 440 Hz: two periods (200 samples) fit in the hop.
  MeasureAmplitude(p, 6900, group, 5, lo, hi, p2p, 440.0);
  EXPECT_EQ(lo, -100);
  EXPECT_EQ(hi, 200);
  EXPECT_EQ(p2p, 300);
  // 55 Hz: two periods are 1603 samples, from A - 801 to A + 801.
  MeasureAmplitude(p, 3300, group, 5, lo, hi, p2p, 440.0);
  EXPECT_EQ(lo, -100);
  EXPECT_EQ(hi, 200);
  EXPECT_EQ(p2p, 60000);
}

TEST(MeasureAmplitude, StretchBeforeTheFirstSampleKeepsItsLength) {
  const AnalysisParams p = Params(5000, 44100);
  std::vector<std::int32_t> x(5000, 0);
  x[440] = 500;   // the 441st sample of the stretch moved to start at 0
  x[441] = 9000;  // beyond it
  LevelGroup group{};
  group[0] = x.data();
  std::int32_t lo = 0, hi = 0, p2p = 0;
  MeasureAmplitude(p, 6900, group, 0, lo, hi, p2p, 440.0);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 500);
  EXPECT_EQ(p2p, 500);
}

TEST(MeasureAmplitude, StretchBeyondTheSamplesGivesTheStartValues) {
  const AnalysisParams p = Params(5000, 44100);
  std::vector<std::int32_t> x(5000, 7);
  LevelGroup group{};
  group[0] = x.data();
  for (const std::int32_t pitch : {6900, 3300}) {
    std::int32_t lo = 0, hi = 0, p2p = 0;
    MeasureAmplitude(p, pitch, group, 20, lo, hi, p2p, 440.0);  // A = 8820
    EXPECT_EQ(lo, 32767);
    EXPECT_EQ(hi, -32768);
    EXPECT_EQ(p2p, -65535);
  }
}

TEST(MeasureHarmonicLevel, SumsTheMagnitudesOfEightHarmonics) {
  AnalysisParams p = Params(8000, 8000);
  p.samplesPerCycle = 64;  // level 0 for 440 Hz and every harmonic below 4000 Hz
  const Levels l(Sine(8000, 440.0, 8000), p);
  // Only the fundamental is present: about 2 * (pi/4) * 8000.
  const std::int32_t level =
      MeasureHarmonicLevel(p, 6900, l.levels.left, l.sine.data(), l.window.data(), 40, 440.0);
  EXPECT_NEAR(level, 2 * std::numbers::pi / 4 * 8000, 0.03 * 2 * std::numbers::pi / 4 * 8000);
  // Harmonics 1 to 8 of 6000 each sum to more than 65535 / 2.
  std::vector<std::int16_t> rich(8000);
  for (std::int32_t n = 0; n < 8000; ++n) {
    double v = 0.0;
    for (int h = 1; h <= 8; ++h)
      v += 6000.0 * std::sin(2.0 * std::numbers::pi * 55.0 * h * n / 8000);
    rich[static_cast<std::size_t>(n)] =
        static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
  }
  const Levels loud(rich, p);
  EXPECT_EQ(MeasureHarmonicLevel(p, 3300, loud.levels.left, loud.sine.data(), loud.window.data(),
                                 40, 440.0),
            65535);
}

// A plane of zeros starts the refinement at 100 * lowestNote; on silence it
// stays there, and the period search returns its lowest candidate.
TEST(TrackPlanePitch, SilenceGivesTheLowestNoteLessFiveCents) {
  const AnalysisParams p = Params(8000, 8000);
  const Levels l(std::vector<std::int16_t>(8000, 0), p);
  const std::vector<std::uint16_t> plane(40, 0);
  std::vector<std::int32_t> work(40);
  PlanePitch result{-1, -1, -1, -1, -1};
  TrackPlanePitch(p, result, plane.data(), l.levels.left, l.sine.data(), l.window.data(), 40, 440.0,
                  work.data());
  EXPECT_EQ(result.pitchCents, 3995);
  EXPECT_EQ(result.minSample, 0);
  EXPECT_EQ(result.maxSample, 0);
  EXPECT_EQ(result.peakToPeak, 0);
  EXPECT_EQ(result.harmonicLevel, 0);
}

// At 8000 Hz and 2 frames per second frame 300000 is anchored at 1200000000:
// k * sampleRate exceeds 32 bits, the anchor does not.
TEST(TrackPlanePitch, FormsFrameAnchorsIn64Bits) {
  AnalysisParams p = Params(8000, 8000);
  p.framesPerSecond = 2;
  const Levels l(Sine(8000, 440.0, 8000), p);
  std::vector<std::uint16_t> plane(40, 0);
  plane[29] = 5000;  // note 69
  std::vector<std::int32_t> work(40);
  PlanePitch late{}, early{};
  p.sampleOffset = 4000 - 1200000000;
  TrackPlanePitch(p, late, plane.data(), l.levels.left, l.sine.data(), l.window.data(), 300000,
                  440.0, work.data());
  p.sampleOffset = 4000;
  TrackPlanePitch(p, early, plane.data(), l.levels.left, l.sine.data(), l.window.data(), 0, 440.0,
                  work.data());
  EXPECT_NEAR(early.pitchCents, 6900, 2);
  EXPECT_EQ(late.pitchCents, early.pitchCents);
  EXPECT_EQ(late.minSample, early.minSample);
  EXPECT_EQ(late.maxSample, early.maxSample);
  EXPECT_EQ(late.harmonicLevel, early.harmonicLevel);
  EXPECT_EQ(late.peakToPeak, early.peakToPeak);
}

}  // namespace
}  // namespace korimbal::analysis
