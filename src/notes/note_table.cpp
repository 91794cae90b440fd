#include "notes/note_table.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "core/saturate.h"

namespace korimbal::notes {
namespace {

// A note table seen as rows of semitoneCount cells; indices are formed in
// 64 bits so that no step count times column count can overflow.
template <typename Cell>
class TableView {
 public:
  TableView(Cell* table, std::int32_t semitoneCount) noexcept
      : table_(table), stride_(semitoneCount) {}
  Cell& operator()(std::int64_t step, std::int64_t column) const noexcept {
    return table_[step * stride_ + column];
  }

 private:
  Cell* table_;
  std::int64_t stride_;
};

constexpr std::int32_t kContinuation = -1;  // the note above still sounds

// Milliseconds at a frame, formed in 64 bits.
std::int64_t FrameToMs(std::int32_t frame, std::int32_t framesPerSecond) noexcept {
  return static_cast<std::int64_t>(frame) * 1000 / framesPerSecond;
}

// A tick rounded to the nearest step boundary, never below step 0.
std::int64_t TickToStep(std::int32_t tick, std::int32_t stepTicks) noexcept {
  const std::int64_t step = (static_cast<std::int64_t>(tick) + stepTicks / 2) / stepTicks;
  return step < 0 ? 0 : step;
}

}  // namespace

std::int32_t TempoLookup(const TempoSegment* tempoMap, std::int32_t pieceCount,
                         double timeMs) noexcept {
  std::int32_t i = 0;
  while (i < pieceCount - 1 && !(timeMs < tempoMap[i + 1].timeMs)) ++i;
  const TempoSegment& piece = tempoMap[i];
  const double y = (timeMs - piece.timeMs) * piece.slope + piece.tick;
  return core::SaturateFromDouble<std::int32_t>(y > 0 ? y + 0.5 : y - 0.5);
}

int CreateNoteTable(std::int32_t* table, const NoteSegment* segments, const NoteParams& params,
                    std::int32_t segmentCount, const TempoSegment* tempoMap,
                    std::int32_t tempoCount) noexcept {
  const std::int32_t d = kTicksPerDivision / params.gridDivision;
  // A step of 0 ticks cannot be divided by, and an empty map has no piece.
  if (d == 0 || tempoCount <= 0) return 0;
  const TableView<std::int32_t> cells(table, params.semitoneCount);
  for (std::int32_t i = 0; i < segmentCount; ++i) {
    const NoteSegment& segment = segments[i];
    const std::int64_t startMs = FrameToMs(segment.startFrame, params.framesPerSecond);
    const std::int64_t endMs = FrameToMs(segment.endFrame, params.framesPerSecond);
    const std::int64_t f =
        TickToStep(TempoLookup(tempoMap, tempoCount, static_cast<double>(startMs)), d);
    const std::int64_t g =
        TickToStep(TempoLookup(tempoMap, tempoCount, static_cast<double>(endMs)), d);
    if (g <= f) continue;
    cells(f, segment.column) = segment.level;
    for (std::int64_t s = f + 1; s < g; ++s) cells(s, segment.column) = kContinuation;
  }
  return 0;
}

namespace {

// LimitNote's work area: the active columns of the current step, then their
// scores as 64-bit values (two integers each, read and written bytewise
// because the area is only 4-byte aligned).
class LimitWork {
 public:
  static constexpr std::int32_t kMaxActive = 1024;

  explicit LimitWork(std::int32_t* work) noexcept : work_(work) {}

  std::int32_t& Column(std::int32_t i) const noexcept { return work_[i]; }

  std::int64_t Score(std::int32_t i) const noexcept {
    std::int64_t score;
    std::memcpy(&score, work_ + kMaxActive + 2 * i, sizeof score);
    return score;
  }
  void SetScore(std::int32_t i, std::int64_t score) const noexcept {
    std::memcpy(work_ + kMaxActive + 2 * i, &score, sizeof score);
  }

  void Exchange(std::int32_t a, std::int32_t b) const noexcept {
    const std::int32_t column = Column(a);
    Column(a) = Column(b);
    Column(b) = column;
    const std::int64_t score = Score(a);
    SetScore(a, Score(b));
    SetScore(b, score);
  }

 private:
  std::int32_t* work_;
};

static_assert(LimitWork::kMaxActive * 3 == kLimitWorkSize);

// The first step after `step` whose cell is not a continuation, or
// stepCount.
template <typename Cell>
std::int64_t EndStep(const TableView<Cell>& cells, std::int64_t column, std::int64_t step,
                     std::int32_t stepCount) noexcept {
  std::int64_t end = step + 1;
  while (end < stepCount && cells(end, column) == kContinuation) ++end;
  return end;
}

// x * 3 limited to the 64-bit range (reached only by tables of more than a
// billion steps).
std::int64_t Triple(std::int64_t x) noexcept {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (x > kMax / 3) return kMax;
  if (x < kMin / 3) return kMin;
  return x * 3;
}

}  // namespace

int LimitNote(std::int32_t* table, const NoteParams& params, std::int32_t* work,
              std::int32_t stepCount) noexcept {
  std::int32_t limit = params.monophonic != 0 ? 1 : params.maxPolyphony;
  // A negative limit lets no note sound, like 0.
  if (limit < 0) limit = 0;
  const std::int32_t n = params.semitoneCount;
  const TableView<std::int32_t> cells(table, n);
  const LimitWork area(work);

  for (std::int32_t r = 0; r < stepCount; ++r) {
    std::int32_t active = 0;
    for (std::int32_t k = 0; k < n; ++k) {
      if (cells(r, k) != 0) area.Column(active++) = k;
    }
    if (active <= limit) continue;

    // Score: the note's level weighed by the steps it still sounds, tripled
    // for a note that begins at this step. Formed in 64 bits: a loud note of
    // many steps overflows 32 bits.
    for (std::int32_t i = 0; i < active; ++i) {
      const std::int32_t k = area.Column(i);
      std::int32_t onset = r;
      while (onset > 0 && cells(onset, k) == kContinuation) --onset;
      const std::int64_t level = cells(onset, k);
      const std::int64_t score = level * (EndStep(cells, k, r, stepCount) - r);
      area.SetScore(i, onset == r ? Triple(score) : score);
    }

    // Stable exchange sort by ascending score: equal scores keep ascending
    // column order.
    for (std::int32_t i = 1; i < active; ++i) {
      for (std::int32_t m = i; m > 0 && area.Score(m - 1) > area.Score(m); --m) {
        area.Exchange(m - 1, m);
      }
    }

    // Cut the weakest: cells r .. end - 1 of their columns. A note that began
    // at r disappears, one that began earlier now ends at r. The end step is
    // the one the score was formed with, since no other column's cut touches
    // this column.
    for (std::int32_t i = 0; i < active - limit; ++i) {
      const std::int32_t k = area.Column(i);
      const std::int64_t end = EndStep(cells, k, r, stepCount);
      for (std::int64_t s = r; s < end; ++s) cells(s, k) = 0;
    }
  }
  return 0;
}

namespace {

constexpr std::int32_t kMaxVelocity = 127;

// The velocity of an onset cell against the reference V: 64 at V, 127 from
// four times V on. A cell below 0 (never written by CreateNoteTable) gives 0;
// a reference of 0 makes every quotient infinite (127), a negative one makes
// it negative and its root undefined (0).
std::int32_t LevelToVelocity(std::int32_t cell, std::int32_t reference) noexcept {
  if (cell < 0) return 0;
  if (reference == 0) return kMaxVelocity;
  const double velocity =
      std::sqrt(static_cast<double>(cell) / static_cast<double>(reference)) * 64.0;
  const std::int32_t truncated = core::SaturateFromDouble<std::int32_t>(velocity);
  return truncated > kMaxVelocity ? kMaxVelocity : truncated;
}

}  // namespace

std::int32_t CreateNoteData(const std::int32_t* table, NoteEvent* events, const NoteParams& params,
                            std::int32_t stepCount) noexcept {
  const std::int32_t n = params.semitoneCount;
  const std::int32_t d = kTicksPerDivision / params.gridDivision;
  const std::int32_t reference = 100000 / params.sensitivity;
  const TableView<const std::int32_t> cells(table, n);

  std::int32_t written = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    // The note word is formed in unsigned arithmetic: a fixed velocity above
    // 255 reaches into bits 24-31, as documented, without signed overflow.
    const std::uint32_t noteBits =
        (static_cast<std::uint32_t>(params.lowestNote) + static_cast<std::uint32_t>(i)) << 8;
    std::int32_t j = 0;
    while (j < stepCount) {
      const std::int32_t onsetCell = cells(j, i);
      if (onsetCell == 0) {
        ++j;
        continue;
      }
      const auto k = static_cast<std::int32_t>(EndStep(cells, i, j, stepCount));
      // A run that reaches the last step has no end inside the table: the
      // note ends where it begins.
      const std::int32_t endStep = k < stepCount ? k : j;
      const std::int32_t velocity = params.fixedVelocityOn != 0
                                        ? params.fixedVelocity
                                        : LevelToVelocity(onsetCell, reference);
      NoteEvent& event = events[written++];
      // Ticks in 64 bits, limited to the 32-bit range of the fields.
      event.start = core::SaturateCast<std::int32_t>(static_cast<std::int64_t>(j) * d);
      event.extent = core::SaturateCast<std::int32_t>(static_cast<std::int64_t>(endStep) * d);
      event.noteWord =
          static_cast<std::int32_t>((static_cast<std::uint32_t>(velocity) << 16) | noteBits);
      j = k;
    }
  }
  return written;
}

}  // namespace korimbal::notes
