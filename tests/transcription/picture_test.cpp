// The picture: the spectrum's overview (each column the loudest of its
// frames), levels shown as they are, and a picture of the width asked with
// readable text, bar lines and chord names.
#include "picture_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "korimbal.h"

namespace korimbal::transcription {
namespace {

Spectrum Plane(int frames, int semitones, std::vector<std::uint16_t> values) {
  Spectrum s;
  s.params.frameCount = frames;
  s.params.framesPerSecond = 100;
  s.params.semitoneCount = semitones;
  s.params.binsPerSemitone = 1;
  s.params.lowestNote = 60;
  s.plane = std::move(values);
  return s;
}

TEST(ReduceSpectrum, EachColumnIsTheLoudestOfTheFramesItCovers) {
  // Six frames of one bin: 1 9 2 3 8 4, in three columns of two frames.
  const Spectrum s = Plane(6, 1, {1, 9, 2, 3, 8, 4});
  const SpectrumOverview three = ReduceSpectrum(s, 0, 0, 3);
  EXPECT_EQ(three.values, (std::vector<std::uint16_t>{9, 3, 8}));
  EXPECT_DOUBLE_EQ(three.secondsPerColumn, 0.02);
  // Frames 2 .. 4 (0.02 s to 0.05 s) in two columns: [2], [3, 8].
  const SpectrumOverview range = ReduceSpectrum(s, 0.02, 0.05, 2);
  EXPECT_EQ(range.values, (std::vector<std::uint16_t>{2, 8}));
  EXPECT_DOUBLE_EQ(range.start, 0.02);
  EXPECT_DOUBLE_EQ(range.end(), 0.05);
  // More columns than frames: each column the frame under it.
  EXPECT_EQ(ReduceSpectrum(s, 0, 0, 12).values,
            (std::vector<std::uint16_t>{1, 1, 9, 9, 2, 2, 3, 3, 8, 8, 4, 4}));
  // Automatic: a column a frame, at least 1000 columns.
  EXPECT_EQ(ReduceSpectrum(s, 0, 0, 0).columns, 1000);
  EXPECT_EQ(ReduceSpectrum(Plane(6000, 1, std::vector<std::uint16_t>(6000)), 0, 0, 0).columns, 4000);
}

TEST(PaletteEntry, LevelsAreTheRecordingsNotTheLevelledOnes) {
  // A value levelled up by 40 dB shows as the value 100 times smaller would
  // unlevelled: the gain is taken back.
  EXPECT_EQ(PaletteEntry(20000, 40), PaletteEntry(200, 0));
  // A full-scale sine at the top of the palette, one at -60 dBFS at the
  // palette's 40 %, hiss at -100 dBFS black, whatever the levelling.
  EXPECT_EQ(PaletteEntry(51130, 0), KORIMBAL_PALETTE_SIZE - 1);
  EXPECT_NEAR(PaletteEntry(51, 0), (-60 - kPictureFloorDb) / (kPictureTopDb - kPictureFloorDb) * 191, 1);
  EXPECT_EQ(PaletteEntry(29000, 100), 0);
  EXPECT_EQ(PaletteEntry(0, 0), 0);
}

// Ten seconds at 120 bpm in 4/4 from 0.5 s: bars of N (the half second
// before), C, C, N, G, G; one note; a plane of 12 semitones at -50 dBFS.
Transcription Piece(int pictureColumns) {
  Transcription t;
  t.seconds = 10;
  for (double b = 0.5; b < 10; b += 0.5) t.grid.beats.push_back(b);
  t.grid.firstDownbeat = 0;
  t.grid.tempo = 120;
  const auto bars = t.grid.Bars(t.seconds);
  const char* labels[] = {"N", "C:maj", "C:maj", "N", "G:maj", "G:maj"};
  for (std::size_t i = 0; i < bars.size(); ++i) {
    t.chords.push_back({bars[i].first, bars[i].second, labels[std::min<std::size_t>(i, 5)]});
  }
  t.notes.push_back({1.0, 2.0, 64, 100});
  t.key = Key{7, false};
  const std::uint16_t level = static_cast<std::uint16_t>(std::lround(kFullScaleSineValue * std::pow(10, -50 / 20.0)));
  t.overview = ReduceSpectrum(Plane(1000, 12, std::vector<std::uint16_t>(12000, level)), 0, 0, pictureColumns);
  return t;
}

bool Inked(const RgbImage& image, int x, int y) { return (image.At(x, y) & 0xFF) > 0x60; }

TEST(RenderTranscription, IsAsWideAsAskedWithReadableTextBarsAndChords) {
  const int width = 1200;
  const Transcription t = Piece(PicturePlotColumns(width));
  const RgbImage image = RenderTranscription(t, "music/waltz.flac");
  EXPECT_EQ(image.width, width);
  EXPECT_EQ(image.height, kPictureTop + 12 * 2 + 48);
  // The title's letters stand at least 11 rows tall (a 16-pixel font; the
  // old labels were 5 rows).
  int top = image.height, bottom = -1;
  for (int y = 0; y < kPictureTop - 40; ++y) {
    for (int x = kPictureLeft; x < kPictureLeft + 400; ++x) {
      if (Inked(image, x, y)) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  EXPECT_GE(bottom - top + 1, 11);
  // A bar line at every downbeat: a tick above the plot at its column (the
  // downbeats 0.5, 2.5, 4.5 s ... at 0.01 s a column), none between.
  const double columnsPerSecond = 1 / t.overview.secondsPerColumn;
  for (double s : {0.5, 2.5, 4.5, 8.5}) {
    const int x = kPictureLeft + static_cast<int>(std::lround(s * columnsPerSecond));
    EXPECT_TRUE(Inked(image, x, kPictureTop - 8)) << s;
    EXPECT_FALSE(Inked(image, x + 20, kPictureTop - 8)) << s;
  }
  // Chord names where C and G begin (0.5 s, 6.5 s); none over the second
  // C, the N (4.5 s) and the second G.
  const auto inkNear = [&](double s) {
    const int x = kPictureLeft + static_cast<int>(std::lround(s * columnsPerSecond));
    int ink = 0;
    for (int y = 38; y < 56; ++y) {
      for (int dx = 2; dx < 14; ++dx) ink += Inked(image, x + dx, y);
    }
    return ink;
  };
  EXPECT_GT(inkNear(0.5), 5);
  EXPECT_EQ(inkNear(2.5), 0);
  EXPECT_EQ(inkNear(4.5), 0);
  EXPECT_GT(inkNear(6.5), 5);
  EXPECT_EQ(inkNear(8.5), 0);
}

TEST(RenderTranscription, ShowsOnlyTheTimeAsked) {
  Transcription t = Piece(800);
  Spectrum plane = Plane(1000, 12, std::vector<std::uint16_t>(12000, 0));
  for (int f = 600; f < 700; ++f) plane.plane[static_cast<std::size_t>(f) * 12 + 4] = 40000;  // 6 .. 7 s
  t.overview = ReduceSpectrum(plane, 5, 8, 300);
  const RgbImage image = RenderTranscription(t, "x.wav");
  EXPECT_EQ(image.width, kPictureLeft + 300 + kPictureRight);
  // Bin 4 is lane 4 from the bottom: rows 2 * (11 - 4) .. +1 from the top.
  const int y = kPictureTop + 2 * 7;
  EXPECT_LT(image.At(kPictureLeft + 50, y) & 0xFF, 0x20);   // 5.5 s: silence
  EXPECT_GT(image.At(kPictureLeft + 150, y) >> 16, 0xC0);   // 6.5 s: loud
}

}  // namespace
}  // namespace korimbal::transcription
