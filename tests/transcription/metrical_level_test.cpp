// The beats' metrical level from the notes: tracked beats at twice the
// notes' beat are thinned to the phase the notes stress, beats at half of it
// are filled in halfway, beats at the notes' level stay; the tempo range and
// short or empty inputs leave the beats alone.
#include "metrical_level.h"

#include <gtest/gtest.h>

namespace korimbal::transcription {
namespace {

std::vector<double> Steady(double bpm, int count, double first = 0.5) {
  std::vector<double> beats;
  for (int k = 0; k < count; ++k) beats.push_back(first + k * 60.0 / bpm);
  return beats;
}

// A chord of three notes (velocity `loud`) at each time of `strong`, one
// note (velocity `soft`) at each of `weak`; 0 leaves a part out. A few
// milliseconds late, as found notes are.
std::vector<Note> Notes(const std::vector<double>& strong, int loud, const std::vector<double>& weak, int soft) {
  std::vector<Note> notes;
  for (double t : strong) {
    for (int pitch : {48, 55, 64}) {
      if (loud > 0) notes.push_back({t + 0.01, t + 0.2, pitch, loud});
    }
  }
  for (double t : weak) {
    if (soft > 0) notes.push_back({t + 0.01, t + 0.1, 72, soft});
  }
  std::sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.onset < b.onset; });
  return notes;
}

std::vector<double> Every(const std::vector<double>& v, size_t first, size_t step) {
  std::vector<double> out;
  for (size_t i = first; i < v.size(); i += step) out.push_back(v[i]);
  return out;
}

std::vector<double> Halfway(const std::vector<double>& beats) {
  std::vector<double> out;
  for (size_t i = 0; i + 1 < beats.size(); ++i) out.push_back((beats[i] + beats[i + 1]) / 2);
  return out;
}

std::vector<double> Filled(const std::vector<double>& beats) {
  std::vector<double> out;
  for (size_t i = 0; i < beats.size(); ++i) {
    out.push_back(beats[i]);
    if (i + 1 < beats.size()) out.push_back((beats[i] + beats[i + 1]) / 2);
  }
  return out;
}

TEST(BeatsAtNoteLevel, ThinsFillsOrKeepsTheTrackedBeats) {
  const std::vector<double> fast = Steady(200, 16);  // eighths of a 100 bpm beat
  const std::vector<double> slow = Steady(60, 12);   // bars of two 120 bpm beats
  const std::vector<double> fair = Steady(120, 12);
  const std::vector<double> eighties = Steady(80, 12);
  struct Case {
    const char* name;
    std::vector<double> beats;
    std::vector<Note> notes;
    bool narrow;  // minBpm 70, maxBpm 200 instead of the defaults
    std::vector<double> expected;
  };
  const Case cases[] = {
      // Chords on the odd tracked beats, a soft melody note on the even.
      {"subdivisions: the stressed phase kept", fast, Notes(Every(fast, 1, 2), 100, Every(fast, 0, 2), 40),
       false, Every(fast, 1, 2)},
      {"subdivisions, the other phase stressed", fast, Notes(Every(fast, 0, 2), 100, Every(fast, 1, 2), 40),
       false, Every(fast, 0, 2)},
      // As loud halfway as on the beats.
      {"beats of a pair: filled in halfway", slow, Notes(slow, 90, Halfway(slow), 90), false, Filled(slow)},
      {"notes on every beat alike", fair, Notes(fair, 90, {}, 0), false, fair},
      // A melody between the beats well below them is the beats' own
      // subdivision.
      {"soft notes halfway", fair, Notes(fair, 100, Halfway(fair), 40), false, fair},
      // Halving 80 bpm would go below 50 bpm, or below minBpm at 120.
      {"halving stops at 50 bpm", eighties,
       Notes(Every(eighties, 0, 2), 100, Every(eighties, 1, 2), 30), false, eighties},
      {"halving stops at minBpm", fair, Notes(Every(fair, 0, 2), 100, Every(fair, 1, 2), 30), true, fair},
      // Doubling 120 bpm would pass maxBpm 200.
      {"doubling stops at maxBpm", fair, Notes(fair, 90, Halfway(fair), 90), true, fair},
      {"fewer than eight beats", Steady(200, 7), Notes(Every(Steady(200, 7), 1, 2), 100, {}, 0), false,
       Steady(200, 7)},
      {"no notes", fast, {}, false, fast},
  };
  for (const Case& c : cases) {
    TranscriptionOptions options;
    if (c.narrow) {
      options.minBpm = 70;
      options.maxBpm = 200;
    }
    const std::vector<double> got = BeatsAtNoteLevel(c.beats, c.notes, options);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-9) << c.name << " beat " << i;
  }
}

TEST(NoteOnsetsAt, SumsAndLoudestWithinReachOnly) {
  const std::vector<Note> notes = {
      {0.96, 1.2, 60, 50}, {0.99, 1.2, 64, 80}, {1.04, 1.2, 67, 30},  // within 50 ms of 1.0
      {1.06, 1.2, 72, 127},                                           // 60 ms late: out of reach
      {2.0, 2.5, 48, 10},
  };
  const NoteOnsets on = NoteOnsetsAt({0.5, 1.0, 2.0}, notes, OnsetReach(0.5));
  EXPECT_EQ(on.sum, (std::vector<double>{0, 160, 10}));
  EXPECT_EQ(on.loudest, (std::vector<double>{0, 80, 10}));
  // A sixth of a beat where that is nearer than 50 ms.
  EXPECT_DOUBLE_EQ(OnsetReach(0.5), 0.05);
  EXPECT_DOUBLE_EQ(OnsetReach(0.24), 0.04);
}

}  // namespace
}  // namespace korimbal::transcription
