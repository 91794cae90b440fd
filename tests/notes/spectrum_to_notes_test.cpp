#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "korimbal.h"

namespace {

constexpr uint16_t kMapSentinel = 0xBEEF;
constexpr int32_t kWorkSentinel = 0x5A5A5A5A;

// A tone spectrum of `frames` frames, five planes of n semitones of 3 bins,
// filled with loud values everywhere except the centre bins of plane 2 from
// frame 1 on: the rows that DelDrum must read. rows[r][j] is the value of
// semitone j in frame 1 + r.
struct SpectrumFixture {
  static constexpr int32_t kBins = 3;
  static constexpr int32_t kPlane = 2;

  SpectrumFixture(const std::vector<std::vector<uint16_t>>& rows, int32_t n)
      : semitones(n), values(5 * static_cast<size_t>(n) * kBins * (rows.size() + 1), 9999) {
    const int32_t N = n * kBins;
    for (size_t r = 0; r < rows.size(); ++r) {
      for (int32_t j = 0; j < n; ++j) {
        values[5 * N * (r + 1) + kPlane * N + j * kBins + kBins / 2] = rows[r][j];
      }
    }
    params.frameCount = static_cast<int32_t>(rows.size());
    params.semitoneCount = n;
    params.frameStride = 5 * N;
    params.spectrumBase = values.data();
    params.binsPerSemitone = kBins;
  }

  // Plane 2 from frame 1 on, in bytes.
  int32_t ByteOffset() const { return 2 * (5 * semitones * kBins + kPlane * semitones * kBins); }

  std::vector<uint16_t> Run(std::vector<int32_t>& work) {
    std::vector<uint16_t> map(static_cast<size_t>(params.frameCount * semitones) + 1, kMapSentinel);
    work.assign(static_cast<size_t>(semitones) + 1, kWorkSentinel);
    EXPECT_EQ(DelDrum(ByteOffset(), map.data(), &params, work.data()), 0);
    EXPECT_EQ(map.back(), kMapSentinel);
    EXPECT_EQ(work.back(), kWorkSentinel);
    map.pop_back();
    work.pop_back();
    return map;
  }

  int32_t semitones;
  std::vector<uint16_t> values;
  NoteParams params{};
};

// A row of n semitones, zero but for the given (semitone, value) pairs.
std::vector<uint16_t> Row(int32_t n, std::initializer_list<std::pair<int32_t, uint16_t>> peaks) {
  std::vector<uint16_t> row(static_cast<size_t>(n), 0);
  for (const auto& [j, v] : peaks) row[static_cast<size_t>(j)] = v;
  return row;
}

TEST(DelDrum, PeakPickingComparesWithTheLoudestOfTwoNeighboursEachSide) {
  // Row 0: 100 beside a 90 two semitones away keeps 3 * (100 - 90); the 90
  // goes. 150 exactly one and a half times its neighbour 100 keeps its
  // value; the 90 three semitones from it does not count as a neighbour.
  // Row 1: 100 and 80 side by side give 60 and 0; equal neighbours give 0.
  SpectrumFixture spectrum({{100, 0, 90, 0, 0, 150, 100, 0}, {0, 100, 80, 0, 0, 70, 70, 0}}, 8);
  std::vector<int32_t> work;
  EXPECT_EQ(spectrum.Run(work), (std::vector<uint16_t>{30, 0, 0, 0, 0, 150, 0, 0,  //
                                                       0, 60, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(work, (std::vector<int32_t>{0, 60, 0, 0, 0, 0, 0, 0}));
}

TEST(DelDrum, OvertoneDiscountTakesASixthOfTheOctaveAndATwelfthOfTheTwelfthBelow) {
  // Row 0: 600 at semitones 0 and 12 end as 600 and 500.
  // Row 1: 300 at semitone 19 above a 1200 at 0 loses 100; 150 at semitone
  // 12 would lose 200 and ends at 0.
  SpectrumFixture spectrum({Row(24, {{0, 600}, {12, 600}}),
                            Row(24, {{0, 1200}, {12, 150}, {19, 300}})},
                           24);
  std::vector<int32_t> work;
  const std::vector<uint16_t> map = spectrum.Run(work);
  std::vector<uint16_t> expected(48, 0);
  expected[0] = 600;
  expected[12] = 500;
  expected[24 + 0] = 1200;
  expected[24 + 19] = 200;
  EXPECT_EQ(map, expected);
  // The work area keeps the last row as it stood before the second pass.
  std::vector<int32_t> lastRow(24, 0);
  lastRow[0] = 1200;
  lastRow[12] = 150;
  lastRow[19] = 300;
  EXPECT_EQ(work, lastRow);
}

TEST(DelDrum, MonophonicKeepsTheStrongestFundamentalOfEachRow) {
  constexpr int32_t n = 26;
  SpectrumFixture spectrum({Row(n, {}),                                    // silent
                            Row(n, {{0, 600}, {12, 600}}),                 // 0 scores 700
                            Row(n, {{3, 300}, {8, 300}}),                  // tie: 3 wins
                            Row(n, {{1, 65535}, {13, 65535}, {20, 65535}, {25, 65535}})},
                           n);
  spectrum.params.monophonic = 1;
  std::vector<int32_t> work;
  const std::vector<uint16_t> map = spectrum.Run(work);
  std::vector<uint16_t> expected(4 * n, 0);
  expected[1 * n + 0] = 700;    // (4 * 600 + 3 * 600) / 6
  expected[2 * n + 3] = 200;    // 4 * 300 / 6, as for semitone 8
  expected[3 * n + 1] = 65535;  // 13 * 65535 / 6, limited
  EXPECT_EQ(map, expected);
}

TEST(DelDrum, MonophonicWithoutSemitonesWritesNothing) {
  SpectrumFixture spectrum({{}, {}, {}}, 0);
  spectrum.params.monophonic = 1;
  std::vector<uint16_t> map(4, kMapSentinel);
  std::vector<int32_t> work(4, kWorkSentinel);
  EXPECT_EQ(DelDrum(spectrum.ByteOffset(), map.data(), &spectrum.params, work.data()), 0);
  EXPECT_EQ(map, std::vector<uint16_t>(4, kMapSentinel));
  EXPECT_EQ(work, std::vector<int32_t>(4, kWorkSentinel));
}

// VdToNote on a single column of an activity map.
NoteParams ColumnParams(int32_t frames, int32_t framesPerSecond) {
  NoteParams p{};
  p.frameCount = frames;
  p.semitoneCount = 1;
  p.framesPerSecond = framesPerSecond;
  p.lowestNote = 60;
  p.sensitivity = 1000;  // T = 100, T2 = 50
  p.scanLowNote = 60;
  p.scanNoteCount = 1;
  return p;
}

std::vector<NoteSegment> Segments(const std::vector<uint16_t>& map, const NoteParams& p,
                                  size_t room = 8) {
  std::vector<NoteSegment> out(room + 1, NoteSegment{-7, -7, -7, -7});
  const int32_t count = VdToNote(map.data(), &p, out.data());
  EXPECT_GE(count, 0);
  for (size_t i = static_cast<size_t>(count); i < out.size(); ++i) {
    EXPECT_EQ(out[i].startFrame, -7) << i;  // nothing beyond the count
    EXPECT_EQ(out[i].level, -7) << i;
  }
  out.resize(static_cast<size_t>(count));
  return out;
}

void ExpectSegment(const NoteSegment& s, int32_t start, int32_t end, int32_t column,
                   int32_t level) {
  EXPECT_EQ(s.startFrame, start);
  EXPECT_EQ(s.endFrame, end);
  EXPECT_EQ(s.column, column);
  EXPECT_EQ(s.level, level);
}

TEST(VdToNote, WindowOfOneFrameTakesTheQuietFramesFoundByTheEdgeWalks) {
  // framesPerSecond 4: u = 1, no rise or fall is examined.
  const std::vector<NoteSegment> s =
      Segments({0, 0, 200, 200, 200, 0, 0, 0}, ColumnParams(8, 4));
  ASSERT_EQ(s.size(), 1u);
  ExpectSegment(s[0], 1, 5, 0, 175);  // (600 / 4 + 200) / 2
}

TEST(VdToNote, OnsetAtTheSteepestRiseAndOffsetAtTheSteepestFall) {
  // framesPerSecond 8: u = 2.
  const std::vector<NoteSegment> s =
      Segments({0, 0, 0, 50, 200, 220, 210, 60, 0, 0, 0, 0}, ColumnParams(12, 8));
  ASSERT_EQ(s.size(), 1u);
  ExpectSegment(s[0], 2, 7, 0, 178);  // (680 / 5 + 220) / 2
}

TEST(VdToNote, ColumnWithoutAnAverageAtTheThresholdYieldsNoSegment) {
  EXPECT_TRUE(Segments({0, 99, 99, 99, 99, 0, 0, 0}, ColumnParams(8, 4)).empty());
}

TEST(VdToNote, ScanRangeIsClippedToTheMapsColumns) {
  // Four columns (notes 60..63), each holding the same note.
  const std::vector<uint16_t> column = {0, 0, 200, 200, 200, 0, 0, 0};
  std::vector<uint16_t> map;
  for (uint16_t v : column) map.insert(map.end(), 4, v);
  struct Case {
    int32_t scanLowNote, scanNoteCount;
    std::vector<int32_t> columns;
  };
  const Case cases[] = {
      {58, 3, {0}},        // below lowestNote: shortened by 2, not shifted
      {61, 2, {1, 2}},
      {62, 5, {2, 3}},     // clipped at the last column
      {64, 4, {}},         // first column beyond the map
      {57, 3, {}},         // nothing left after shortening
      {60, 0, {}},
  };
  for (const Case& c : cases) {
    NoteParams p = ColumnParams(8, 4);
    p.semitoneCount = 4;
    p.scanLowNote = c.scanLowNote;
    p.scanNoteCount = c.scanNoteCount;
    const std::vector<NoteSegment> s = Segments(map, p);
    ASSERT_EQ(s.size(), c.columns.size()) << c.scanLowNote << " " << c.scanNoteCount;
    for (size_t i = 0; i < s.size(); ++i) ExpectSegment(s[i], 1, 5, c.columns[i], 175);
  }
}

TEST(VdToNote, LevelOfALongLoudNoteIsSummedBeyondThirtyTwoBits) {
  // 40000 frames at full scale after 5 quiet ones: the sum over the segment
  // is 40000 * 65535, beyond the 32-bit range.
  std::vector<uint16_t> map(40010, 0);
  for (size_t r = 5; r < 40005; ++r) map[r] = 65535;
  const std::vector<NoteSegment> s = Segments(map, ColumnParams(40010, 4));
  ASSERT_EQ(s.size(), 1u);
  ExpectSegment(s[0], 4, 40005, 0, 65534);  // (65533 + 65535) / 2
}

TEST(VdToNote, StopsAtTheSixtyFiveThousandFiveHundredAndThirtySixthSegment) {
  // 100 columns of 2000 frames, a one-frame note every third frame: 666
  // segments per column, 66600 in all.
  constexpr int32_t kColumns = 100, kFrames = 2000;
  std::vector<uint16_t> map(static_cast<size_t>(kColumns) * kFrames, 0);
  for (int32_t r = 1; r < kFrames; r += 3) {
    for (int32_t c = 0; c < kColumns; ++c) map[static_cast<size_t>(r * kColumns + c)] = 200;
  }
  NoteParams p = ColumnParams(kFrames, 4);
  p.semitoneCount = kColumns;
  p.scanNoteCount = kColumns;
  const std::vector<NoteSegment> s = Segments(map, p, 65536);
  ASSERT_EQ(s.size(), 65536u);
  ExpectSegment(s[0], 0, 2, 0, 150);  // (200 / 2 + 200) / 2
  // The 65536th segment is the 268th of column 98 (98 * 666 + 268 = 65536).
  ExpectSegment(s[65535], 3 * 267, 3 * 267 + 2, 98, 150);
}

}  // namespace
