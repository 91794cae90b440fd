#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "korimbal.h"
#include "notes/note_table.h"

namespace {

using korimbal::notes::TempoLookup;

constexpr int32_t kCellSentinel = 0x5555;

TempoSegment Piece(double tick, double timeMs, double slope) {
  return TempoSegment{tick, timeMs, -1.0, -1.0, slope};
}

TEST(TempoLookup, ChoosesThePieceAndRoundsHalfAwayFromZero) {
  const TempoSegment twoPieces[] = {Piece(0, 0, 1.92), Piece(1920, 1000, 0.96)};
  const TempoSegment onePiece[] = {Piece(0, 0, 1.92)};
  const TempoSegment half[] = {Piece(0, 0, 0.5)};
  struct Case {
    const TempoSegment* map;
    int32_t pieces;
    double ms;
    int32_t tick;
  };
  const Case cases[] = {
      {twoPieces, 2, 1000, 1920},  // the start of piece 1
      {twoPieces, 2, 1500, 2400},
      {twoPieces, 2, 500, 960},
      {twoPieces, 2, -500, -960},  // before the map: piece 0 extended
      {twoPieces, 2, 3000, 3840},  // after the map: the last piece extended
      {onePiece, 1, -10, -19},     // -19.2
      {half, 1, 5, 3},             // 2.5 rounds up
      {half, 1, -5, -3},           // -2.5 rounds down
      {half, 1, 3, 2},             // 1.5
  };
  for (const Case& c : cases) EXPECT_EQ(TempoLookup(c.map, c.pieces, c.ms), c.tick) << c.ms;
}

TEST(TempoLookup, TicksBeyondTheThirtyTwoBitRangeAreLimited) {
  const TempoSegment steep[] = {Piece(0, 0, 1e9)};
  EXPECT_EQ(TempoLookup(steep, 1, 1e6), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(TempoLookup(steep, 1, -1e6), std::numeric_limits<int32_t>::min());
  const TempoSegment undefined[] = {Piece(0, 0, std::nan(""))};
  EXPECT_EQ(TempoLookup(undefined, 1, 10), 0);
}

// Notes of 100 frames per second on a grid of 16 steps per 3840 ticks (240
// ticks a step) at 0.96 ticks per millisecond: a step is 250 ms, 25 frames.
NoteParams TableParams(int32_t semitones) {
  NoteParams p{};
  p.semitoneCount = semitones;
  p.framesPerSecond = 100;
  p.gridDivision = 16;
  return p;
}

const TempoSegment kSteadyTempo[] = {Piece(0, 0, 0.96)};

std::vector<int32_t> Table(const std::vector<NoteSegment>& segments, const NoteParams& p,
                           int32_t steps, const TempoSegment* map = kSteadyTempo,
                           int32_t pieces = 1) {
  std::vector<int32_t> table(static_cast<size_t>(steps * p.semitoneCount), kCellSentinel);
  EXPECT_EQ(CreateNoteTable(table.data(), segments.data(), &p,
                            static_cast<int32_t>(segments.size()), map, pieces),
            0);
  return table;
}

// Column c of a table of n columns.
std::vector<int32_t> ColumnOf(const std::vector<int32_t>& table, int32_t n, int32_t c) {
  std::vector<int32_t> column;
  for (size_t i = static_cast<size_t>(c); i < table.size(); i += static_cast<size_t>(n)) {
    column.push_back(table[i]);
  }
  return column;
}

constexpr int32_t S = kCellSentinel;

TEST(CreateNoteTable, MarksTheOnsetWithTheLevelAndTheFollowingStepsWithMinusOne) {
  // Frames 50 and 125: 500 ms and 1250 ms, ticks 480 and 1200, steps 2 and 5.
  const std::vector<int32_t> table = Table({{50, 125, 1, 57}}, TableParams(3), 7);
  EXPECT_EQ(ColumnOf(table, 3, 1), (std::vector<int32_t>{S, S, 57, -1, -1, S, S}));
  EXPECT_EQ(ColumnOf(table, 3, 0), std::vector<int32_t>(7, S));
  EXPECT_EQ(ColumnOf(table, 3, 2), std::vector<int32_t>(7, S));
}

TEST(CreateNoteTable, RoundsToTheNearestStepBoundaryAndDropsEmptyNotes) {
  // Frame 37 is tick 355 (step 1), frame 38 tick 365 (step 2); a segment
  // from frame 40 to 55 (steps 2 and 2) leaves no trace.
  const std::vector<int32_t> table =
      Table({{37, 62, 0, 10}, {38, 62, 1, 20}, {40, 55, 2, 30}}, TableParams(3), 4);
  EXPECT_EQ(ColumnOf(table, 3, 0), (std::vector<int32_t>{S, 10, S, S}));  // steps 1 .. 2
  EXPECT_EQ(ColumnOf(table, 3, 1), (std::vector<int32_t>{S, S, S, S}));   // steps 2 .. 2
  EXPECT_EQ(ColumnOf(table, 3, 2), (std::vector<int32_t>{S, S, S, S}));
}

TEST(CreateNoteTable, LaterSegmentOverwritesAnEarlierOne) {
  // Steps 0 .. 4 at level 40, then steps 2 .. 3 at level 70.
  const std::vector<int32_t> table = Table({{0, 100, 0, 40}, {50, 75, 0, 70}}, TableParams(1), 5);
  EXPECT_EQ(table, (std::vector<int32_t>{40, -1, 70, -1, S}));
}

TEST(CreateNoteTable, StepOfZeroTicksOrEmptyTempoMapWritesNothing) {
  struct Case {
    int32_t gridDivision, pieces;
  };
  for (const Case c : {Case{3841, 1}, Case{-3841, 1}, Case{100000, 1}, Case{16, 0}, Case{16, -1}}) {
    NoteParams p = TableParams(1);
    p.gridDivision = c.gridDivision;
    EXPECT_EQ(Table({{0, 100, 0, 40}}, p, 5, kSteadyTempo, c.pieces), std::vector<int32_t>(5, S))
        << c.gridDivision << " " << c.pieces;
  }
}

TEST(CreateNoteTable, MillisecondsOfLateFramesAreFormedInSixtyFourBits) {
  // Frames 3000000 and 3000500 at 1000 per second: 3000000 ms and 3000500 ms
  // (frame * 1000 is beyond 32 bits). The piece starts at 2999000 ms, so the
  // ticks are 960 and 1440: steps 4 to 6.
  NoteParams p = TableParams(1);
  p.framesPerSecond = 1000;
  const TempoSegment map[] = {Piece(0, 2999000, 0.96)};
  EXPECT_EQ(Table({{3000000, 3000500, 0, 9}}, p, 7, map),
            (std::vector<int32_t>{S, S, S, S, 9, -1, S}));
}

TEST(CreateNoteTable, TickFarBeforeTheMapIsLimitedAndLandsOnStepZero) {
  // -10 ms on a slope of 10^12 ticks per ms is far below the 32-bit range:
  // limited, then raised to step 0; 0 ms is tick 480, step 2.
  const TempoSegment map[] = {Piece(480, 0, 1e12)};
  EXPECT_EQ(Table({{-1, 0, 0, 5}}, TableParams(1), 3, map), (std::vector<int32_t>{5, -1, S}));
}

// A table given column by column laid out step by step.
std::vector<int32_t> Interleave(const std::vector<std::vector<int32_t>>& columns) {
  std::vector<int32_t> table;
  for (size_t s = 0; s < columns[0].size(); ++s) {
    for (const auto& column : columns) table.push_back(column[s]);
  }
  return table;
}

// LimitNote on a table given column by column (each of `steps` cells).
std::vector<int32_t> Limited(const std::vector<std::vector<int32_t>>& columns, int32_t maxPolyphony,
                             int32_t monophonic = 0) {
  const int32_t steps = static_cast<int32_t>(columns[0].size());
  std::vector<int32_t> table = Interleave(columns);
  NoteParams p{};
  p.semitoneCount = static_cast<int32_t>(columns.size());
  p.maxPolyphony = maxPolyphony;
  p.monophonic = monophonic;
  // Stale entries that would name columns far outside the table.
  // One sentinel beyond them shows that the work area is kept at 3072.
  std::vector<int32_t> work(korimbal::notes::kLimitWorkSize + 1, 0x7FFFFFFF);
  work.back() = kCellSentinel;
  EXPECT_EQ(LimitNote(table.data(), &p, work.data(), steps), 0);
  EXPECT_EQ(work.back(), kCellSentinel);
  return table;
}

const std::vector<std::vector<int32_t>> kThreeNotes = {
    {100, -1, -1, 0},  // score 100 * 3 * 3 = 900
    {50, -1, 0, 0},    // score 50 * 2 * 3 = 300
    {30, -1, -1, 0},   // score 30 * 3 * 3 = 270
};

TEST(LimitNote, KeepsTheStrongestAndLongestNotes) {
  EXPECT_EQ(Limited(kThreeNotes, 1), Interleave({{100, -1, -1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}));
  EXPECT_EQ(Limited(kThreeNotes, 2), Interleave({{100, -1, -1, 0}, {50, -1, 0, 0}, {0, 0, 0, 0}}));
  EXPECT_EQ(Limited(kThreeNotes, 3), Interleave(kThreeNotes));
  // Monophonic lets one note sound whatever maxPolyphony says.
  EXPECT_EQ(Limited(kThreeNotes, 3, 1), Limited(kThreeNotes, 1));
}

TEST(LimitNote, ZeroOrNegativePolyphonyClearsEveryNote) {
  const std::vector<int32_t> empty(12, 0);
  EXPECT_EQ(Limited(kThreeNotes, 0), empty);
  EXPECT_EQ(Limited(kThreeNotes, -2), empty);
  EXPECT_EQ(Limited(kThreeNotes, std::numeric_limits<int32_t>::min()), empty);
}

TEST(LimitNote, NoteThatBeganEarlierIsCutToEndAtTheStep) {
  // At step 2 the long note scores 100 * 2 (not tripled), the new one
  // 200 * 2 * 3: the long note now ends at step 2.
  EXPECT_EQ(Limited({{100, -1, -1, -1, 0}, {0, 0, 200, -1, 0}}, 1),
            Interleave({{100, -1, 0, 0, 0}, {0, 0, 200, -1, 0}}));
}

TEST(LimitNote, EqualScoresKeepAscendingColumnOrder) {
  // Both score 40 * 2 * 3: column 0 comes first in the order and is cut.
  EXPECT_EQ(Limited({{40, -1, 0}, {40, -1, 0}}, 1), Interleave({{0, 0, 0}, {40, -1, 0}}));
}

TEST(LimitNote, ScoresOfLongLoudNotesAreFormedInSixtyFourBits) {
  // 65535 * 11000 * 3 is beyond 32 bits; wrapped, the loud note would be
  // cut instead of the quiet one.
  std::vector<int32_t> loud(11000, -1), quiet(11000, -1);
  loud[0] = 65535;
  quiet[0] = 1000;
  const std::vector<int32_t> table = Limited({loud, quiet}, 1);
  EXPECT_EQ(ColumnOf(table, 2, 0), loud);
  EXPECT_EQ(ColumnOf(table, 2, 1), std::vector<int32_t>(11000, 0));
}

// CreateNoteData on a table given column by column; events beyond the count
// must keep their sentinels, and displayFlag is never written.
constexpr NoteEvent kEventSentinel{-7, -7, -7, 0x0D15};

std::vector<NoteEvent> Events(const std::vector<std::vector<int32_t>>& columns,
                              const NoteParams& p) {
  const std::vector<int32_t> table = Interleave(columns);
  std::vector<NoteEvent> events(8, kEventSentinel);
  NoteParams q = p;
  q.semitoneCount = static_cast<int32_t>(columns.size());
  const int32_t count =
      CreateNoteData(table.data(), events.data(), &q, static_cast<int32_t>(columns[0].size()));
  EXPECT_GE(count, 0);
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].displayFlag, 0x0D15) << i;
    if (i >= static_cast<size_t>(count)) {
      EXPECT_EQ(events[i].start, -7) << i;
    }
  }
  events.resize(static_cast<size_t>(count));
  return events;
}

NoteParams DataParams() {
  NoteParams p{};
  p.lowestNote = 60;
  p.gridDivision = 16;   // d = 240
  p.sensitivity = 1000;  // V = 100
  return p;
}

int32_t Word(int32_t velocity, int32_t note) { return velocity << 16 | note << 8; }

void ExpectEvent(const NoteEvent& e, int32_t start, int32_t end, int32_t noteWord) {
  EXPECT_EQ(e.start, start);
  EXPECT_EQ(e.extent, end);
  EXPECT_EQ(e.noteWord, noteWord);
}

TEST(CreateNoteData, ReadsEachOnsetAsANoteOfItsOwn) {
  const std::vector<NoteEvent> e = Events({{57, -1, 40, -1, 0}}, DataParams());
  ASSERT_EQ(e.size(), 2u);
  ExpectEvent(e[0], 0, 480, Word(48, 60));  // sqrt(0.57) * 64 = 48.3
  ExpectEvent(e[1], 480, 960, Word(40, 60));
}

TEST(CreateNoteData, NoteThatReachesTheLastStepEndsWhereItBegins) {
  const std::vector<NoteEvent> e = Events({{57, -1, -1}, {0, 0, 100}}, DataParams());
  ASSERT_EQ(e.size(), 2u);
  ExpectEvent(e[0], 0, 0, Word(48, 60));
  ExpectEvent(e[1], 480, 480, Word(64, 61));  // at V: 64
}

TEST(CreateNoteData, EventsComeOutByNoteNumberThenStart) {
  const std::vector<NoteEvent> e =
      Events({{0, 0, 0, 400, 0}, {100, 0, 100, -1, 0}, {0, 0, 0, 0, 0}, {10000, 0, 0, 0, 0}},
             DataParams());
  ASSERT_EQ(e.size(), 4u);
  ExpectEvent(e[0], 720, 960, Word(127, 60));  // 4 * V: 128, lowered to 127
  ExpectEvent(e[1], 0, 240, Word(64, 61));
  ExpectEvent(e[2], 480, 960, Word(64, 61));
  ExpectEvent(e[3], 0, 240, Word(127, 63));
}

TEST(CreateNoteData, EmptyTableYieldsNoRecord) {
  EXPECT_TRUE(Events({{0, 0, 0}, {0, 0, 0}}, DataParams()).empty());
}

TEST(CreateNoteData, FixedVelocityIsStoredUnmasked) {
  NoteParams p = DataParams();
  p.fixedVelocityOn = 1;
  p.fixedVelocity = 300;  // reaches bit 24
  const std::vector<NoteEvent> e = Events({{5, 0}}, p);
  ASSERT_EQ(e.size(), 1u);
  ExpectEvent(e[0], 0, 240, 300 << 16 | 60 << 8);
}

TEST(CreateNoteData, VelocityOutsideTheComputationsRangeIsLimited) {
  struct Case {
    int32_t cell, sensitivity, velocity;
  };
  const Case cases[] = {
      {-1, 1000, 0},  // an onset cell below 0 gives 0
      {-57, 1000, 0},
      {57, 200000, 127},  // V = 0: the quotient is infinite
      {57, -1000, 0},     // V = -100: no square root
      {std::numeric_limits<int32_t>::max(), 1, 127},
  };
  for (const Case& c : cases) {
    NoteParams p = DataParams();
    p.sensitivity = c.sensitivity;
    const std::vector<NoteEvent> e = Events({{c.cell, 0}}, p);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].noteWord, Word(c.velocity, 60)) << c.cell << " " << c.sensitivity;
  }
}

TEST(CreateNoteData, TicksBeyondTheThirtyTwoBitRangeAreLimited) {
  // One step is 3840 ticks; step 600000 begins at tick 2304000000.
  std::vector<int32_t> column(600002, 0);
  column[600000] = 100;
  NoteParams p = DataParams();
  p.gridDivision = 1;
  const std::vector<NoteEvent> e = Events({column}, p);
  ASSERT_EQ(e.size(), 1u);
  ExpectEvent(e[0], std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
              Word(64, 60));
}

}  // namespace
