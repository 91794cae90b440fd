// WndFunc through the export.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "korimbal.h"

namespace {

// 16-bit stereo frames of +10000 (left) and -10000 (right), N = 8: the
// weights at the first frame, the centre (frame 4) and the last frame,
// truncated toward zero on both sides.
struct WindowCase {
  const char* name;
  std::int32_t type;
  // Expected left samples; the right channel must give the same values negated.
  std::int16_t first, centre, last;
};

class WndFuncWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WndFuncWindow, WeighsTheEdgesAndTheCentreAsDocumented) {
  const WindowCase& c = GetParam();
  std::vector<std::int16_t> frame;
  // Opposite signs tell truncation from flooring: -1464.5 must become -1464, not -1465.
  for (int i = 0; i < 8; ++i) frame.insert(frame.end(), {10000, -10000});
  ASSERT_EQ(WndFunc(frame.data(), 8, 16, 2, c.type), 0);
  EXPECT_EQ(frame[0], c.first);
  EXPECT_EQ(frame[1], -c.first);
  // Samples are interleaved, so frame i starts at index 2 * i: the centre is at 8 and the last
  // frame at 14.
  EXPECT_EQ(frame[8], c.centre);
  EXPECT_EQ(frame[9], -c.centre);
  EXPECT_EQ(frame[14], c.last);
  EXPECT_EQ(frame[15], -c.last);
}

// The windows are periodic over N, so the last frame is not a second zero. For Hann at frame 7 of
// 8 the weight is 0.5 - 0.5 * cos(2 * pi * 7 / 8) = 0.1464, which turns 10000 into 1464.
INSTANTIATE_TEST_SUITE_P(Types, WndFuncWindow,
                         ::testing::Values(WindowCase{"Hann", 0, 0, 10000, 1464},
                                           WindowCase{"Hamming", 1, 800, 10000, 2147},
                                           WindowCase{"Triangle", 2, 0, 10000, 2500},
                                           WindowCase{"SquareRootOfHann", 3, 0, 10000, 3826}),
                         [](const ::testing::TestParamInfo<WindowCase>& param) {
                           // GoogleTest puts this into the test's name, so each string must be
                           // unique and hold no spaces or punctuation.
                           return std::string(param.param.name);
                         });

TEST(WndFunc, HannAtFourFramesTruncatesTheQuarterPoints) {
  // The weight is a hair below 0.5 at frame 1 and a hair above at frame 3,
  // so truncation turns 1000 into 499 and 500.
  std::vector<std::int16_t> frame(4, 1000);
  ASSERT_EQ(WndFunc(frame.data(), 4, 16, 1, 0), 0);
  EXPECT_EQ(frame, (std::vector<std::int16_t>{0, 499, 1000, 500}));
}

TEST(WndFunc, TriangleAtFourFramesWeighsZeroHalfOneHalf) {
  std::vector<std::int16_t> frame(4, 1000);
  ASSERT_EQ(WndFunc(frame.data(), 4, 16, 1, 2), 0);
  // The triangle's 0.5 is exact, so both quarter points give 500, unlike Hann's.
  EXPECT_EQ(frame, (std::vector<std::int16_t>{0, 500, 1000, 500}));
}

TEST(WndFunc, EightBitSamplesAreWeighedAroundSilence) {
  // Mono frames of 255, 0 and 128 in turn under Hann, N = 4.
  std::vector<std::uint8_t> loud(4, 255);
  std::vector<std::uint8_t> quiet(4, 0);
  std::vector<std::uint8_t> silent(4, 128);
  for (std::vector<std::uint8_t>* frame : {&loud, &quiet, &silent}) {
    ASSERT_EQ(WndFunc(frame->data(), 4, 8, 1, 0), 0);
  }
  EXPECT_EQ(loud, (std::vector<std::uint8_t>{128, 191, 255, 191}));
  // Silence is 128, and truncation comes after it is added back. Frame 1 is 128 - 128 * (just
  // under 0.5), a hair above 64, giving 64; frame 3 is a hair below 64, giving 63. Truncating the
  // deviation first would give 65 and 64.
  EXPECT_EQ(quiet, (std::vector<std::uint8_t>{128, 64, 0, 63}));
  EXPECT_EQ(silent, (std::vector<std::uint8_t>{128, 128, 128, 128}));
}

TEST(WndFunc, EightBitSilenceStaysUnderEveryWindow) {
  for (std::int32_t type = 0; type <= 3; ++type) {
    // Silence has deviation 0, which no weight can change, not even Hamming's 0.08 at the edge.
    std::vector<std::uint8_t> frame(2 * 16, 128);
    ASSERT_EQ(WndFunc(frame.data(), 16, 8, 2, type), 0);
    EXPECT_EQ(frame, std::vector<std::uint8_t>(2 * 16, 128)) << type;
  }
}

TEST(WndFunc, MonoWeighsNSamplesAndAnyOtherChannelCountTwoPerFrame) {
  // Triangle at N = 2 weighs frame 0 by 0 and frame 1 by 1.
  std::vector<std::int16_t> mono = {700, 700, 700, 700};
  ASSERT_EQ(WndFunc(mono.data(), 2, 16, 1, 2), 0);
  EXPECT_EQ(mono, (std::vector<std::int16_t>{0, 700, 700, 700}));
  for (std::int32_t channels : {0, 2, 6}) {
    // Two frames of two samples are weighed even for channel counts 0 and 6; the fifth sample
    // shows that nothing beyond them changes.
    std::vector<std::int16_t> stereo = {700, 700, 700, 700, 700};
    ASSERT_EQ(WndFunc(stereo.data(), 2, 16, channels, 2), 0);
    EXPECT_EQ(stereo, (std::vector<std::int16_t>{0, 0, 700, 700, 700})) << channels;
  }
}

TEST(WndFunc, AnyBitsButEightMeanSixteenBitSamples) {
  std::vector<std::int16_t> frame(4, 1000);
  // 24 is handled as 16-bit data, so the result equals that of the 16-bit triangle, with no packed
  // three-byte samples.
  ASSERT_EQ(WndFunc(frame.data(), 4, 24, 1, 2), 0);
  EXPECT_EQ(frame, (std::vector<std::int16_t>{0, 500, 1000, 500}));
}

TEST(WndFunc, UnknownTypeOrNoFramesLeavesTheFrameUnchanged) {
  struct Call {
    std::int32_t n, type;
  };
  // Types 0 to 3 exist, so -1 and 4 are the nearest unknown ones. The call still returns 0, so
  // callers can't tell from the result that no window was applied.
  for (const Call call : {Call{8, -1}, Call{8, 4}, Call{8, 99}, Call{0, 0}, Call{-8, 1}}) {
    std::vector<std::int16_t> frame(16, 1000);
    EXPECT_EQ(WndFunc(frame.data(), call.n, 16, 2, call.type), 0);
    EXPECT_EQ(frame, std::vector<std::int16_t>(16, 1000)) << call.n << " " << call.type;
  }
}

}  // namespace
