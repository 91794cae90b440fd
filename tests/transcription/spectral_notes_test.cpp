// The room the transcription gives CreateNoteData: exactly the events it
// writes, also for a lone -1 (a one-frame note segment of level 0).
#include <gtest/gtest.h>

#include <vector>

#include "spectral_notes.h"

namespace korimbal::transcription {
namespace {

struct StartsCase {
  const char* name;
  std::vector<std::int32_t> column;  // one semitone, step by step
  std::int64_t starts;
};

TEST(CountNoteStarts, EqualsTheEventsCreateNoteDataWrites) {
  const StartsCase cases[] = {
      {"empty", {0, 0, 0, 0}, 0},
      {"one note", {0, 500, -1, -1, 0}, 1},
      {"lone -1", {0, -1, 0, 0}, 1},
      {"-1 at step 0", {-1, -1, 0}, 1},
      {"onset after onset", {500, 700, -1, 0}, 2},
      {"-1 after a gap", {500, -1, 0, -1, 0}, 2},
      {"run to the last step", {0, 0, 500, -1}, 1},
  };
  for (const StartsCase& c : cases) {
    // Two columns: the case and a copy one step later, so that the count
    // walks columns of a step-major table.
    const auto steps = static_cast<std::int32_t>(c.column.size()) + 1;
    std::vector<std::int32_t> table(static_cast<size_t>(2 * steps), 0);
    for (size_t s = 0; s < c.column.size(); ++s) {
      table[2 * s] = c.column[s];
      table[2 * (s + 1) + 1] = c.column[s];
    }
    NoteParams np{};
    np.semitoneCount = 2;
    np.lowestNote = 60;
    np.gridDivision = 384;
    np.sensitivity = 25;
    const NoteEvent sentinel{-7, -7, -7, -7};
    std::vector<NoteEvent> events(static_cast<size_t>(2 * steps) + 1, sentinel);
    const std::int32_t written = CreateNoteData(table.data(), events.data(), &np, steps);
    EXPECT_EQ(CountNoteStarts(table, 2, steps), written) << c.name;
    EXPECT_EQ(written, 2 * c.starts) << c.name;
    EXPECT_EQ(events[static_cast<size_t>(written)].start, -7) << c.name;
  }
}

}  // namespace
}  // namespace korimbal::transcription
