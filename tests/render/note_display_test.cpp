#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "korimbal.h"
#include "test_bitmap.h"

namespace {

using korimbal::testing::TestBitmap;

constexpr PixelColor kBackground = 0x777777;

// Track t's colours carry t in byte 0 and their role in byte 2; the top byte
// 0xEE must never reach a pixel.
constexpr PixelColor Light(int t) { return 0x110000u | static_cast<PixelColor>(t); }
constexpr PixelColor Dark(int t) { return 0x220000u | static_cast<PixelColor>(t); }
constexpr PixelColor Body(int t) { return 0x330000u | static_cast<PixelColor>(t); }

std::vector<TrackColors> Colors() {
  std::vector<TrackColors> colors;
  for (int t = 0; t < 16; ++t) {
    colors.push_back({0xEE000000u | Light(t), 0xEE000000u | Dark(t), 0xEE000000u | Body(t)});
  }
  return colors;
}
const std::vector<TrackColors> kColors = Colors();
const std::vector<int32_t> kAllVisible(16, 1);

// noteWord of track t and note number n.
constexpr int32_t Word(int t, int n) { return n << 8 | t; }

// Twelve lanes of notes 60 .. 71 (note 71 on top), ten rows each, in a view of
// 20 columns at the bitmap's top left; one column per tick.
NoteView BaseView(int32_t noteCount) {
  NoteView v{};
  v.noteCount = noteCount;
  v.tickScale = 1000;
  v.laneCount = 12;
  v.lowestNote = 60;
  v.viewWidth = 20;
  v.viewHeight = 120;
  v.zoomPercent = 100;
  v.laneHeight = 10;
  return v;
}

// Rows y0 .. y0 + rows - 1, columns 0 .. width - 1 of the bitmap as text:
// '.' background, 'L', 'D', 'B' the light, dark and body colour of `track`,
// '?' anything else.
std::vector<std::string> Picture(const TestBitmap& bitmap, int y0, int rows, int width,
                                 int track = 0) {
  std::vector<std::string> picture;
  for (int y = y0; y < y0 + rows; ++y) {
    std::string line;
    for (int x = 0; x < width; ++x) {
      const PixelColor p = bitmap.Pixel(x, y);
      line += p == kBackground     ? '.'
              : p == Light(track) ? 'L'
              : p == Dark(track)  ? 'D'
              : p == Body(track)  ? 'B'
                                  : '?';
    }
    picture.push_back(line);
  }
  return picture;
}

int32_t Draw(TestBitmap& bitmap, const std::vector<NoteEvent>& notes, const NoteView& view,
             const std::vector<int32_t>& visible = kAllVisible) {
  return DrawNote(bitmap.desc(), notes.data(), kColors.data(), &view, visible.data());
}

TEST(DrawNote, LaneOfTenRowsInsetsTopAndBottomEdgesByTwoRows) {
  TestBitmap bitmap(10, 12, kBackground);
  const std::vector<NoteEvent> notes = {{2, 6, Word(0, 71), 0}};  // columns 2 .. 7
  ASSERT_EQ(Draw(bitmap, notes, BaseView(1)), 0);
  EXPECT_EQ(Picture(bitmap, 0, 12, 10), (std::vector<std::string>{
                                            "..B....B..",
                                            "..B....B..",
                                            "..BLLLLB..",
                                            "..BBBBBB..",
                                            "..BBBBBB..",
                                            "..BBBBBB..",
                                            "..BBBBBB..",
                                            "..BDDDDB..",
                                            "..B....B..",
                                            "..B....B..",
                                            "..........",
                                            "..........",
                                        }));
}

TEST(DrawNote, FlaggedNoteSwapsFillAndEdgeColours) {
  TestBitmap bitmap(10, 10, kBackground);
  const std::vector<NoteEvent> notes = {{2, 6, Word(0, 71), 1}};
  Draw(bitmap, notes, BaseView(1));
  EXPECT_EQ(Picture(bitmap, 0, 10, 10), (std::vector<std::string>{
                                            "..B....B..",
                                            "..B....B..",
                                            "..BBBBBB..",
                                            "..BLLLLB..",
                                            "..BLLLLB..",
                                            "..BLLLLB..",
                                            "..BLLLLB..",
                                            "..BBBBBB..",
                                            "..B....B..",
                                            "..B....B..",
                                        }));
}

TEST(DrawNote, NoteOfNoLengthAtTickZeroPaintsOnlyItsSideEdge) {
  TestBitmap bitmap(4, 10, kBackground);
  const std::vector<NoteEvent> notes = {{0, 0, Word(0, 71), 0}};  // X0 = X1 = 0
  Draw(bitmap, notes, BaseView(1));
  for (const std::string& row : Picture(bitmap, 0, 10, 4)) EXPECT_EQ(row, "B...");
}

TEST(DrawNote, LanesOfOneAndTwoRowsPutTheEdgesAroundThem) {
  TestBitmap bitmap(8, 4, kBackground);
  NoteView view = BaseView(1);
  view.laneHeight = 2;  // note 71: rows 0 and 1, top edge row 1, bottom edge row 0
  Draw(bitmap, {{1, 5, Word(0, 71), 0}}, view);
  EXPECT_EQ(Picture(bitmap, 0, 4, 8),
            (std::vector<std::string>{".BDDDB..", ".BLLLB..", "........", "........"}));

  TestBitmap thin(8, 4, kBackground);
  view.laneHeight = 1;  // note 70: row 1, top edge row 2, bottom edge row 0
  Draw(thin, {{1, 5, Word(0, 70), 0}}, view);
  EXPECT_EQ(Picture(thin, 0, 4, 8),
            (std::vector<std::string>{"..DDD...", ".B...B..", "..LLL...", "........"}));
}

TEST(DrawNote, NoteIsPlacedByItsLaneZoomScrollAndViewOrigin) {
  TestBitmap bitmap(12, 8, kBackground);
  NoteView view = BaseView(1);
  view.originX = 3;
  view.originY = 2;
  view.viewWidth = 8;
  view.viewHeight = 6;
  view.scrollX = 3;
  view.scrollY = 12;
  view.zoomPercent = 50;
  // Note 70 lies at rows 10 .. 19, less the scroll: view rows -2 .. 7.
  // Columns: (10000 * 0.5 + 500) / 1000 - 3 = 2.5 and (20000 * 0.5 + 500) / 1000
  // - 3 - 1 = 6.5, truncated to 2 and 6. Only view rows 0 .. 5 are painted.
  Draw(bitmap, {{10, 10, Word(0, 70), 0}}, view);
  EXPECT_EQ(Picture(bitmap, 0, 8, 12), (std::vector<std::string>{
                                           "............",
                                           "............",
                                           ".....BLLLB..",  // view row 0: top edge (Y0 + 2)
                                           ".....BBBBB..",
                                           ".....BBBBB..",
                                           ".....BBBBB..",
                                           ".....BBBBB..",
                                           ".....BDDDB..",  // view row 5: bottom edge
                                       }));
}

struct ColumnCase {
  int32_t start, extent, tickScale, zoomPercent, scrollX;
  int32_t x0, x1;  // the columns of the side edges
};

class DrawNoteColumns : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(DrawNoteColumns, SideEdgesStandAtTheRoundedStartAndBeforeTheRoundedEnd) {
  const ColumnCase& c = GetParam();
  TestBitmap bitmap(20, 1, kBackground);
  NoteView view = BaseView(1);
  view.tickScale = c.tickScale;
  view.zoomPercent = c.zoomPercent;
  view.scrollX = c.scrollX;
  // Row 0 is the lane's first row: only the side edges reach it.
  Draw(bitmap, {{c.start, c.extent, Word(0, 71), 0}}, view);
  std::string expected(20, '.');
  expected[static_cast<size_t>(c.x0)] = expected[static_cast<size_t>(c.x1)] = 'B';
  EXPECT_EQ(Picture(bitmap, 0, 1, 20)[0], expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, DrawNoteColumns,
    ::testing::Values(ColumnCase{2, 6, 1000, 100, 0, 2, 7},
                      ColumnCase{10, 10, 1000, 50, 3, 2, 6},
                      // 1499 ticks at 1 column per 1000 round to column 1.
                      ColumnCase{1499, 8000, 1, 100, 0, 1, 8},
                      // The whole expression is truncated toward zero: 0.5 - 1 gives
                      // column 0, not -1.
                      ColumnCase{0, 3, 1000, 100, 1, 0, 1},
                      // start * tickScale = 2.4e9 leaves 32 bits.
                      ColumnCase{1200000, 5, 2000, 100, 2399990, 10, 19}));

TEST(DrawNote, TrackAndNoteComeFromTheBitsOfTheNoteWord) {
  TestBitmap bitmap(10, 10, kBackground);
  // A fixed velocity of 32768 sets the top bit; bits 4-7 and bit 15 are not
  // part of the track or the note: track 5, note 0xC7 & 127 = 71.
  const int32_t word = static_cast<int32_t>(0x8000C7A5u);
  std::vector<int32_t> visible(16, 0);
  visible[5] = 1;
  Draw(bitmap, {{0, 3, word, 0}}, BaseView(1), visible);
  const std::vector<std::string> picture = Picture(bitmap, 0, 10, 10, 5);
  EXPECT_EQ(picture[0], "B.B.......");
  EXPECT_EQ(picture[2], "BLB.......");
  EXPECT_EQ(picture[7], "BDB.......");
}

TEST(DrawNote, HiddenTrackIsNeitherDrawnNorEndsTheDrawing) {
  TestBitmap bitmap(10, 10, kBackground);
  std::vector<int32_t> visible(16, 1);
  visible[1] = 0;
  const std::vector<NoteEvent> notes = {
      {2, 2, Word(1, 71), 0},    // hidden
      {30, 2, Word(1, 71), 0},   // hidden, right of the view
      {4, 2, Word(0, 71), 0},    // drawn at columns 4 and 5
  };
  Draw(bitmap, notes, BaseView(3), visible);
  EXPECT_EQ(Picture(bitmap, 0, 1, 10)[0], "....BB....");
}

TEST(DrawNote, NoteRightOfTheViewEndsTheDrawing) {
  TestBitmap bitmap(10, 10, kBackground);
  NoteView view = BaseView(5);
  view.viewWidth = 10;
  const std::vector<NoteEvent> notes = {
      {1, 2, Word(0, 71), 0},   // columns 1, 2
      {10, 3, Word(0, 71), 0},  // X0 = 10 is not beyond the view: drawing goes on
      {4, 2, Word(0, 71), 0},   // columns 4, 5
      {11, 3, Word(0, 71), 0},  // columns 11 .. 13: the drawing ends here
      {7, 2, Word(0, 71), 0},   // would be visible, is not drawn
  };
  Draw(bitmap, notes, view);
  EXPECT_EQ(Picture(bitmap, 0, 1, 10)[0], ".BB.BB....");
}

TEST(DrawNote, NoteWhoseLaneLiesOutsideTheViewIsSkippedWhole) {
  // With one-row lanes the top edge lies one row below the lane and the
  // bottom edge one row above it; a lane at row -1 would reach row 0.
  TestBitmap bitmap(6, 6, kBackground);
  NoteView view = BaseView(2);
  view.laneHeight = 1;
  view.scrollY = 1;  // note 71 at row -1
  view.viewHeight = 4;
  const std::vector<NoteEvent> notes = {{1, 3, Word(0, 71), 0}, {1, 3, Word(0, 66), 0}};
  // Note 66 lies at row 4 = viewHeight: not beyond it, so its bottom edge at
  // row 3 is painted.
  Draw(bitmap, notes, view);
  EXPECT_EQ(Picture(bitmap, 0, 6, 6),
            (std::vector<std::string>{"......", "......", "......", "..D...", "......", "......"}));
}

struct ClipCase {
  int32_t width;  // 5, 6 and 7 pixels leave 1, 2 and 3 bytes of row padding
  int32_t originX, originY;
};

class DrawNoteClipping : public ::testing::TestWithParam<ClipCase> {};

TEST_P(DrawNoteClipping, ViewPastTheBitmapIsCutAtItsEdges) {
  const ClipCase& c = GetParam();
  constexpr int32_t kHeight = 7;
  TestBitmap bitmap(c.width, kHeight, kBackground);
  NoteView view = BaseView(0);
  view.originX = c.originX;
  view.originY = c.originY;
  view.viewWidth = 30;
  view.viewHeight = 40;
  view.laneHeight = 4;  // lanes at rows 0, 4, ..., 44
  // In every lane a box wider than the view, then a one-column note (its two
  // side edges on one column) in each of the view's 30 columns.
  std::vector<NoteEvent> notes;
  for (int n = 60; n < 72; ++n) notes.push_back({0, 40, Word(0, n), 0});
  for (int start = 0; start < 30; ++start) {
    for (int n = 60; n < 72; ++n) notes.push_back({start, 1, Word(0, n), 0});
  }
  view.noteCount = static_cast<int32_t>(notes.size());
  Draw(bitmap, notes, view);
  EXPECT_TRUE(bitmap.SentinelsIntact());
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const bool inView =
          x >= c.originX && x < c.originX + 30 && y >= c.originY && y < c.originY + 40;
      EXPECT_EQ(bitmap.Pixel(x, y) != kBackground, inView) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Origins, DrawNoteClipping,
                         ::testing::Values(ClipCase{5, 0, 0}, ClipCase{6, 2, 3},
                                           ClipCase{7, -4, -5}, ClipCase{5, 4, 6},
                                           ClipCase{6, -30, 0}));

}  // namespace
