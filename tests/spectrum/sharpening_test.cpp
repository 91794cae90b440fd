#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "failing_allocator.h"
#include "korimbal.h"

namespace korimbal::spectrum {
namespace {

using Frames = std::vector<std::uint16_t>;

SharpParams Params(std::int32_t valuesPerFrame, std::int32_t firstFrame, std::int32_t frameCount,
                   std::int32_t binsPerSemitone) {
  return SharpParams{valuesPerFrame, firstFrame, frameCount, binsPerSemitone};
}

// One frame, s = 1, too short for the octave term.
struct NarrowingCase {
  const char* name;
  Frames frame;
  Frames expected;
};

// Failure messages name the case rather than dumping its bytes.
void PrintTo(const NarrowingCase& c, std::ostream* os) { *os << c.name; }

class SharpSndSpcNarrowing : public ::testing::TestWithParam<NarrowingCase> {};

TEST_P(SharpSndSpcNarrowing, NarrowsBinsAgainstLouderNeighbours) {
  const NarrowingCase& c = GetParam();
  Frames spectrum = c.frame;
  const SharpParams params = Params(static_cast<std::int32_t>(spectrum.size()), 0, 1, 1);
  EXPECT_EQ(SharpSndSpc(spectrum.data(), &params), 0);
  EXPECT_EQ(spectrum, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharpSndSpcNarrowing,
    ::testing::Values(
        NarrowingCase{
            "PeakKeepsItsValueAndNeighboursFall", {20, 40, 80, 40, 20}, {20, 30, 80, 30, 20}},
        NarrowingCase{"WidePeakFallsOnBothFlanks",
                      {10, 20, 40, 100, 40, 20, 10},
                      {10, 15, 28, 100, 28, 15, 10}},
        // Right: (20 + 400/60) / 2 = 13; left on that: (13 + 13*20/40) / 2 = 9.
        NarrowingCase{"LeftStepWorksOnTheRightStepsResult", {40, 20, 60}, {40, 9, 60}},
        // Bin 2 sees bin 1's unfiltered 40, not its new 36.
        NarrowingCase{"EveryBinReadsUnfilteredNeighbours", {50, 40, 30, 0}, {50, 36, 26, 0}},
        // 65534 * 65534 and 65533 * 65534 exceed 31 bits: exact quotients.
        NarrowingCase{
            "ProductsNearFullScaleAreExact", {65535, 65534, 65535}, {65535, 65532, 65535}},
        NarrowingCase{"FullScalePeakKeepsFullScale", {0, 65534, 65535, 0}, {0, 65533, 65535, 0}},
        NarrowingCase{"FramesBelowThreeValuesStayUnchanged", {30, 60}, {30, 60}}),
    [](const ::testing::TestParamInfo<NarrowingCase>& param) { return param.param.name; });

TEST(SharpSndSpc, FlatSpectrumStaysFlatBelowTheOctave) {
  // A flat 120: bins from 12*s lose 120/6 = 20, bins from 19*s another
  // 120/12 = 10; the first and last bin keep 120.
  struct Run {
    std::int32_t from, to, value;  // bins from .. to inclusive
  };
  struct Case {
    std::int32_t binsPerSemitone, values;
    std::vector<Run> expected;
  };
  const Case cases[] = {
      {1, 22, {{0, 11, 120}, {12, 18, 100}, {19, 20, 90}, {21, 21, 120}}},
      {2, 42, {{0, 23, 120}, {24, 37, 100}, {38, 40, 90}, {41, 41, 120}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.binsPerSemitone);
    Frames spectrum(static_cast<std::size_t>(c.values), 120);
    const SharpParams params = Params(c.values, 0, 1, c.binsPerSemitone);
    ASSERT_EQ(SharpSndSpc(spectrum.data(), &params), 0);
    for (const Run& run : c.expected) {
      for (std::int32_t i = run.from; i <= run.to; ++i) {
        EXPECT_EQ(spectrum[static_cast<std::size_t>(i)], run.value) << "bin " << i;
      }
    }
  }
}

TEST(SharpSndSpc, OvertoneReductionStopsAtZero) {
  // s = 1, 22 bins. Bin 13 (10) loses 66/6 = 11 for bin 1 an octave below;
  // bin 20 (4) loses 66/12 = 5 for bin 1 an octave and a fifth below; bin 12
  // (0) loses 11/6 = 1 for bin 0: all three end at 0. Bin 19 (50) loses
  // 5/6 = 0 for bin 7 and 11/12 = 0 for bin 0, each quotient truncated on its
  // own.
  Frames spectrum(22, 0);
  spectrum[0] = 11;
  spectrum[1] = 66;
  spectrum[7] = 5;
  spectrum[13] = 10;
  spectrum[19] = 50;
  spectrum[20] = 4;
  const SharpParams params = Params(22, 0, 1, 1);
  ASSERT_EQ(SharpSndSpc(spectrum.data(), &params), 0);
  Frames expected(22, 0);
  expected[0] = 11;
  expected[1] = 66;
  expected[7] = 5;
  expected[19] = 50;
  EXPECT_EQ(spectrum, expected);
}

TEST(SharpSndSpc, OnlyTheNamedFramesChange) {
  // Four frames of five bins behind one sentinel frame; frames 1 and 2
  // filtered, the first and last bin of each left alone.
  const Frames frame = {20, 40, 80, 40, 20};
  const Frames sharpened = {20, 30, 80, 30, 20};
  Frames spectrum;
  for (int f = 0; f < 5; ++f) spectrum.insert(spectrum.end(), frame.begin(), frame.end());
  const SharpParams params = Params(5, 1, 2, 1);
  ASSERT_EQ(SharpSndSpc(spectrum.data(), &params), 0);
  Frames expected;
  for (const Frames* f : {&frame, &sharpened, &sharpened, &frame, &frame}) {
    expected.insert(expected.end(), f->begin(), f->end());
  }
  EXPECT_EQ(spectrum, expected);
}

TEST(SharpSndSpc, NoFramesChangeNothing) {
  for (const std::int32_t count : {0, -3}) {
    Frames spectrum = {20, 40, 80, 40, 20};
    const SharpParams params = Params(5, 0, count, 1);
    EXPECT_EQ(SharpSndSpc(spectrum.data(), &params), 0);
    EXPECT_EQ(spectrum, (Frames{20, 40, 80, 40, 20}));
  }
}

TEST(SharpSndSpc, BinsPerSemitoneBelowOneIsRefused) {
  // With s = 0 every bin would lose a sixth of itself; with s < 0 the
  // look-backs would lie ahead of the bin, past the frame's end.
  for (const std::int32_t s : {0, -1, -40}) {
    SCOPED_TRACE(s);
    Frames spectrum = {20, 40, 80, 40, 20};
    const SharpParams params = Params(5, 0, 1, s);
    EXPECT_EQ(SharpSndSpc(spectrum.data(), &params), -1);
    EXPECT_EQ(spectrum, (Frames{20, 40, 80, 40, 20}));
  }
}

TEST(SharpSndSpc, ScratchFailureLeavesTheSpectrumUnchanged) {
  Frames spectrum = {20, 40, 80, 40, 20, 20, 40, 80, 40, 20};
  const SharpParams params = Params(5, 0, 2, 1);
  testing::FailingAllocator allocator(0);
  EXPECT_EQ(SharpSndSpc(spectrum.data(), &params), -1);
  EXPECT_EQ(spectrum, (Frames{20, 40, 80, 40, 20, 20, 40, 80, 40, 20}));
  EXPECT_EQ(allocator.requests(), 1);
}

}  // namespace
}  // namespace korimbal::spectrum
