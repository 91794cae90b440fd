#include "spectrum/smoothing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include "failing_allocator.h"
#include "korimbal.h"

namespace korimbal::spectrum {
namespace {

using Frames = std::vector<std::uint16_t>;

constexpr std::uint16_t kSentinel = 60000;

SmoothParams Params(std::int32_t totalFrames, std::int32_t valuesPerFrame, std::int32_t firstFrame,
                    std::int32_t frameCount) {
  return SmoothParams{totalFrames, valuesPerFrame, firstFrame, frameCount};
}

// One value index over a few frames: the whole array is frames.size() frames.
struct ClosestAverageCase {
  const char* name;
  Frames frames;
  std::int32_t firstFrame;
  std::int32_t frameCount;
  Frames expected;
};

// Failure messages name the case rather than dumping its bytes.
void PrintTo(const ClosestAverageCase& c, std::ostream* os) { *os << c.name; }

class SmoothSndSpcClosestAverage : public ::testing::TestWithParam<ClosestAverageCase> {};

TEST_P(SmoothSndSpcClosestAverage, PicksTheAverageClosestToEachValue) {
  const ClosestAverageCase& c = GetParam();
  Frames spectrum = c.frames;
  const SmoothParams params =
      Params(static_cast<std::int32_t>(spectrum.size()), 1, c.firstFrame, c.frameCount);
  EXPECT_EQ(SmoothSndSpc(spectrum.data(), &params), 0);
  EXPECT_EQ(spectrum, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmoothSndSpcClosestAverage,
    ::testing::Values(
        // The impulse meets 30 in all three averages; its neighbours keep 0.
        ClosestAverageCase{"ImpulseFlattensToAThird", {0, 0, 90, 0, 0}, 0, 5, {0, 0, 30, 0, 0}},
        ClosestAverageCase{"ImpulseOnABackground",
                           {10, 10, 10, 100, 10, 10, 10},
                           0,
                           7,
                           {10, 10, 10, 40, 10, 10, 10}},
        // First frame forward, last frame backward.
        ClosestAverageCase{"ConstantStays", {100, 100, 100, 100}, 0, 4, {100, 100, 100, 100}},
        // The last frame has neither look-ahead and takes the backward average.
        ClosestAverageCase{
            "RampFlattensOnlyAtItsEnd", {0, 30, 60, 90, 120}, 0, 5, {0, 30, 60, 90, 90}},
        // Silent history, no frame ahead: x / 3, truncated.
        ClosestAverageCase{"LastFrameAloneGetsAThird", {50, 50, 50, 100}, 3, 1, {50, 50, 50, 33}},
        // backward 20, centred 30, forward 90 around 60.
        ClosestAverageCase{"TieOfCentredAndForwardGoesForward", {60, 30, 180}, 0, 1, {90, 30, 180}},
        // backward 20, centred 100, forward 200 around 60.
        ClosestAverageCase{
            "TieOfBackwardAndCentredGoesCentred", {60, 240, 300}, 0, 1, {100, 240, 300}},
        // Frame 1: backward 50, centred 100, forward 70 around 60.
        ClosestAverageCase{
            "TieOfBackwardAndForwardGoesForward", {90, 60, 150, 0}, 0, 2, {100, 70, 150, 0}}),
    [](const ::testing::TestParamInfo<ClosestAverageCase>& param) { return param.param.name; });

TEST(SmoothSndSpc, InPlaceEqualsAFilterOfAnUnchangedCopy) {
  // Seven value indices over twelve frames, frames 2 .. 9 filtered.
  constexpr std::int32_t kValues = 7;
  constexpr std::int32_t kFrames = 12;
  constexpr std::int32_t kFirst = 2;
  constexpr std::int32_t kCount = 8;
  Frames spectrum(kValues * kFrames);
  std::uint32_t state = 12345;
  for (std::uint16_t& value : spectrum) {
    state = state * 1103515245u + 12345u;
    value = static_cast<std::uint16_t>(state >> 16);
  }
  const Frames copy = spectrum;

  const SmoothParams params = Params(kFrames, kValues, kFirst, kCount);
  ASSERT_EQ(SmoothSndSpc(spectrum.data(), &params), 0);

  // Out of place: every average from the copy, the frames before the range
  // counting as silent.
  const auto at = [&copy](std::int32_t f, std::int32_t j) -> std::int32_t {
    return f >= kFirst && f < kFrames ? copy[static_cast<std::size_t>(f * kValues + j)] : 0;
  };
  for (std::int32_t f = 0; f < kFrames; ++f) {
    for (std::int32_t j = 0; j < kValues; ++j) {
      const std::size_t index = static_cast<std::size_t>(f * kValues + j);
      if (f < kFirst || f >= kFirst + kCount) {
        EXPECT_EQ(spectrum[index], copy[index]) << "frame " << f << " value " << j;
        continue;
      }
      const std::int32_t x = at(f, j);
      const std::int32_t backward = (at(f - 2, j) + x + at(f - 1, j)) / 3;
      const std::int32_t centred = (at(f - 1, j) + x + at(f + 1, j)) / 3;
      const std::int32_t forward = (x + at(f + 1, j) + at(f + 2, j)) / 3;
      EXPECT_EQ(spectrum[index], ClosestAverage(x, backward, centred, forward))
          << "frame " << f << " value " << j;
    }
  }
}

TEST(SmoothSndSpc, FiltersEveryValueIndexOnItsOwn) {
  // Three value indices per frame: an impulse, a ramp and a constant.
  Frames spectrum = {0, 0, 100, 0, 30, 100, 90, 60, 100, 0, 90, 100, 0, 120, 100};
  const SmoothParams params = Params(5, 3, 0, 5);
  ASSERT_EQ(SmoothSndSpc(spectrum.data(), &params), 0);
  EXPECT_EQ(spectrum, (Frames{0, 0, 100, 0, 30, 100, 30, 60, 100, 0, 90, 100, 0, 90, 100}));
}

TEST(SmoothSndSpc, RangePastTheLastFrameStopsThere) {
  // Four frames present, two sentinel frames behind them that must be
  // neither read (they would change frame 3's averages) nor written.
  Frames spectrum = {10, 40, 70, 100, kSentinel, kSentinel};
  const SmoothParams params = Params(4, 1, 1, 10);
  ASSERT_EQ(SmoothSndSpc(spectrum.data(), &params), 0);
  EXPECT_EQ(spectrum, (Frames{10, 36, 70, 70, kSentinel, kSentinel}));
}

TEST(SmoothSndSpc, RangeEndIsFormedWithoutOverflow) {
  // 2 + INT32_MAX wraps in 32 bits; the range still ends at frame 4.
  Frames spectrum = {10, 40, 70, 100, 130, kSentinel};
  const SmoothParams params = Params(5, 1, 2, std::numeric_limits<std::int32_t>::max());
  ASSERT_EQ(SmoothSndSpc(spectrum.data(), &params), 0);
  EXPECT_EQ(spectrum, (Frames{10, 40, 56, 100, 100, kSentinel}));
}

TEST(SmoothSndSpc, NegativeFirstFrameStartsAtFrameZero) {
  // Frames -2 .. 1 asked, frames 0 and 1 filtered with a silent history; the
  // two sentinel frames in front of the array are neither read nor written.
  Frames memory = {kSentinel, kSentinel, 10, 40, 70, 100, 130};
  const SmoothParams params = Params(5, 1, -2, 4);
  ASSERT_EQ(SmoothSndSpc(memory.data() + 2, &params), 0);
  EXPECT_EQ(memory, (Frames{kSentinel, kSentinel, 16, 40, 70, 100, 130}));
}

TEST(SmoothSndSpc, EmptyClippedRangeChangesNothingAndTakesNoMemory) {
  struct Case {
    const char* what;
    SmoothParams params;
  };
  const Case cases[] = {
      {"first frame at the end", Params(3, 2, 3, 1)},
      {"first frame beyond the end", Params(3, 2, 7, 2)},
      {"no frames", Params(3, 2, 0, 0)},
      {"negative frame count", Params(3, 2, 1, -1)},
      {"range wholly before frame 0", Params(3, 2, -5, 3)},
      {"empty array", Params(0, 2, 0, 1)},
      {"negative frame total", Params(-1, 2, 0, 1)},
      {"most negative first frame", Params(3, 2, std::numeric_limits<std::int32_t>::min(), 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Frames spectrum = {1, 2, 3, 4, 5, 6};
    testing::FailingAllocator allocator(100);
    EXPECT_EQ(SmoothSndSpc(spectrum.data(), &c.params), -1);
    EXPECT_EQ(spectrum, (Frames{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(allocator.requests(), 0);
  }
}

TEST(SmoothSndSpc, ScratchFailureLeavesTheSpectrumUnchanged) {
  // The first, second or third of the three rows cannot be had.
  for (int succeed = 0; succeed < 3; ++succeed) {
    SCOPED_TRACE(succeed);
    Frames spectrum = {0, 0, 90, 0, 0};
    const SmoothParams params = Params(5, 1, 0, 5);
    testing::FailingAllocator allocator(succeed);
    EXPECT_EQ(SmoothSndSpc(spectrum.data(), &params), -1);
    EXPECT_EQ(spectrum, (Frames{0, 0, 90, 0, 0}));
  }
}

}  // namespace
}  // namespace korimbal::spectrum
