#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "korimbal.h"
#include "test_bitmap.h"

namespace {

using korimbal::testing::TestBitmap;

constexpr PixelColor A = 0x102030, B = 0x405060, C = 0x708090, Z = 0x0A0B0C;

// A 5 x 3 bitmap (one byte of padding per row) holding a pattern of A, B, C.
TestBitmap Pattern(const std::vector<std::vector<PixelColor>>& rows) {
  TestBitmap bitmap(5, 3, 0);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) bitmap.SetPixel(x, y, rows[static_cast<size_t>(y)][static_cast<size_t>(x)]);
  }
  return bitmap;
}

std::vector<std::vector<PixelColor>> Pixels(const TestBitmap& bitmap) {
  std::vector<std::vector<PixelColor>> rows(3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) rows[static_cast<size_t>(y)].push_back(bitmap.Pixel(x, y));
  }
  return rows;
}

const std::vector<std::vector<PixelColor>> kPattern = {
    {A, B, C, A, A},
    {C, A, B, B, C},
    {A, C, C, B, A},
};

struct MapCase {
  std::vector<PixelColor> map;  // colours to find, then their replacements
  std::vector<std::vector<PixelColor>> expected;
};

class ReplaceColorMaps : public ::testing::TestWithParam<MapCase> {};

TEST_P(ReplaceColorMaps, EachPixelIsReplacedByTheFirstMatchingEntryOnce) {
  const MapCase& c = GetParam();
  TestBitmap bitmap = Pattern(kPattern);
  const int32_t count = static_cast<int32_t>(c.map.size() / 2);
  ASSERT_EQ(ReplaceColor(bitmap.desc(), c.map.data(), count), 0);
  EXPECT_EQ(Pixels(bitmap), c.expected);
  EXPECT_TRUE(bitmap.SentinelsIntact());
}

INSTANTIATE_TEST_SUITE_P(
    Maps, ReplaceColorMaps,
    ::testing::Values(
        // Every A becomes Z; B and C stay. The replacement's top byte is not written.
        MapCase{{A, 0xFF000000u | Z}, {{Z, B, C, Z, Z}, {C, Z, B, B, C}, {Z, C, C, B, Z}}},
        // A colour to find with a non-zero top byte never matches.
        MapCase{{0x01000000u | A, Z}, kPattern},
        // A listed twice: the first replacement holds.
        MapCase{{A, A, Z, C}, {{Z, B, C, Z, Z}, {C, Z, B, B, C}, {Z, C, C, B, Z}}},
        // A and B swap in one call: replacements never chain.
        MapCase{{A, B, B, A}, {{B, A, C, B, B}, {C, B, A, A, C}, {B, C, C, A, B}}},
        MapCase{{}, kPattern}));

TEST(ReplaceColor, PaddingAndGuardBytesAreNeverRecoloured) {
  // Pixels of the sentinel's colour: read as pixels, padding and guard bytes
  // would match too.
  constexpr PixelColor kSentinelColor = 0xA5A5A5;
  TestBitmap bitmap(7, 4, kSentinelColor);
  const PixelColor map[] = {kSentinelColor, Z};
  ReplaceColor(bitmap.desc(), map, 1);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 7; ++x) EXPECT_EQ(bitmap.Pixel(x, y), Z) << x << "," << y;
  }
  EXPECT_TRUE(bitmap.SentinelsIntact());
}

}  // namespace
