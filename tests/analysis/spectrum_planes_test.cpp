#include "analysis/spectrum_planes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korimbal::analysis {
namespace {

constexpr std::uint16_t kSentinel = 0xBEEF;

AnalysisParams Params(std::int32_t channels, std::int32_t flags) {
  AnalysisParams p{};
  p.channels = channels;
  p.semitoneCount = 1;
  p.binsPerSemitone = 1;
  p.flags = flags;
  return p;
}

// One bin: its four pairs (re, im) of sub-windows 0 to 3.
using Pairs = std::vector<double>;

std::vector<std::uint16_t> Write(const AnalysisParams& p, std::int32_t c, Pairs left, Pairs right) {
  left.resize(kPairValuesPerBin);
  right.resize(kPairValuesPerBin);
  std::vector<std::uint16_t> planes(5, kSentinel);
  EXPECT_EQ(WriteSpectrumPlanes(planes.data(), PairBuffer{left.data()}, PairBuffer{right.data()},
                                WindowCounts{&c}, p),
            0);
  return planes;
}

TEST(WriteSpectrumPlanes, TruncatesEachMagnitudeAndThenTheirMean) {
  // Magnitudes 10.9 and 11.9 give (10 + 11) / 2 = 10.
  const auto planes = Write(Params(2, ANA_LEFT), 2, {10.9, 0.0, 0.0, 11.9}, {});
  EXPECT_EQ(planes[3], 10);
}

TEST(WriteSpectrumPlanes, SaturatesAt65535AndMixesTheSavedValues) {
  const auto planes = Write(Params(2, ANA_MIX), 1, {70000.0, 0.0}, {0.0, 0.0});
  EXPECT_EQ(planes[3], 65535);
  EXPECT_EQ(planes[4], 0);
  EXPECT_EQ(planes[0], 32767);
  EXPECT_EQ(planes[1], kSentinel);
  EXPECT_EQ(planes[2], kSentinel);
}

TEST(WriteSpectrumPlanes, SideAndMidComeFromTheComplexValues) {
  const AnalysisParams all = Params(2, 0x1F);
  // Identical channels: side 0, mid equal to left and right, mix equal to left.
  auto planes = Write(all, 1, {300.0, 400.0}, {300.0, 400.0});
  EXPECT_EQ(planes[1], 0);
  EXPECT_EQ(planes[2], 500);
  EXPECT_EQ(planes[3], 500);
  EXPECT_EQ(planes[4], 500);
  EXPECT_EQ(planes[0], 500);
  // Opposite phase, equal amplitude: mid 0, side equal to left.
  planes = Write(all, 1, {300.0, 400.0}, {-300.0, -400.0});
  EXPECT_EQ(planes[1], 500);
  EXPECT_EQ(planes[2], 0);
  EXPECT_EQ(planes[3], 500);
}

TEST(WriteSpectrumPlanes, AveragesMagnitudesNotComplexValues) {
  // Sub-windows (30, 40) and (-30, -40): magnitudes 50 and 50, not 0.
  const auto planes = Write(Params(1, 0), 2, {30.0, 40.0, -30.0, -40.0}, {});
  EXPECT_EQ(planes[3], 50);
}

// A bin with no sub-window (above half the sample rate) reads 0 in every
// selected plane, whatever its pairs hold.
TEST(WriteSpectrumPlanes, BinWithoutSubWindowReadsZero) {
  const Pairs junk = {123.0, 456.0, 7.0, 8.0};
  auto planes = Write(Params(2, 0x1F), 0, junk, junk);
  for (std::uint16_t v : planes) EXPECT_EQ(v, 0);
  planes = Write(Params(1, 0), 0, junk, {});
  for (std::uint16_t v : planes) EXPECT_EQ(v, 0);
}

TEST(WriteSpectrumPlanes, MonoWritesTheLeftValueToAllFivePlanes) {
  AnalysisParams p = Params(1, 0);
  std::vector<double> left = {300.0, 400.0, 0, 0, 0, 0, 0, 0};
  std::int32_t c = 1;
  std::vector<std::uint16_t> planes(5, kSentinel);
  // The right buffer is neither read nor needed.
  WriteSpectrumPlanes(planes.data(), PairBuffer{left.data()}, PairBuffer{}, WindowCounts{&c}, p);
  for (std::uint16_t v : planes) EXPECT_EQ(v, 500);
}

}  // namespace
}  // namespace korimbal::analysis
