// Golden images: small scenes drawn by the exports are compared with PNG
// files in tests/render/golden/, pixel byte for pixel byte (the decoded red,
// green and blue bytes of every row, top row first, so that the comparison
// does not depend on the compressor). Run the suite once with
// KORIMBAL_UPDATE_GOLDEN=1 to write the files afresh, look at them, and
// commit them.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/saturate.h"
#include "korimbal.h"
#include "test_bitmap.h"

namespace {

using korimbal::testing::TestBitmap;

bool UpdateRequested() {
  const char* value = std::getenv("KORIMBAL_UPDATE_GOLDEN");
  return value != nullptr && std::string(value) == "1";
}

void ExpectMatchesGolden(const TestBitmap& bitmap, const std::string& name) {
  ASSERT_TRUE(bitmap.SentinelsIntact());
  const std::string path = std::string(KORIMBAL_GOLDEN_DIR) + "/" + name;
  const std::vector<std::uint8_t> rgb = bitmap.TopDownRgb();
  if (UpdateRequested()) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(bitmap.width());
    image.height = static_cast<png_uint_32>(bitmap.height());
    image.format = PNG_FORMAT_RGB;
    ASSERT_NE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr), 0)
        << image.message;
    std::cout << "wrote " << path << "\n";
    return;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&image, path.c_str()), 0)
      << path << ": " << image.message << " (KORIMBAL_UPDATE_GOLDEN=1 writes it)";
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> golden(PNG_IMAGE_SIZE(image));
  ASSERT_NE(png_image_finish_read(&image, nullptr, golden.data(), 0, nullptr), 0)
      << image.message;
  ASSERT_EQ(image.width, static_cast<png_uint_32>(bitmap.width())) << path;
  ASSERT_EQ(image.height, static_cast<png_uint_32>(bitmap.height())) << path;
  ASSERT_EQ(golden.size(), rgb.size());
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    ASSERT_EQ(int{rgb[i]}, int{golden[i]})
        << path << ": first difference at column " << i / 3 % image.width << ", row "
        << i / 3 / image.width << ", byte " << i % 3 << " (red, green, blue)";
  }
}

// 0x00RRGGBB from red, green and blue.
constexpr PixelColor Rgb(int r, int g, int b) {
  return static_cast<PixelColor>(r << 16 | g << 8 | b);
}

int Limit(int v) { return korimbal::core::Clamp(v, 0, 255); }

// Intensity palettes: the natural notes from black through red and orange
// to pale yellow, the sharps from dark blue through violet to pale pink, so
// that the rows of the sharps show as bands of a piano keyboard.
std::vector<PixelColor> WhiteKeyPalette() {
  std::vector<PixelColor> palette;
  for (int i = 0; i < 192; ++i) {
    palette.push_back(Rgb(Limit(i * 2 + 20), Limit(i * 2 - 120), Limit(i * 4 - 520 + 28)));
  }
  return palette;
}
std::vector<PixelColor> BlackKeyPalette() {
  std::vector<PixelColor> palette;
  for (int i = 0; i < 192; ++i) {
    palette.push_back(Rgb(Limit(i * 2 - 20), Limit(i * 2 - 140), Limit(i + 50)));
  }
  return palette;
}

// A synthetic spectrum of 160 frames and 96 bins (48 semitones from a C, two
// bins per semitone, the centre bin of semitone k at 2k + 1): a low noise
// floor; over frames 0 .. 69 a tone rising one bin per frame from bin 9, with
// its octave 24 bins above; over frames 84 .. 149 the chord C, E, G on
// semitones 12, 16 and 19, its notes entering one after another.
constexpr int32_t kFrames = 160, kBins = 96;

std::vector<std::uint16_t> SyntheticSpectrum() {
  std::vector<std::uint16_t> s(kFrames * kBins);
  std::uint32_t noise = 12345;
  for (std::uint16_t& v : s) {
    noise = noise * 1664525u + 1013904223u;
    v = static_cast<std::uint16_t>(8 + (noise >> 27));  // 8 .. 39
  }
  const auto add = [&](int frame, int bin, int level) {
    if (bin < 0 || bin >= kBins) return;
    std::uint16_t& v = s[static_cast<std::size_t>(frame * kBins + bin)];
    v = static_cast<std::uint16_t>(v + level);
  };
  const auto tone = [&](int frame, int bin, int level) {
    add(frame, bin, level);
    add(frame, bin - 1, level / 2);
    add(frame, bin + 1, level / 2);
  };
  for (int e = 0; e < 70; ++e) {
    tone(e, 9 + e, 150);
    tone(e, 9 + e + 24, 70);
  }
  const int chord[3] = {12, 16, 19};
  for (int e = 84; e < 150; ++e) {
    for (int k = 0; k < 3; ++k) {
      if (e >= 84 + 8 * k) tone(e, 2 * chord[k] + 1, 140 - 20 * k);
    }
  }
  return s;
}

void DrawSpectrum(TestBitmap& bitmap, int32_t zoomNum, int32_t zoomDen) {
  const std::vector<std::uint16_t> spectrum = SyntheticSpectrum();
  const std::vector<PixelColor> white = WhiteKeyPalette(), black = BlackKeyPalette();
  SpectrumView view{};
  view.frameCount = kFrames;
  view.valuesPerFrame = kBins;
  view.binsPerSemitone = 2;
  view.viewWidth = kFrames * zoomNum / zoomDen;
  view.viewHeight = kBins * zoomNum / zoomDen;
  view.zoomXNum = view.zoomYNum = zoomNum;
  view.zoomXDen = view.zoomYDen = zoomDen;
  view.gain = 1024;
  view.opacityPercent = 100;
  std::vector<int32_t> work(kBins);
  DrawGraph5(bitmap.desc(), spectrum.data(), nullptr, white.data(), black.data(), &view,
             work.data());
}

// The views are drawn at the top left of a larger grey bitmap: the grey
// margin on the right and at the bottom must stay untouched.
constexpr PixelColor kGrey = 0x606060;

TEST(Golden, SpectrumMagnifiedTwoToOne) {
  TestBitmap bitmap(336, 208, kGrey);
  DrawSpectrum(bitmap, 2, 1);
  ExpectMatchesGolden(bitmap, "spectrum_zoom_2_1.png");
}

TEST(Golden, SpectrumReducedOneToTwo) {
  TestBitmap bitmap(88, 56, kGrey);
  DrawSpectrum(bitmap, 1, 2);
  ExpectMatchesGolden(bitmap, "spectrum_zoom_1_2.png");
}

TEST(Golden, NotesOnFourTracks) {
  // Lanes of notes 60 .. 73, eight rows each, in a view of 144 x 108 at
  // (8, 6) of a 160 x 120 bitmap; 10 ticks per column.
  TestBitmap bitmap(160, 120, 0x202020);
  const std::vector<TrackColors> colors = [] {
    std::vector<TrackColors> c(16, TrackColors{0xFFFFFF, 0x000000, 0x808080});
    c[0] = {Rgb(255, 160, 160), Rgb(120, 20, 20), Rgb(220, 60, 60)};     // red
    c[1] = {Rgb(170, 255, 170), Rgb(20, 100, 20), Rgb(60, 190, 60)};     // green
    c[2] = {Rgb(170, 200, 255), Rgb(20, 40, 120), Rgb(60, 100, 230)};    // blue
    c[3] = {Rgb(255, 250, 170), Rgb(120, 110, 20), Rgb(230, 210, 50)};   // yellow
    c[4] = {Rgb(255, 255, 255), Rgb(255, 255, 255), Rgb(255, 255, 255)};  // hidden
    return c;
  }();
  std::vector<int32_t> visible(16, 1);
  visible[4] = 0;
  const auto word = [](int track, int note) { return note << 8 | track; };
  const std::vector<NoteEvent> notes = {
      {0, 240, word(0, 60), 0},     {0, 240, word(1, 64), 0},    {0, 240, word(2, 67), 0},
      {120, 360, word(4, 70), 0},   {240, 120, word(3, 72), 0},  {360, 120, word(3, 71), 1},
      {480, 480, word(0, 62), 0},   {480, 240, word(1, 65), 1},  {480, 480, word(2, 69), 0},
      {720, 240, word(1, 67), 0},   {960, 120, word(3, 73), 0},  {1080, 120, word(3, 72), 0},
      {1200, 600, word(0, 60), 0},  {1200, 600, word(2, 64), 0}, {1320, 400, word(3, 66), 0},
  };
  NoteView view{};
  view.noteCount = static_cast<int32_t>(notes.size());
  view.tickScale = 100;
  view.laneCount = 14;
  view.lowestNote = 60;
  view.viewWidth = 144;
  view.viewHeight = 108;
  view.originX = 8;
  view.originY = 6;
  view.zoomPercent = 100;
  view.laneHeight = 8;
  DrawNote(bitmap.desc(), notes.data(), colors.data(), &view, visible.data());
  ExpectMatchesGolden(bitmap, "notes_four_tracks.png");
}

}  // namespace
