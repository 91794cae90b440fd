#include "effects/time_stretch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "korimbal.h"

namespace {

constexpr int16_t kSentinel16 = 0x5A5A;
constexpr uint8_t kSentinel8 = 0xA5;

// A new stream whose current input frame is g (readPos - bufferPos = g
// frames).
StretchInfo NewStream(int32_t sampleRate, int32_t bits, int32_t channels, int32_t g) {
  StretchInfo info{};
  info.sampleRate = sampleRate;
  info.bitsPerSample = bits;
  info.channels = channels;
  info.bufferPos = 4096;
  info.readPos = 4096 + g * channels * (bits / 8);
  return info;
}

std::vector<int16_t> Ramp16(size_t n, int16_t step) {
  std::vector<int16_t> v(n);
  for (size_t j = 0; j < n; ++j) v[j] = static_cast<int16_t>(step * static_cast<int>(j));
  return v;
}

// ---------------------------------------------------------------------------
// Refusals

// The format, spans and mode of a call.
struct StreamParams {
  int32_t sampleRate;
  int32_t bits;
  int32_t channels;
  double inputSpan;
  double outputSpan;
  int32_t mode;
};

struct RefusalCase {
  const char* name;
  StreamParams call;
};

class TimeStretchRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TimeStretchRefusal, ReturnsMinusOneAndWritesNothing) {
  const StreamParams& c = GetParam().call;
  std::vector<int16_t> input(4096, 1000);
  std::vector<int16_t> output(4096, kSentinel16);
  StretchInfo info = NewStream(c.sampleRate, c.bits, c.channels, 100);
  info.carryFrames = 3;
  info.carryStart = 60;
  info.alignShift = -2;
  const StretchInfo before = info;
  EXPECT_EQ(TimeStretch(input.data(), output.data(), &info, c.inputSpan, c.outputSpan, c.mode), -1);
  EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
  for (int16_t s : output) ASSERT_EQ(s, kSentinel16);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    OutsideTheContract, TimeStretchRefusal,
    ::testing::Values(RefusalCase{"Bits0", {240, 0, 1, 1.0, 0.5, 0}},
                      RefusalCase{"Bits12", {240, 12, 1, 1.0, 0.5, 0}},
                      RefusalCase{"Bits24", {240, 24, 2, 1.0, 0.5, 0}},
                      RefusalCase{"Channels0", {240, 16, 0, 1.0, 0.5, 0}},
                      RefusalCase{"Channels3", {240, 16, 3, 1.0, 0.5, 0}},
                      RefusalCase{"NegativeMode", {240, 16, 1, 1.0, 0.5, -1}},
                      RefusalCase{"NegativeInputSpan", {240, 16, 1, -0.5, 0.5, 0}},
                      RefusalCase{"NegativeOutputSpan", {240, 16, 1, 1.0, -0.5, 0}},
                      RefusalCase{"NaNInputSpan", {240, 16, 1, kNaN, 0.5, 0}},
                      RefusalCase{"InfiniteOutputSpan", {240, 16, 1, 1.0, kInf, 0}},
                      // sampleRate * outputSpan = 12: e = 0 (and m = 6).
                      RefusalCase{"SegmentLengthZero", {240, 16, 1, 1.0, 0.05, 2}},
                      RefusalCase{"SegmentLengthZeroEqualSpans", {240, 16, 1, 0.05, 0.05, 0}},
                      RefusalCase{"SampleRateZero", {0, 16, 1, 1.0, 0.5, 0}},
                      // sampleRate 1: e = (int)(40 / 20) = 2 but m = (int)(40 * 0) = 0.
                      RefusalCase{"NoOutputFrames", {1, 16, 1, 80.0, 40.0, 0}}),
    [](const ::testing::TestParamInfo<RefusalCase>& p) { return std::string(p.param.name); });

TEST(TimeStretch, SegmentLengthZeroReturnsInsteadOfLoopingForever) {
  // e = (int)(44100 * 0.0004 / 20) = 0 while m = 8: a segment loop would
  // never advance.
  std::vector<int16_t> input(1024, 0);
  std::vector<int16_t> output(1024, kSentinel16);
  StretchInfo info = NewStream(44100, 16, 1, 10);
  EXPECT_EQ(TimeStretch(input.data(), output.data(), &info, 0.0002, 0.0004, 0), -1);
  EXPECT_EQ(output[0], kSentinel16);
}

// ---------------------------------------------------------------------------
// Straight copy

TEST(TimeStretch, EqualSpansCopyTheBlockVerbatimInEveryMode) {
  // 240 Hz, span 0.5: m = 60 frames.
  for (int32_t mode : {0, 2, 5, 9}) {
    std::vector<uint8_t> input(512);
    for (size_t j = 0; j < input.size(); ++j) input[j] = static_cast<uint8_t>(j * 7);
    std::vector<uint8_t> output(512, kSentinel8);
    StretchInfo info = NewStream(240, 8, 2, 5);
    info.carryFrames = 3;
    info.carryStart = 60;
    info.alignShift = 2;
    const StretchInfo before = info;
    ASSERT_EQ(TimeStretch(input.data(), output.data(), &info, 0.5, 0.5, mode), 0);
    for (size_t b = 0; b < 120; ++b) ASSERT_EQ(output[b], input[10 + b]) << mode << " " << b;
    for (size_t b = 120; b < output.size(); ++b) ASSERT_EQ(output[b], kSentinel8) << b;
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
  }
}

// ---------------------------------------------------------------------------
// Segments, crossfades and the carry

TEST(TimeStretch, SegmentsCopyTwoThirdsAndFadeTheRestIntoTheNextLeadIn) {
  // 240 Hz, outputSpan 0.5: m = 60, e = 6, u = 4, x = 2. Twice the speed
  // (inputSpan 1.0): segment s starts at input frame g + 12 s. Mode 4:
  // linear crossfade, no alignment; input frame j holds 10 j.
  const std::vector<int16_t> input = Ramp16(200, 10);
  std::vector<int16_t> output(80, kSentinel16);
  StretchInfo info = NewStream(240, 16, 1, 2);
  ASSERT_EQ(TimeStretch(input.data(), output.data(), &info, 1.0, 0.5, 4), 0);
  // Frames 0..3 copy input 2..5; frame 4 is input 6 (weight 1); frame 5 is
  // half input 7 and half input 13, the lead-in that ends where segment 1
  // starts (input 14).
  const std::vector<int16_t> expected = {20, 30, 40, 50, 60, 100, 140, 150, 160, 170, 180, 220};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(output[i], expected[i]) << i;
  EXPECT_EQ(output[54], 1100);  // segment 9 starts at input 2 + 108
  EXPECT_EQ(output[59], 1180);
  // The last segment ends exactly at m: nothing is carried.
  for (size_t i = 60; i < output.size(); ++i) EXPECT_EQ(output[i], kSentinel16) << i;
  EXPECT_EQ(info.carryFrames, 0);
  EXPECT_EQ(info.carryStart, 0);
  EXPECT_EQ(info.alignShift, 0);
}

TEST(TimeStretch, OutputPastTheBlockEndIsCarriedToTheNextBlock) {
  // outputSpan 0.515625 (33/64) at 240 Hz: e = (int)6.1875 = 6,
  // m = (int)61.875 = 61. The segment at 60 ends at 66: 5 frames carried.
  const std::vector<int16_t> input = Ramp16(400, 10);
  std::vector<int16_t> output(80, kSentinel16);
  StretchInfo info = NewStream(240, 16, 1, 2);
  ASSERT_EQ(TimeStretch(input.data(), output.data(), &info, 1.03125, 0.515625, 4), 0);
  EXPECT_EQ(info.carryFrames, 5);
  EXPECT_EQ(info.carryStart, 61);
  const std::vector<int16_t> carried = {1230, 1240, 1250, 1260, 1300};
  for (size_t i = 0; i < carried.size(); ++i) EXPECT_EQ(output[61 + i], carried[i]) << i;
  EXPECT_EQ(output[66], kSentinel16);

  // The caller advances by m * 2 = 122 frames. The carried frames open the
  // block and the first new segment starts at output 5, input 124 + 10,
  // where the carried segment's lead-in left off.
  info.readPos += 122 * 2;
  ASSERT_EQ(TimeStretch(input.data(), output.data(), &info, 1.03125, 0.515625, 4), 0);
  for (size_t i = 0; i < carried.size(); ++i) EXPECT_EQ(output[i], carried[i]) << i;
  const std::vector<int16_t> next = {1340, 1350, 1360, 1370, 1380, 1420};
  for (size_t i = 0; i < next.size(); ++i) EXPECT_EQ(output[5 + i], next[i]) << i;
  // Segments at 5, 11, ..., 59: the last ends at 65, 4 frames past m.
  EXPECT_EQ(info.carryFrames, 4);
  EXPECT_EQ(info.carryStart, 61);
}

struct ShapeCase {
  const char* name;
  int32_t bits;
  int32_t channels;
  int32_t mode;
  int32_t level;       // every input sample
  int32_t fadeMiddle;  // output frame 5: k = 1 of a crossfade of x = 2
};

class CrossfadeShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(CrossfadeShape, ConstantInputKeepsItsLevelOutsideTheCrossfade) {
  // 240 Hz, outputSpan 0.5, inputSpan 1.0: e = 6, u = 4, x = 2. At k = 1,
  // theta = pi / 4 and lambda = 1 / 2.
  const ShapeCase& c = GetParam();
  const size_t samples = 200 * static_cast<size_t>(c.channels);
  std::vector<int32_t> out(60 * static_cast<size_t>(c.channels));
  StretchInfo info = NewStream(240, c.bits, c.channels, 2);
  if (c.bits == 8) {
    std::vector<uint8_t> input(samples, static_cast<uint8_t>(c.level));
    std::vector<uint8_t> output(70 * static_cast<size_t>(c.channels), kSentinel8);
    ASSERT_EQ(TimeStretch(input.data(), output.data(), &info, 1.0, 0.5, c.mode), 0);
    std::copy_n(output.begin(), out.size(), out.begin());
  } else {
    std::vector<int16_t> input(samples, static_cast<int16_t>(c.level));
    std::vector<int16_t> output(70 * static_cast<size_t>(c.channels), kSentinel16);
    ASSERT_EQ(TimeStretch(input.data(), output.data(), &info, 1.0, 0.5, c.mode), 0);
    std::copy_n(output.begin(), out.size(), out.begin());
  }
  for (size_t frame = 0; frame < 60; ++frame) {
    const int32_t expected = frame % 6 == 5 ? c.fadeMiddle : c.level;
    for (size_t ch = 0; ch < static_cast<size_t>(c.channels); ++ch) {
      ASSERT_EQ(out[frame * static_cast<size_t>(c.channels) + ch], expected) << frame;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, CrossfadeShape,
                         ::testing::Values(
                             // Equal power: level * (cos + sin) = level * 1.41421...
                             ShapeCase{"EqualPowerRaisesTheLevel", 16, 1, 0, 1000, 1414},
                             ShapeCase{"EqualPowerSaturatesHigh", 16, 2, 0, 30000, 32767},
                             ShapeCase{"EqualPowerSaturatesLow", 16, 1, 3, -30000, -32768},
                             // 8-bit samples are weighted as stored, not re-centred.
                             ShapeCase{"EqualPowerEightBitAsStored", 8, 1, 0, 100, 141},
                             ShapeCase{"EqualPowerEightBitSaturates", 8, 2, 0, 200, 255},
                             ShapeCase{"LinearKeepsTheLevel", 16, 1, 4, 1000, 1000},
                             ShapeCase{"LinearEightBitFullScale", 8, 1, 7, 255, 255},
                             ShapeCase{"MeanKeepsTheLevel", 16, 2, 8, -1000, -1000},
                             ShapeCase{"MeanForEveryHigherShape", 8, 1, 12, 77, 77}),
                         [](const ::testing::TestParamInfo<ShapeCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(TimeStretch, MeanCrossfadeTruncatesTowardZero) {
  // Segment 0's first crossfade frame (output 4) mixes input 6 with the
  // lead-in frame 12: (-3 + 0) / 2 = -1, not -2.
  std::vector<int16_t> input(200, 0);
  input[6] = -3;
  std::vector<int16_t> output(70, kSentinel16);
  StretchInfo info = NewStream(240, 16, 1, 2);
  ASSERT_EQ(TimeStretch(input.data(), output.data(), &info, 1.0, 0.5, 8), 0);
  EXPECT_EQ(output[4], -1);
}

// ---------------------------------------------------------------------------
// Zero-crossing alignment (mode 1)

struct CrossingCase {
  const char* name;
  int16_t reference[5];  // input frames 16..20: window of segment 0's out-signal
  int16_t candidate[5];  // input frames 28..32: window of the next lead-in
  int32_t shift;         // expected correction E - C
};

class ZeroCrossingAlignment : public ::testing::TestWithParam<CrossingCase> {};

TEST_P(ZeroCrossingAlignment, MovesTheNextSegmentByTheCrossingDifference) {
  // 240 Hz, outputSpan 1, inputSpan 2: m = 120, e = 12, u = 8, x = 4, w = 4.
  // Segment 0 starts at input 8 (A), the next nominally at 32 (F); the
  // windows start at A + u = 16 and F - x = 28 and read one frame beyond.
  const CrossingCase& c = GetParam();
  std::vector<int16_t> input(400, 0);
  for (int i = 0; i < 5; ++i) input[16 + static_cast<size_t>(i)] = c.reference[i];
  for (int i = 0; i < 5; ++i) input[28 + static_cast<size_t>(i)] = c.candidate[i];
  for (size_t j = 33; j < 40; ++j) input[j] = static_cast<int16_t>(1000 + j);
  std::vector<int16_t> output(140, kSentinel16);
  StretchInfo info = NewStream(240, 16, 1, 8);
  ASSERT_EQ(TimeStretch(input.data(), output.data(), &info, 2.0, 1.0, 5), 0);
  // Segment 1 begins at the corrected F.
  EXPECT_EQ(output[12], input[static_cast<size_t>(32 + c.shift)]);
  // Its lead-in (linear fade, lambda = 3k / 12) started at F - x.
  const auto fade = [&](size_t k) {
    const double lambda = 3.0 * static_cast<double>(k) / 12.0;
    return static_cast<int16_t>(input[16 + k] * (1.0 - lambda) +
                                input[static_cast<size_t>(28 + c.shift) + k] * lambda);
  };
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(output[8 + k], fade(k)) << k;
  // The later windows are silent: no crossing, no correction left over.
  EXPECT_EQ(info.alignShift, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ZeroCrossingAlignment,
    ::testing::Values(
        // Reference: crossings after troughs -200 (i = 0) and -500 (i = 2):
        // C = 2. Candidate: after -100 (i = 1) and -600 (i = 3, its rise is
        // the frame beyond the window): E = 3.
        CrossingCase{
            "DeepestTroughWins", {-200, 300, -500, 100, 0}, {400, -100, 200, -600, 900}, 1},
        // Equal troughs: the earlier crossing (C = 0).
        CrossingCase{"EarlierOnATie", {-200, 300, -200, 100, 0}, {400, -100, 200, -600, 900}, 3},
        CrossingCase{"NegativeCorrection", {300, 300, 300, -100, 50}, {-400, 100, 0, 0, 0}, -3},
        // Rising to exactly the centre level counts as a crossing.
        CrossingCase{"RiseToCentreCounts", {-100, 0, 0, 0, 0}, {0, 0, -50, 0, 0}, 2},
        CrossingCase{
            "NoCrossingInReference", {100, 200, 300, 400, 500}, {400, -100, 200, -600, 900}, 0},
        CrossingCase{"NoCrossingInCandidate", {-200, 300, -500, 100, 0}, {0, 0, 0, 0, 0}, 0}),
    [](const ::testing::TestParamInfo<CrossingCase>& p) { return std::string(p.param.name); });

TEST(TimeStretch, EightBitStereoAlignmentUsesTheSumOfBothChannels) {
  // Same geometry as above, 8-bit stereo: the centre level is 256.
  // Reference sums 300, 240, 300, ...: the crossing is at i = 1 (the left
  // channel alone would cross at i = 0). Candidate sums 256, 256, 240, 260:
  // crossing at i = 2. Correction 2 - 1 = 1.
  std::vector<uint8_t> input(800, 128);
  const auto set = [&](size_t frame, uint8_t l, uint8_t r) {
    input[2 * frame] = l;
    input[2 * frame + 1] = r;
  };
  set(16, 100, 200);
  set(17, 140, 100);
  set(18, 100, 200);
  set(30, 120, 120);
  set(31, 130, 130);
  set(32, 60, 70);  // frame F, segment 1's start without the correction
  set(33, 11, 22);  // segment 1's start with it
  std::vector<uint8_t> output(280, kSentinel8);
  StretchInfo info = NewStream(240, 8, 2, 8);
  ASSERT_EQ(TimeStretch(input.data(), output.data(), &info, 2.0, 1.0, 1), 0);
  EXPECT_EQ(output[24], 11);
  EXPECT_EQ(output[25], 22);
}

TEST(TimeStretch, CorrectionOfTheLastSegmentMovesTheNextBlocksFirstSegment) {
  // The last segment (output 108) starts at input 8 + 216 = 224 and its
  // windows at 232 and 244; the DeepestTroughWins pattern gives +1.
  std::vector<int16_t> input(800, 0);
  const int16_t reference[5] = {-200, 300, -500, 100, 0};
  const int16_t candidate[5] = {400, -100, 200, -600, 900};
  for (size_t i = 0; i < 5; ++i) input[232 + i] = reference[i];
  for (size_t i = 0; i < 5; ++i) input[244 + i] = candidate[i];
  input[248] = 900;
  input[249] = 4321;
  std::vector<int16_t> output(140, kSentinel16);
  StretchInfo info = NewStream(240, 16, 1, 8);
  ASSERT_EQ(TimeStretch(input.data(), output.data(), &info, 2.0, 1.0, 1), 0);
  EXPECT_EQ(info.alignShift, 1);
  EXPECT_EQ(info.carryFrames, 0);
  info.readPos += 240 * 2;  // g = 248
  ASSERT_EQ(TimeStretch(input.data(), output.data(), &info, 2.0, 1.0, 1), 0);
  EXPECT_EQ(output[0], 4321);
}

// ---------------------------------------------------------------------------
// Smallest-difference search (mode 2)

// A deterministic noise signal of n 16-bit samples.
std::vector<int16_t> Noise16(size_t n, uint32_t seed) {
  std::vector<int16_t> v(n);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-20000, 20000);
  for (int16_t& s : v) s = static_cast<int16_t>(d(rng));
  return v;
}

TEST(TimeStretch, SearchPicksTheSmallestDifferenceAndTheFirstOfEqualOnes) {
  // e = 12: offsets 0..6 (R = 7, step 1), windows of w = 4 from input 16
  // and from 28 + offset; segment 1 (output 12) starts at 32 + offset.
  struct Case {
    uint32_t seed;
    std::vector<size_t> copiesOfTheReferenceAt;
    int32_t mode;
    size_t expectedStart;
  };
  for (const Case& c : {// One copy at 31: offset 3 (with the linear crossfade).
                        Case{1, {31}, 6, 35},
                        // Identical windows at offsets 0 and 5: offset 0 stands.
                        Case{2, {28, 33}, 2, 32}}) {
    std::vector<int16_t> input = Noise16(400, c.seed);
    for (size_t at : c.copiesOfTheReferenceAt) {
      std::copy_n(input.begin() + 16, 4, input.begin() + static_cast<std::ptrdiff_t>(at));
    }
    std::vector<int16_t> output(140, kSentinel16);
    StretchInfo info = NewStream(240, 16, 1, 8);
    ASSERT_EQ(TimeStretch(input.data(), output.data(), &info, 2.0, 1.0, c.mode), 0);
    EXPECT_EQ(output[12], input[c.expectedStart]) << c.seed;
  }
}

TEST(TimeStretch, LongSegmentsSearchInStepsOfTheRangeOver600) {
  // 48000 Hz, outputSpan 1: e = 2400, u = 1600, x = w = 800; R = 1201 and
  // the step is 2. A perfect match at the odd offset 3 is never tested; a
  // near match (one sample off by 1) at offset 1000 is chosen.
  const size_t g = 800;
  std::vector<int16_t> input = Noise16(56000, 3);
  const size_t reference = g + 1600;
  const size_t candidate = g + 4800 - 800;  // F - x, F = g + 2 * 2400
  std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(reference), 800,
              input.begin() + static_cast<std::ptrdiff_t>(candidate + 3));
  std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(reference), 800,
              input.begin() + static_cast<std::ptrdiff_t>(candidate + 1000));
  input[candidate + 1000 + 400] = static_cast<int16_t>(input[candidate + 1000 + 400] + 1);
  std::vector<int16_t> output(27000, kSentinel16);
  StretchInfo info = NewStream(48000, 16, 1, static_cast<int32_t>(g));
  ASSERT_EQ(TimeStretch(input.data(), output.data(), &info, 2.0, 1.0, 2), 0);
  EXPECT_EQ(output[2400], input[g + 4800 + 1000]);
}

TEST(TimeStretch, BoundedSearchChoosesTheOffsetOfTheFullSearch) {
  // Random segment lengths (the last ones long enough for search steps of 2
  // to 5), formats and signals: full-scale noise, and a three-value alphabet
  // whose windows tie often, so that the first of equal differences must win
  // in both searches.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int64_t> length(1, 60);
  std::uniform_int_distribution<int64_t> longLength(2398, 6000);
  for (int trial = 0; trial < 240; ++trial) {
    const int32_t bits = trial % 2 == 0 ? 16 : 8;
    const int32_t channels = trial % 4 < 2 ? 1 : 2;
    const int64_t e = trial < 200 ? length(rng) : longLength(rng);
    const int64_t w = e / 3;
    const int64_t frames = 2 * w + e / 2 + 2;
    const size_t samples = static_cast<size_t>(frames * channels);
    std::vector<int16_t> pcm16(samples);
    std::vector<uint8_t> pcm8(samples);
    const bool ties = trial % 3 == 0;
    std::uniform_int_distribution<int> value(ties ? -1 : -32768, ties ? 1 : 32767);
    for (size_t i = 0; i < samples; ++i) {
      const int v = value(rng);
      pcm16[i] = static_cast<int16_t>(v);
      pcm8[i] = static_cast<uint8_t>(ties ? 128 + v : (v >> 8) + 128);
    }
    const void* pcm = bits == 16 ? static_cast<const void*>(pcm16.data()) : pcm8.data();
    const int64_t candidate = w + 1;
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " e " << e);
    EXPECT_EQ(
        korimbal::effects::SmallestDifferenceOffset(pcm, bits, channels, 0, candidate, w, e, false),
        korimbal::effects::SmallestDifferenceOffset(pcm, bits, channels, 0, candidate, w, e, true));
  }
}

// ---------------------------------------------------------------------------
// Input extent

// The documented extent of a call, in frames relative to g, both ends
// included.
struct Extent {
  int64_t first;
  int64_t last;
};

Extent DocumentedExtent(const korimbal::effects::StretchGeometry& geo, double inputSpan,
                        double outputSpan, int32_t mode) {
  const auto p = [&](int64_t n) {
    return static_cast<int64_t>(static_cast<double>(n) * inputSpan / outputSpan);
  };
  const int64_t l = std::max(p(geo.m - 1) + geo.e, p(geo.m - 1 + geo.e));
  const int64_t range = geo.e / 2 + 1;
  const int64_t step = std::max<int64_t>(1, range / 600);
  const int64_t largestOffset = (range - 1) / step * step;
  switch (mode % 4) {
    case 1:
      return {-geo.x - std::max<int64_t>(geo.w - 1, 0), l + geo.w - 1};
    case 2:
      return {-geo.x, l + largestOffset - 1};
    default:
      return {-geo.x, l - 1};
  }
}

// Three blocks of a stream, each from a fresh heap buffer that holds exactly
// the documented input extent, into an output buffer of exactly m + e - 1
// frames. Under AddressSanitizer any read or write outside them fails.
void RunExactlySizedStream(const StreamParams& s, std::mt19937& rng) {
  const int64_t frameSize = s.channels * (s.bits / 8);
  StretchInfo info = NewStream(s.sampleRate, s.bits, s.channels, 0);
  korimbal::effects::StretchGeometry geo{};
  ASSERT_TRUE(korimbal::effects::StretchGeometryOf(info, s.inputSpan, s.outputSpan, geo));
  const Extent extent = DocumentedExtent(geo, s.inputSpan, s.outputSpan, s.mode);
  const auto inputBytes = static_cast<size_t>((extent.last - extent.first + 1) * frameSize);
  const auto outputBytes = static_cast<size_t>((geo.m + geo.e - 1) * frameSize);
  std::unique_ptr<unsigned char[]> output(new unsigned char[outputBytes]);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int block = 0; block < 3; ++block) {
    std::unique_ptr<unsigned char[]> input(new unsigned char[inputBytes]);
    // Mostly noise, with stretches of silence so that some windows hold
    // crossings and others none.
    const bool quiet = block == 1;
    for (size_t b = 0; b < inputBytes; ++b) {
      input[b] = static_cast<unsigned char>(quiet && s.bits == 8 ? 128 : quiet ? 0 : byte(rng));
    }
    // The buffer's first frame is the first frame the call may read.
    info.bufferPos = 1 << 20;
    info.readPos = info.bufferPos + static_cast<int32_t>(-extent.first * frameSize);
    ASSERT_EQ(TimeStretch(input.get(), output.get(), &info, s.inputSpan, s.outputSpan, s.mode), 0);
    ASSERT_GE(info.carryFrames, 0);
    ASSERT_LT(info.carryFrames, geo.e);
  }
}

TEST(TimeStretch, ReadsNoInputBeyondTheDocumentedExtent) {
  std::mt19937 rng(20120318);
  std::uniform_int_distribution<int32_t> rate(20, 2400);
  std::uniform_real_distribution<double> span(0.01, 1.0);
  std::uniform_real_distribution<double> slowRatio(0.0, 0.5);
  std::uniform_real_distribution<double> anyRatio(0.0, 3.0);
  std::uniform_int_distribution<int32_t> mode(0, 11);
  for (int trial = 0; trial < 400; ++trial) {
    StreamParams s{};
    s.sampleRate = rate(rng);
    s.bits = trial % 2 == 0 ? 16 : 8;
    s.channels = trial % 4 < 2 ? 1 : 2;
    s.outputSpan = span(rng);
    if (s.sampleRate * s.outputSpan < 20.0) s.outputSpan = 20.0 / s.sampleRate + 0.01;
    // Half the trials slow down below 0.5, where the search reaches
    // farthest beyond the nominal extent.
    s.inputSpan = s.outputSpan * (trial % 3 == 0 ? anyRatio(rng) : slowRatio(rng));
    s.mode = mode(rng);
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " rate " << s.sampleRate << " spans "
                                      << s.inputSpan << "/" << s.outputSpan << " mode " << s.mode);
    RunExactlySizedStream(s, rng);
  }
  // Segments long enough for a search step above 1 (e = 2403: R = 1202,
  // step 2, largest offset 1200).
  for (int32_t alignment : {1, 2, 6}) {
    RunExactlySizedStream({48060, 16, 2, 0.3, 1.0, alignment}, rng);
    RunExactlySizedStream({48060, 8, 1, 0.05, 1.0, alignment}, rng);
  }
}

// ---------------------------------------------------------------------------
// A stream is a stream

// The output of a stream of 16-bit stereo blocks with the given output spans,
// at half speed; the caller advances the input by m / 2 frames per block.
std::vector<int16_t> StretchStream(const std::vector<int16_t>& input,
                                   const std::vector<double>& spans, int32_t mode) {
  std::vector<int16_t> stream;
  std::vector<int16_t> output(2 * 4500, kSentinel16);
  StretchInfo info = NewStream(8000, 16, 2, 400);
  for (double span : spans) {
    korimbal::effects::StretchGeometry geo{};
    EXPECT_TRUE(korimbal::effects::StretchGeometryOf(info, span / 2.0, span, geo));
    EXPECT_EQ(TimeStretch(input.data(), output.data(), &info, span / 2.0, span, mode), 0);
    stream.insert(stream.end(), output.begin(),
                  output.begin() + static_cast<std::ptrdiff_t>(2 * geo.m));
    info.readPos += static_cast<int32_t>(geo.m / 2 * 4);
  }
  return stream;
}

TEST(TimeStretch, BlocksOfDifferentSizesGiveTheSameStream) {
  // At 8000 Hz both spans give segments of e = 400 frames; the blocks hold
  // m = 4000 and m = 4004 frames. With the input advancing by exactly m / 2
  // frames, the segments fall on the same stream positions whatever the
  // block size, and the carry joins the blocks.
  const double even = 1.0;
  const double longer = 1.001220703125;  // 1 + 5/4096: m = (int)4004.88
  std::vector<int16_t> input(2 * 20000);
  for (size_t j = 0; j < input.size() / 2; ++j) {
    const double t = static_cast<double>(j) / 8000.0;
    const double v = 9000.0 * std::sin(2 * std::numbers::pi * 220.0 * t) +
                     5000.0 * std::sin(2 * std::numbers::pi * 331.0 * t);
    input[2 * j] = static_cast<int16_t>(v);
    input[2 * j + 1] =
        static_cast<int16_t>(-0.5 * v + 3000.0 * std::sin(2 * std::numbers::pi * 97.0 * t));
  }
  for (int32_t mode : {0, 1, 2, 6, 9}) {
    const std::vector<int16_t> whole = StretchStream(input, std::vector<double>(6, even), mode);
    const std::vector<int16_t> mixed =
        StretchStream(input, {longer, even, longer, longer, even, longer}, mode);
    ASSERT_GE(mixed.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(mixed[i], whole[i]) << mode << " " << i;
  }
}

// ---------------------------------------------------------------------------
// Physical checks

struct Sounding {
  size_t first;
  size_t last;
  double crossingRate;  // upward zero crossings per second in the steady part
};

Sounding Measure(const std::vector<int16_t>& s, int32_t sampleRate, size_t margin) {
  Sounding r{};
  size_t i = 0;
  while (i < s.size() && s[i] == 0) ++i;
  r.first = i;
  size_t j = s.size() - 1;
  while (j > 0 && s[j] == 0) --j;
  r.last = j;
  size_t count = 0, firstCrossing = 0, lastCrossing = 0;
  for (size_t k = r.first + margin; k < r.last - margin; ++k) {
    if (s[k - 1] < 0 && s[k] >= 0) {
      if (count == 0) firstCrossing = k;
      lastCrossing = k;
      ++count;
    }
  }
  r.crossingRate = static_cast<double>(count - 1) * sampleRate /
                   static_cast<double>(lastCrossing - firstCrossing);
  return r;
}

TEST(TimeStretch, StretchedSineKeepsItsPitchWhileItsLengthScales) {
  // One second of 440 Hz at 44.1 kHz between silences, in blocks of 0.1 s
  // (outputSpan 0.2: m = 4410, e = 441).
  constexpr int32_t kRate = 44100;
  const size_t lead = 2000, tone = 44100;
  std::vector<int16_t> input(lead + tone + 60000, 0);
  for (size_t j = 0; j < tone; ++j) {
    input[lead + j] = static_cast<int16_t>(
        8000.0 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(j) / kRate));
  }
  for (double factor : {1.5, 0.75}) {
    for (int32_t mode : {1, 2}) {
      const double outputSpan = 0.2;
      const double inputSpan = outputSpan / factor;
      const auto advance = static_cast<int32_t>(std::lround(4410 / factor));
      std::vector<int16_t> output(4410 + 441, kSentinel16);
      std::vector<int16_t> stream;
      StretchInfo info = NewStream(kRate, 16, 1, static_cast<int32_t>(lead));
      const size_t blocks = static_cast<size_t>((tone + 10000) * factor / 4410) + 1;
      for (size_t b = 0; b < blocks; ++b) {
        ASSERT_EQ(TimeStretch(input.data(), output.data(), &info, inputSpan, outputSpan, mode), 0);
        stream.insert(stream.end(), output.begin(), output.begin() + 4410);
        info.readPos += advance * 2;
      }
      const Sounding r = Measure(stream, kRate, 441);
      SCOPED_TRACE(::testing::Message() << "factor " << factor << " mode " << mode);
      EXPECT_NEAR(static_cast<double>(r.last - r.first + 1), tone * factor, 441.0);
      EXPECT_NEAR(r.crossingRate, 440.0, 4.4);
    }
  }
}

}  // namespace
