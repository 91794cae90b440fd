/*
 * Pins down how the drawing exports interpret a bitmap descriptor: how long a row is, which fields
 * count, and what happens when there are no pixels. The two descriptor tests share one helper that
 * runs the spectrum, note and colour replacement calls in turn on the same bitmap, so each
 * convention is checked against all three.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "korimbal.h"
#include "render/bitmap.h"
#include "test_bitmap.h"

namespace {

using korimbal::testing::TestBitmap;

TEST(BitmapConventions, RowsArePaddedToAMultipleOfFourBytes) {
  EXPECT_EQ(korimbal::render::RowStride(0), 0);
  EXPECT_EQ(korimbal::render::RowStride(1), 4);
  EXPECT_EQ(korimbal::render::RowStride(2), 8);
  EXPECT_EQ(korimbal::render::RowStride(3), 12);
  EXPECT_EQ(korimbal::render::RowStride(4), 12);
  EXPECT_EQ(korimbal::render::RowStride(5), 16);
  // 3000000003 pixel bytes round up to 3000000004, which exceeds a signed 32-bit integer, so the
  // stride must be computed in a wider type.
  EXPECT_EQ(korimbal::render::RowStride(1000000001), 3000000004);
}

// Draws a spectrum, a note and a colour replacement into the bitmap.
void DrawAll(BitmapDesc* desc) {
  const std::vector<uint16_t> spectrum = {10, 20, 30, 40, 50, 60};  // 2 frames of 3 bins
  const std::vector<PixelColor> white(192, 0x00FF00), black(192, 0x0000FF);
  SpectrumView sv{};
  sv.frameCount = 2;
  sv.valuesPerFrame = 3;
  sv.binsPerSemitone = 1;
  sv.viewWidth = 5;
  sv.viewHeight = 3;
  sv.zoomXNum = 2;
  sv.zoomXDen = sv.zoomYNum = sv.zoomYDen = 1;
  sv.gain = 1024;
  sv.opacityPercent = 100;
  std::vector<int32_t> work(3);
  DrawGraph5(desc, spectrum.data(), nullptr, white.data(), black.data(), &sv, work.data());

  // Track 0, note 60, covering columns 1 and 2; with originY 2 the three-row view runs past a
  // bitmap four rows high.
  const NoteEvent note = {1, 2, 60 << 8, 0};
  const std::vector<TrackColors> colors(16, TrackColors{0x111111, 0x222222, 0x333333});
  const std::vector<int32_t> visible(16, 1);
  NoteView nv{};
  nv.noteCount = 1;
  nv.tickScale = 1000;
  nv.laneCount = 1;
  nv.lowestNote = 60;
  nv.viewWidth = 5;
  nv.viewHeight = 3;
  nv.originY = 2;
  nv.zoomPercent = 100;
  nv.laneHeight = 3;
  DrawNote(desc, &note, colors.data(), &nv, visible.data());

  // The colour to find is the one filling the black palette above.
  const PixelColor map[] = {0x0000FF, 0xABCDEF};
  ReplaceColor(desc, map, 1);
}

TEST(BitmapConventions, WidthBytesAndBitsPerPixelAreNotRead) {
  TestBitmap honest(5, 4, 0x777777), misleading(5, 4, 0x777777);
  misleading.desc()->type = 7;
  misleading.desc()->widthBytes = 0;
  misleading.desc()->planes = 3;
  misleading.desc()->bitsPerPixel = 32;
  DrawAll(honest.desc());
  DrawAll(misleading.desc());
  EXPECT_EQ(misleading.TopDownRgb(), honest.TopDownRgb());
  // Without this, two bitmaps left undrawn would also compare equal.
  EXPECT_NE(honest.Pixel(0, 0), 0x777777u);
  EXPECT_TRUE(misleading.SentinelsIntact());
}

TEST(BitmapConventions, BitmapWithoutPixelsIsNeverWritten) {
  for (const auto& [width, height] : {std::pair{0, 4}, std::pair{5, 0}, std::pair{-3, 4}}) {
    // A negative width goes only into the descriptor; the bitmap itself is built with width 0.
    TestBitmap bitmap(width < 0 ? 0 : width, height, 0);
    bitmap.desc()->width = width;
    DrawAll(bitmap.desc());
    EXPECT_TRUE(bitmap.SentinelsIntact()) << width << " x " << height;
  }
}

}  // namespace
