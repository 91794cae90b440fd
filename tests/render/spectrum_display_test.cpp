#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "korimbal.h"
#include "test_bitmap.h"

namespace {

using korimbal::testing::TestBitmap;

constexpr PixelColor kBackground = 0x777777;

// Palette entries name their palette and index: byte 0 is the index, byte 1
// is 0x11 for the white keys and 0x22 for the black keys. The top byte 0xEE
// must never reach a pixel.
constexpr PixelColor White(int index) { return 0x1100u | static_cast<PixelColor>(index); }
constexpr PixelColor Black(int index) { return 0x2200u | static_cast<PixelColor>(index); }

std::vector<PixelColor> Palette(PixelColor (*entry)(int)) {
  std::vector<PixelColor> palette;
  for (int i = 0; i < 192; ++i) palette.push_back(0xEE000000u | entry(i));
  return palette;
}

const std::vector<PixelColor> kWhiteKeys = Palette(White);
const std::vector<PixelColor> kBlackKeys = Palette(Black);

// Zoom 1/1 both ways, no scroll, mode 0 at unity gain, opaque.
SpectrumView PlainView(int32_t frames, int32_t n, int32_t s, int32_t width, int32_t height) {
  SpectrumView v{};
  v.frameCount = frames;
  v.valuesPerFrame = n;
  v.binsPerSemitone = s;
  v.viewWidth = width;
  v.viewHeight = height;
  v.zoomXNum = v.zoomXDen = v.zoomYNum = v.zoomYDen = 1;
  v.gain = 1024;
  v.mode = 0;
  v.opacityPercent = 100;
  return v;
}

int32_t Draw(TestBitmap& bitmap, const std::vector<uint16_t>& primary,
             const uint16_t* secondary, const SpectrumView& view, std::vector<int32_t>& work) {
  return DrawGraph5(bitmap.desc(), primary.data(), secondary, kWhiteKeys.data(),
                    kBlackKeys.data(), &view, work.data());
}

TEST(DrawGraph5, ZoomOneToOneMapsFrameToColumnAndTopBinToRowZero) {
  // Three frames of four bins; 12 bins per semitone keeps every bin white.
  const std::vector<uint16_t> spectrum = {
      0,   1,   100, 191,    // frame 0
      190, 192, 500, 65535,  // frame 1
      5,   6,   7,   8,      // frame 2
  };
  TestBitmap bitmap(5, 6, kBackground);
  std::vector<int32_t> work(5, -7);
  ASSERT_EQ(Draw(bitmap, spectrum, nullptr, PlainView(3, 4, 12, 3, 4), work), 0);

  const int expected[4][3] = {
      {191, 191, 8},  // row 0: bin 3
      {100, 191, 7},  // row 1: bin 2
      {1, 191, 6},    // row 2: bin 1
      {0, 190, 5},    // row 3: bin 0
  };
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 5; ++x) {
      const PixelColor want = (x < 3 && y < 4) ? White(expected[y][x]) : kBackground;
      EXPECT_EQ(bitmap.Pixel(x, y), want) << x << "," << y;
    }
  }
  // The work area holds the last frame's intensities and nothing beyond.
  EXPECT_EQ(work, (std::vector<int32_t>{5, 6, 7, 8, -7}));
  EXPECT_TRUE(bitmap.SentinelsIntact());
}

struct PaletteCase {
  int32_t binsPerSemitone;
  const char* keys;  // bin 0 first: W white-key palette, B black-key palette
};

class DrawGraph5Palette : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(DrawGraph5Palette, SharpsOfEachOctaveTakeTheBlackKeyPalette) {
  const PaletteCase& c = GetParam();
  const int32_t n = static_cast<int32_t>(std::string(c.keys).size());
  const std::vector<uint16_t> spectrum(static_cast<size_t>(n), 50);
  TestBitmap bitmap(1, n, kBackground);
  std::vector<int32_t> work(static_cast<size_t>(n));
  Draw(bitmap, spectrum, nullptr, PlainView(1, n, c.binsPerSemitone, 1, n), work);
  for (int32_t bin = 0; bin < n; ++bin) {
    EXPECT_EQ(bitmap.Pixel(0, n - 1 - bin), c.keys[bin] == 'B' ? Black(50) : White(50)) << bin;
  }
}

INSTANTIATE_TEST_SUITE_P(Semitones, DrawGraph5Palette,
                         ::testing::Values(PaletteCase{1, "WBWBWWBWBWBWWBWB"},
                                           PaletteCase{2, "WWBBWWBBWW"},
                                           PaletteCase{3, "WWWBBBWWW"}));

struct ColumnCase {
  int32_t zoomXNum, zoomXDen, scrollX, frameCount;
  std::vector<int> frames;  // frame shown in columns 0 .. 9; -1 left untouched
};

class DrawGraph5Columns : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(DrawGraph5Columns, FramesMapToColumnsByZoomAndScroll) {
  const ColumnCase& c = GetParam();
  // One bin per frame; frame e has the magnitude 10 * (e + 1).
  std::vector<uint16_t> spectrum;
  for (int e = 0; e < c.frameCount; ++e) spectrum.push_back(static_cast<uint16_t>(10 * (e + 1)));
  TestBitmap bitmap(10, 1, kBackground);
  std::vector<int32_t> work(1);
  SpectrumView view = PlainView(c.frameCount, 1, 12, 10, 1);
  view.zoomXNum = c.zoomXNum;
  view.zoomXDen = c.zoomXDen;
  view.scrollX = c.scrollX;
  Draw(bitmap, spectrum, nullptr, view, work);
  for (int x = 0; x < 10; ++x) {
    const int e = c.frames[static_cast<size_t>(x)];
    EXPECT_EQ(bitmap.Pixel(x, 0), e < 0 ? kBackground : White(10 * (e + 1))) << "column " << x;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Zoom, DrawGraph5Columns,
    ::testing::Values(ColumnCase{3, 1, 0, 6, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3}},
                      ColumnCase{3, 1, 1, 6, {0, 0, 1, 1, 1, 2, 2, 2, 3, 3}},
                      ColumnCase{5, 2, 0, 3, {0, 0, 1, 1, 1, 2, 2, -1, -1, -1}},
                      ColumnCase{1, 1, 4, 6, {4, 5, -1, -1, -1, -1, -1, -1, -1, -1}},
                      ColumnCase{1, 2, 0, 6, {0, 2, 4, -1, -1, -1, -1, -1, -1, -1}},
                      ColumnCase{1, 2, 1, 6, {2, 4, -1, -1, -1, -1, -1, -1, -1, -1}},
                      ColumnCase{2, 3, 0, 6, {0, 1, 3, 4, -1, -1, -1, -1, -1, -1}}));

struct RowCase {
  int32_t zoomYNum, zoomYDen, scrollY, n;
  std::vector<int> bins;  // bin shown in rows 0 .. size - 1; -1 left untouched
};

class DrawGraph5Rows : public ::testing::TestWithParam<RowCase> {};

TEST_P(DrawGraph5Rows, BinsMapToRowsByZoomAndScroll) {
  const RowCase& c = GetParam();
  const int32_t height = static_cast<int32_t>(c.bins.size());
  // One frame; bin i has the magnitude 10 * (i + 1), all bins of one semitone.
  std::vector<uint16_t> spectrum;
  for (int i = 0; i < c.n; ++i) spectrum.push_back(static_cast<uint16_t>(10 * (i + 1)));
  TestBitmap bitmap(1, height, kBackground);
  std::vector<int32_t> work(static_cast<size_t>(c.n));
  SpectrumView view = PlainView(1, c.n, 100, 1, height);
  view.zoomYNum = c.zoomYNum;
  view.zoomYDen = c.zoomYDen;
  view.scrollY = c.scrollY;
  Draw(bitmap, spectrum, nullptr, view, work);
  for (int y = 0; y < height; ++y) {
    const int bin = c.bins[static_cast<size_t>(y)];
    EXPECT_EQ(bitmap.Pixel(0, y), bin < 0 ? kBackground : White(10 * (bin + 1))) << "row " << y;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Zoom, DrawGraph5Rows,
    ::testing::Values(RowCase{1, 2, 0, 8, {7, 5, 3, 1, -1, -1, -1, -1}},
                      RowCase{1, 2, 2, 8, {3, 1, -1, -1, -1, -1, -1, -1}},
                      RowCase{2, 1, 0, 2, {1, 1, 0}},
                      RowCase{2, 1, 1, 3, {2, 1, 1, 0, 0, -1}},
                      RowCase{3, 2, 0, 3, {2, 1, 1, 0, -1, -1}},
                      RowCase{1, 1, 3, 5, {1, 0, -1, -1, -1}}));

struct OpacityCase {
  int32_t opacityPercent;
  PixelColor expected;  // over the old pixel 0xFF8010 with the new colour 0x001121
};

class DrawGraph5Opacity : public ::testing::TestWithParam<OpacityCase> {};

TEST_P(DrawGraph5Opacity, BlendsEachByteWithTheOldPixelRoundingDown) {
  const std::vector<uint16_t> spectrum = {33};
  TestBitmap bitmap(1, 1, 0xFF8010);
  std::vector<int32_t> work(1);
  SpectrumView view = PlainView(1, 1, 12, 1, 1);
  view.opacityPercent = GetParam().opacityPercent;
  Draw(bitmap, spectrum, nullptr, view, work);
  EXPECT_EQ(bitmap.Pixel(0, 0), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Percent, DrawGraph5Opacity,
                         ::testing::Values(OpacityCase{100, 0x001121},  // copied
                                           OpacityCase{50, 0x7F4818},   // T = 128
                                           OpacityCase{30, 0xB35F15},   // T = 76
                                           OpacityCase{0, 0xFF8010}));  // unchanged

struct IntensityCase {
  int32_t mode, gain, binsPerSemitone;
  std::vector<uint16_t> primary, secondary;
  std::vector<int32_t> expected;  // the work area after the call
};

class DrawGraph5Intensities : public ::testing::TestWithParam<IntensityCase> {};

TEST_P(DrawGraph5Intensities, ModesComputeTheColumnIntensities) {
  const IntensityCase& c = GetParam();
  const int32_t n = static_cast<int32_t>(c.primary.size());
  TestBitmap bitmap(1, n, kBackground);
  std::vector<int32_t> work(static_cast<size_t>(n), -7);
  SpectrumView view = PlainView(1, n, c.binsPerSemitone, 1, n);
  view.mode = c.mode;
  view.gain = c.gain;
  Draw(bitmap, c.primary, c.secondary.data(), view, work);
  EXPECT_EQ(work, c.expected);
  // Byte 0 of a palette entry is its index.
  for (int32_t bin = 0; bin < n; ++bin) {
    EXPECT_EQ(bitmap.Pixel(0, n - 1 - bin) & 0xFF,
              static_cast<PixelColor>(c.expected[static_cast<size_t>(bin)]))
        << bin;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blend, DrawGraph5Intensities,
    ::testing::Values(
        // g = 50: B = 128, v = {100, 40, 40, 120, 1}, M = 120, E = 90, F = 261,
        // K = 1536; F above 256 pushes v = 1 below zero.
        IntensityCase{50, 1024, 12, {0, 40, 80, 120, 2}, {200, 40, 0, 120, 0},
                      {166, 24, 24, 191, 0}},
        // g = 10: B = 25, v = {187, 180}, E = 140, F = 52, K = 563.
        IntensityCase{10, 512, 12, {100, 200}, {1000, 0}, {109, 104}},
        // The largest blended value 1 gives E = 0, used as 1.
        IntensityCase{50, 1024, 12, {1, 0}, {1, 0}, {1, 0}},
        IntensityCase{50, 1024, 12, {0, 0}, {0, 0}, {0, 0}}));

// Mode 100 reads only the secondary spectrum: n = 48, one bin per semitone.
std::vector<uint16_t> Peaks(std::vector<int> bins) {
  std::vector<uint16_t> q(48, 0);
  for (int bin : bins) q[static_cast<size_t>(bin)] = 100;
  return q;
}
std::vector<int32_t> OnlyAt(int bin, int32_t value) {
  std::vector<int32_t> w(48, 0);
  w[static_cast<size_t>(bin)] = value;
  return w;
}
const std::vector<uint16_t> kLoudPrimary(48, 65535);

INSTANTIATE_TEST_SUITE_P(
    PitchPeak, DrawGraph5Intensities,
    ::testing::Values(
        // h = 500 at bin 24 (400 at 12, 300 at 0 and 5): (500 * G) >> 12.
        IntensityCase{100, 1024, 1, kLoudPrimary, Peaks({24}), OnlyAt(24, 125)},
        IntensityCase{100, 8192, 1, kLoudPrimary, Peaks({24}), OnlyAt(24, 191)},
        // Bins 24 and 31 are the 2nd and 3rd harmonic of bin 12: h = 700 there,
        // while the fifth above bin 24 holds it down to 200.
        IntensityCase{100, 1024, 1, kLoudPrimary, Peaks({24, 31}), OnlyAt(12, 175)},
        // Equal sums: the first bin wins.
        IntensityCase{100, 1024, 1, kLoudPrimary, Peaks({0, 47}), OnlyAt(0, 125)},
        IntensityCase{100, 1024, 1, kLoudPrimary, Peaks({}), OnlyAt(0, 0)}));

// Gains whose products leave 32 bits: 65535 * 1073758208 and 150 * 1073758208
// wrap to negative values in 32 bits, 500 * 6000000 too.
INSTANTIATE_TEST_SUITE_P(
    LargeGain, DrawGraph5Intensities,
    ::testing::Values(
        IntensityCase{0, 1073758208, 12, {65535, 1, 0}, {}, {191, 191, 0}},
        IntensityCase{0, std::numeric_limits<int32_t>::max(), 12, {65535, 1, 0}, {}, {191, 191, 0}},
        IntensityCase{50, 1073758208, 12, {0, 40, 80, 120, 2}, {200, 40, 0, 120, 0},
                      {191, 191, 191, 191, 0}},
        IntensityCase{100, 6000000, 1, kLoudPrimary, Peaks({24}), OnlyAt(24, 191)}));

struct ClipCase {
  int32_t width;  // 5, 6 and 7 pixels leave 1, 2 and 3 bytes of row padding
  int32_t zoomXNum, zoomXDen, zoomYNum, zoomYDen, opacityPercent;
};

class DrawGraph5Clipping : public ::testing::TestWithParam<ClipCase> {};

TEST_P(DrawGraph5Clipping, ViewPastTheBitmapPaintsEveryPixelAndNothingElse) {
  const ClipCase& c = GetParam();
  constexpr int32_t kHeight = 4, kFrames = 40, kBins = 40;
  std::vector<uint16_t> spectrum(kFrames * kBins);
  for (size_t i = 0; i < spectrum.size(); ++i) spectrum[i] = static_cast<uint16_t>(1 + i % 150);
  TestBitmap bitmap(c.width, kHeight, kBackground);
  std::vector<int32_t> work(kBins);
  SpectrumView view = PlainView(kFrames, kBins, 1, c.width + 7, kHeight + 5);
  view.zoomXNum = c.zoomXNum;
  view.zoomXDen = c.zoomXDen;
  view.zoomYNum = c.zoomYNum;
  view.zoomYDen = c.zoomYDen;
  view.opacityPercent = c.opacityPercent;
  Draw(bitmap, spectrum, nullptr, view, work);
  EXPECT_TRUE(bitmap.SentinelsIntact());
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < c.width; ++x) EXPECT_NE(bitmap.Pixel(x, y), kBackground) << x << "," << y;
  }
}

INSTANTIATE_TEST_SUITE_P(Views, DrawGraph5Clipping,
                         ::testing::Values(ClipCase{5, 1, 1, 1, 1, 100},
                                           ClipCase{6, 3, 1, 2, 1, 100},
                                           ClipCase{7, 1, 2, 1, 3, 100},
                                           ClipCase{5, 2, 1, 1, 2, 50},
                                           ClipCase{7, 1, 1, 3, 1, 50}));

}  // namespace
