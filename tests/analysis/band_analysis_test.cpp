#include "analysis/band_analysis.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "analysis/analysis_tables.h"
#include "analysis/correlators.h"
#include "step_by_step.h"

namespace korimbal::analysis {
namespace {

AnalysisParams Params(std::int32_t sampleCount, std::int32_t lowestNote, std::int32_t semitones) {
  AnalysisParams p{};
  p.sampleCount = sampleCount;
  p.sampleRate = 44100;
  p.bitsPerSample = 16;
  p.channels = 1;
  p.lowestNote = lowestNote;
  p.semitoneCount = semitones;
  p.binsPerSemitone = 1;
  p.samplesPerCycle = 8;
  p.framesPerSecond = 100;
  return p;
}

struct Levels {
  OctaveLevels levels{};
  std::vector<double> sine = std::vector<double>(kSineTableSize);
  std::vector<double> window = std::vector<double>(kWindowTableSize);
  explicit Levels(const AnalysisParams& p) {
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(p.sampleCount));
    std::uint32_t seed = 3;
    for (std::int16_t& s : pcm) {
      seed = seed * 1664525u + 1013904223u;
      s = static_cast<std::int16_t>(seed >> 16);
    }
    LoadOctaveLevels(pcm.data(), levels, p);
    BuildSineTable(sine.data());
    BuildWindowTable(window.data());
  }
  ~Levels() { FreeOctaveLevels(levels); }
};

struct CountCase {
  double frequency;  // of the grid's only bin (note 69 at a4Frequency)
  std::int32_t count;
};

// 44100 Hz at 100 frames per second: H = 441.
TEST(ComputeWindowCounts, CoverTheHopWithOneToFourSubWindows) {
  const CountCase cases[] = {
      {440.0, 1},    // L = 1786: 0.37 rounds to 0, raised to 1
      {4000.0, 3},   // L = 196
      {8000.0, 4},   // 7, lowered to 4
      {22050.0, 4},  // exactly half the sample rate: analysed
      {22051.0, 0},  // above it
  };
  const AnalysisParams p = Params(0, 69, 1);
  for (const CountCase& c : cases) {
    std::int32_t count = -1;
    ComputeWindowCounts(WindowCounts{&count}, c.frequency, p);
    EXPECT_EQ(count, c.count) << c.frequency;
  }
}

TEST(SelectLevel, ChoosesTheFirstLevelBelowSamplesPerCycleTimesF) {
  AnalysisParams p = Params(0, 69, 1);
  p.samplesPerCycle = 4;
  EXPECT_EQ(SelectLevel(1000.0, p), 4);            // 2756.25 Hz < 4000 Hz
  EXPECT_EQ(SelectLevel(11025.0, p), 1);           // 44100 is not below 44100
  EXPECT_EQ(SelectLevel(20000.0, p), 0);           // level 0 is already below
  EXPECT_EQ(SelectLevel(10.0, p), 7);              // level 7 is still above
  for (double f = 90.0; f < 11025.0; f *= 1.07) {  // level 7 (344.5 Hz) below 4f
    const int j = SelectLevel(f, p);
    const double rate = 44100.0 / (1 << j);
    EXPECT_GE(rate, 2.0 * f) << f;
    EXPECT_LT(rate, 4.0 * f) << f;
  }
}

// Note 94 (1864.7 Hz) has two sub-windows and is analysed on level 2. Frame
// 3 is anchored at 1323; with sampleOffset 7 the sub-windows are centred at
// 1323 + 7 + 110 and + 330, that is level-2 samples 360 and 415.
TEST(AnalyzeChannelFrame, CentresSubWindowsInEqualPartsOfTheHop) {
  AnalysisParams p = Params(4410, 94, 1);
  p.sampleOffset = 7;
  const Levels l(p);
  std::int32_t count = 0;
  ComputeWindowCounts(WindowCounts{&count}, 440.0, p);
  ASSERT_EQ(count, 2);
  ASSERT_EQ(SelectLevel(BinFrequency(0, 440.0, p), p), 2);
  std::vector<double> pairs(kPairValuesPerBin, 99.0);
  AnalyzeChannelFrame(l.levels.left, PairBuffer{pairs.data()}, WindowCounts{&count}, p,
                      l.sine.data(), l.window.data(), 3, 440.0);
  const double f = BinFrequency(0, 440.0, p);
  const std::int64_t centres[] = {360, 415};
  for (std::size_t m = 0; m < 2; ++m) {
    double C = 0, S = 0;
    CorrelateTrapezoid(l.levels.left[2], 4410 >> 2, centres[m], C, S, 44100.0 / 4, f,
                       l.sine.data());
    EXPECT_EQ(pairs[2 * m], 2 * C) << m;
    EXPECT_EQ(pairs[2 * m + 1], 2 * S) << m;
  }
  for (std::size_t v = 4; v < kPairValuesPerBin; ++v) EXPECT_EQ(pairs[v], 99.0) << v;
}

TEST(AnalyzeChannelFrame, BinAboveHalfTheSampleRateGetsEightZeros) {
  // a4Frequency 22050: bin 0 lies exactly at half the sample rate, bin 1 above.
  const AnalysisParams p = Params(4410, 69, 2);
  const Levels l(p);
  std::vector<std::int32_t> counts(2);
  ComputeWindowCounts(WindowCounts{counts.data()}, 22050.0, p);
  std::vector<double> pairs(2 * kPairValuesPerBin, 99.0);
  AnalyzeChannelFrame(l.levels.left, PairBuffer{pairs.data()}, WindowCounts{counts.data()}, p,
                      l.sine.data(), l.window.data(), 2, 22050.0);
  EXPECT_EQ(counts[0], 4);
  EXPECT_NE(pairs[0], 0.0);
  EXPECT_NE(pairs[0], 99.0);
  for (std::size_t v = kPairValuesPerBin; v < 2 * kPairValuesPerBin; ++v) {
    EXPECT_EQ(pairs[v], 0.0);
  }
}

// At 2 frames per second, frame 50000 is anchored at sample 1102500000:
// k * sampleRate exceeds 32 bits, the anchor does not.
TEST(AnalyzeChannelFrame, FormsFrameAnchorsIn64Bits) {
  AnalysisParams p = Params(30000, 60, 12);
  p.framesPerSecond = 2;
  const Levels l(p);
  std::vector<std::int32_t> counts(12);
  ComputeWindowCounts(WindowCounts{counts.data()}, 440.0, p);
  std::vector<double> late(12 * kPairValuesPerBin);
  std::vector<double> early(12 * kPairValuesPerBin);
  p.sampleOffset = 1000 - 1102500000;
  AnalyzeChannelFrame(l.levels.left, PairBuffer{late.data()}, WindowCounts{counts.data()}, p,
                      l.sine.data(), l.window.data(), 50000, 440.0);
  p.sampleOffset = 1000;
  AnalyzeChannelFrame(l.levels.left, PairBuffer{early.data()}, WindowCounts{counts.data()}, p,
                      l.sine.data(), l.window.data(), 0, 440.0);
  EXPECT_EQ(late, early);
  EXPECT_NE(early[0], 0.0);
}

struct FastFrameCase {
  std::int32_t sampleCount;
  std::int32_t windowShape;
  std::int32_t samplesPerCycle;
  std::int32_t framesPerSecond;
  std::int32_t sampleOffset;
  std::int32_t lowestNote;
  std::int32_t binsPerSemitone;
  std::int64_t firstFrame = 0;
};

// The driver's frame analysis against AnalyzeChannelFrame on each channel,
// bit for bit: random stereo noise, both window shapes, windows cut at both
// ends, empty high levels, bins above half the sample rate, 1 to 4
// sub-windows, frames from before the block to beyond its end, and a frame
// whose anchor needs 64 bits.
TEST(AnalyzeFrameChannels, EqualsAnalyzeChannelFramePerChannelBitForBit) {
  const FastFrameCase cases[] = {
      {4410, 0, 8, 100, 0, 21, 3},     {4410, 1, 8, 100, 0, 21, 3},
      {4410, 0, 32, 37, -3000, 30, 2}, {4410, 1, 3, 1000, 1500, 60, 1},
      {100, 0, 8, 100, -50, 40, 3},    {100, 1, 8, 100, 20, 40, 3},
      {2000, 1, 8, 9, 7, 100, 4},      {2000, 0, 4, 300, -7, 100, 5},
  };
  for (const FastFrameCase& fc : cases) {
    AnalysisParams p = Params(fc.sampleCount, fc.lowestNote, 88);
    p.channels = 2;
    p.windowShape = fc.windowShape;
    p.samplesPerCycle = fc.samplesPerCycle;
    p.framesPerSecond = fc.framesPerSecond;
    p.sampleOffset = fc.sampleOffset;
    p.binsPerSemitone = fc.binsPerSemitone;
    AnalysisParams twice = p;  // stereo levels from one noise block
    twice.sampleCount = 2 * p.sampleCount;
    twice.channels = 1;
    const Levels l(twice);
    OctaveLevels stereo{};
    for (int j = 0; j < kOctaveLevelCount; ++j) {
      stereo.left[j] = l.levels.left[j];
      stereo.right[j] =
          l.levels.left[j] == nullptr ? nullptr : l.levels.left[j] + (p.sampleCount >> j);
    }
    const std::size_t bins = BinCount(p);
    std::vector<std::int32_t> counts(bins);
    ComputeWindowCounts(WindowCounts{counts.data()}, 440.0, p);
    std::vector<double> frequencies(bins);
    BuildBinFrequencies(frequencies.data(), 440.0, p);
    const std::int64_t frames = std::int64_t{p.sampleCount} * p.framesPerSecond / p.sampleRate + 2;
    for (std::int64_t k = fc.firstFrame; k < fc.firstFrame + frames; ++k) {
      std::vector<double> left(bins * kPairValuesPerBin, 99.0);
      std::vector<double> right = left;
      std::vector<double> fastLeft = left;
      std::vector<double> fastRight = left;
      AnalyzeChannelFrame(stereo.left, PairBuffer{left.data()}, WindowCounts{counts.data()}, p,
                          l.sine.data(), l.window.data(), k, 440.0);
      AnalyzeChannelFrame(stereo.right, PairBuffer{right.data()}, WindowCounts{counts.data()}, p,
                          l.sine.data(), l.window.data(), k, 440.0);
      AnalyzeFrameChannels(stereo.left, &stereo.right, PairBuffer{fastLeft.data()},
                           PairBuffer{fastRight.data()}, WindowCounts{counts.data()},
                           frequencies.data(), p, l.sine.data(), l.window.data(), k);
      ASSERT_EQ(0, std::memcmp(left.data(), fastLeft.data(), left.size() * sizeof(double)))
          << fc.sampleCount << " shape " << fc.windowShape << " frame " << k;
      ASSERT_EQ(0, std::memcmp(right.data(), fastRight.data(), right.size() * sizeof(double)))
          << fc.sampleCount << " shape " << fc.windowShape << " frame " << k;
      // Mono: the left channel alone, the right buffer untouched.
      std::vector<double> monoLeft(bins * kPairValuesPerBin, 99.0);
      std::vector<double> untouched = monoLeft;
      AnalyzeFrameChannels(stereo.left, nullptr, PairBuffer{monoLeft.data()},
                           PairBuffer{untouched.data()}, WindowCounts{counts.data()},
                           frequencies.data(), p, l.sine.data(), l.window.data(), k);
      ASSERT_EQ(0, std::memcmp(left.data(), monoLeft.data(), left.size() * sizeof(double)));
      ASSERT_EQ(untouched, std::vector<double>(bins * kPairValuesPerBin, 99.0));
    }
  }
}

}  // namespace
}  // namespace korimbal::analysis
