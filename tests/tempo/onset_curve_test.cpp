#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "korimbal.h"
#include "tempo/onset_curve.h"

namespace {

constexpr int32_t kSentinel = 0x5A5A5A5A;
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

struct Curves {
  std::vector<int32_t> flux;
  std::vector<int32_t> onset;
};

// Both curves of a spectrum, in arrays two entries longer than frameCount
// that start out filled with a sentinel.
Curves OnsetCurves(const std::vector<uint16_t>& spectrum, int32_t frameCount,
                   int32_t valuesPerFrame, int32_t peakWindow) {
  Curves c{std::vector<int32_t>(static_cast<size_t>(frameCount) + 2, kSentinel),
           std::vector<int32_t>(static_cast<size_t>(frameCount) + 2, kSentinel)};
  EXPECT_EQ(wfd2dvol_awd(spectrum.data(), c.flux.data(), c.onset.data(), frameCount, valuesPerFrame,
                         peakWindow),
            0);
  EXPECT_EQ(c.flux[static_cast<size_t>(frameCount)], kSentinel);
  EXPECT_EQ(c.onset[static_cast<size_t>(frameCount)], kSentinel);
  c.flux.resize(static_cast<size_t>(frameCount));
  c.onset.resize(static_cast<size_t>(frameCount));
  return c;
}

// The onset curve of a flux curve, in an array that starts out filled with a
// sentinel.
std::vector<int32_t> Raised(const std::vector<int32_t>& flux, int32_t peakWindow) {
  std::vector<int32_t> onset(flux.size(), kSentinel);
  korimbal::tempo::RaisePeaks(flux.data(), onset.data(), static_cast<int32_t>(flux.size()),
                              peakWindow);
  return onset;
}

TEST(OnsetCurve, SixFramesRaiseTheStrongestRiseOfEachWindow) {
  // w = 8: W = 2, K = 1.
  const Curves c = OnsetCurves({0, 10, 10, 30, 0, 0}, 6, 1, 8);
  EXPECT_EQ(c.flux, (std::vector<int32_t>{10, 0, 20, 0, 0, 0}));
  EXPECT_EQ(c.onset, (std::vector<int32_t>{15, 0, 30, 0, 0, 0}));
}

TEST(OnsetCurve, FluxSumsOnlyTheRisingValuesOfAFrame) {
  // Three values per frame; falls count nothing.
  const Curves c = OnsetCurves({100, 50, 7,  //
                                90, 80, 10,  //
                                95, 80, 0},
                               3, 3, 0);
  EXPECT_EQ(c.flux, (std::vector<int32_t>{33, 5, 0}));
  EXPECT_EQ(c.onset, c.flux);
}

TEST(OnsetCurve, SingleFrameGivesZeroFluxAndOnset) {
  const Curves c = OnsetCurves({1234}, 1, 1, 8);
  EXPECT_EQ(c.flux, (std::vector<int32_t>{0}));
  EXPECT_EQ(c.onset, (std::vector<int32_t>{0}));
}

TEST(OnsetCurve, WindowReachesKFramesBackAndShrinksAtTheEnd) {
  // w = 12: W = 3, K = 1, so frame j looks at flux[j-1 .. j+1], the first
  // frame at flux[0 .. 2] and the last at flux[5 .. 6].
  EXPECT_EQ(Raised({5, 9, 7, 0, 9, 3, 8}, 12), (std::vector<int32_t>{5, 13, 7, 0, 13, 3, 12}));
}

TEST(OnsetCurve, FirstOfEqualPeaksIsRaisedAlone) {
  EXPECT_EQ(Raised({20, 20, 20}, 8), (std::vector<int32_t>{30, 20, 20}));  // W = 2, K = 1
}

TEST(OnsetCurve, WindowWithoutPositiveValueRaisesNothing) {
  EXPECT_EQ(Raised({0, 0, 0, 7}, 8), (std::vector<int32_t>{0, 0, 0, 10}));
}

TEST(OnsetCurve, PeakWindowsBelowFourOrNegativeCopyTheFlux) {
  for (int32_t w : {3, 1, 0, -4, -8, std::numeric_limits<int32_t>::min()}) {
    const Curves c = OnsetCurves({0, 10, 10, 30, 0, 0}, 6, 1, w);
    EXPECT_EQ(c.onset, c.flux) << "w = " << w;
  }
}

TEST(OnsetCurve, HugePeakWindowRaisesOnlyTheFirstLargestOfTheCurve) {
  // W and K exceed the curve, so every window is the whole curve.
  const Curves c = OnsetCurves({0, 10, 10, 30, 30, 50}, 6, 1, kInt32Max);
  EXPECT_EQ(c.flux, (std::vector<int32_t>{10, 0, 20, 0, 20, 0}));
  EXPECT_EQ(c.onset, (std::vector<int32_t>{10, 0, 30, 0, 20, 0}));
}

TEST(OnsetCurve, RiseBeyondThirtyTwoBitsSaturates) {
  // 40000 values rising from 0 to 65535 sum to 2621400000.
  std::vector<uint16_t> spectrum(80000, 0);
  for (size_t j = 40000; j < 80000; ++j) spectrum[j] = 65535;
  const Curves c = OnsetCurves(spectrum, 2, 40000, 8);
  EXPECT_EQ(c.flux, (std::vector<int32_t>{kInt32Max, 0}));
  EXPECT_EQ(c.onset, (std::vector<int32_t>{kInt32Max, 0}));
}

TEST(OnsetCurve, LargeRaisedPeakSaturates) {
  // 1.5 * 2000000000 leaves the 32-bit range.
  EXPECT_EQ(Raised({2000000000, 0}, 8), (std::vector<int32_t>{kInt32Max, 0}));
}

TEST(OnsetCurve, FrameCountBelowOneIsRefusedAndWritesNothing) {
  const std::vector<uint16_t> spectrum = {1, 2, 3};
  for (int32_t frameCount : {0, -1, std::numeric_limits<int32_t>::min()}) {
    std::vector<int32_t> flux(2, kSentinel), onset(2, kSentinel);
    EXPECT_EQ(wfd2dvol_awd(spectrum.data(), flux.data(), onset.data(), frameCount, 1, 8), -1);
    EXPECT_EQ(flux, (std::vector<int32_t>{kSentinel, kSentinel}));
    EXPECT_EQ(onset, (std::vector<int32_t>{kSentinel, kSentinel}));
  }
}

}  // namespace
