// The metre and first downbeat from accent patterns: each metre's bars of
// beats, the bar's first beat with a bass onset and a change of harmony,
// and the secondary stresses of compound bars (4/4's third beat, 6/8's
// fourth, 5/4's fourth) weaker than the first; with the notes, their
// chord changes and bass onsets part 2 from 4 and 3 from 6.
#include "fed_stages.h"
#include "metre.h"

#include <gtest/gtest.h>

namespace korimbal::transcription {
namespace {

struct MetreCase {
  const char* name;
  std::vector<double> onset;  // one bar's pattern
  std::vector<double> bass;
  std::vector<double> harmony;
  int pickup;                 // beats before the first downbeat
};

BeatFeatures Repeat(const MetreCase& c, int bars) {
  BeatFeatures f;
  const size_t m = c.onset.size();
  for (size_t k = 0; k < static_cast<size_t>(bars) * m; ++k) {
    const size_t i = (k + m - static_cast<size_t>(c.pickup)) % m;
    // A little variation from bar to bar, as in music.
    f.onset.push_back(c.onset[i] * (1 + 0.1 * static_cast<double>((k / m) % 3)));
    f.bass.push_back(c.bass[i]);
    f.harmony.push_back(c.harmony[i]);
  }
  return f;
}

TEST(EstimateMetre, FindsBeatsPerBarAndTheFirstDownbeat) {
  const MetreCase cases[] = {
      {"2/4", {1, 0.6}, {1, 0.2}, {0.5, 0.1}, 1},
      {"3/4", {1, 0.6, 0.6}, {1, 0, 0}, {0.5, 0.1, 0.1}, 2},
      {"4/4", {1, 0.6, 0.8, 0.6}, {1, 0.1, 0.8, 0.1}, {0.5, 0.2, 0, 0.2}, 0},
      {"5/4", {1, 0.6, 0.6, 0.8, 0.6}, {1, 0, 0, 0.4, 0}, {0.5, 0.1, 0.1, 0.1, 0.1}, 3},
      {"6/8", {1, 0.5, 0.5, 0.8, 0.5, 0.5}, {1, 0, 0, 0.6, 0, 0}, {0.5, 0.1, 0.1, 0, 0.1, 0.1}, 1},
  };
  for (const MetreCase& c : cases) {
    const Metre m = EstimateMetre(Repeat(c, 12));
    EXPECT_EQ(m.beatsPerBar, static_cast<int>(c.onset.size())) << c.name;
    EXPECT_EQ(m.firstDownbeat, c.pickup) << c.name;
  }
}

TEST(FeaturesAtBeats, OnsetsWithin40MsAndTheHarmonyWhereTheChordTurns) {
  std::vector<double> envelope(300, 0.0), bass(300, 0.0);
  envelope[48] = 2;   // 20 ms before the beat at 0.5 s
  envelope[106] = 3;  // 60 ms after the beat at 1.0 s: too far
  bass[150] = 1;
  // A plane of 12 semitones from C4, one bin each, 100 frames a second:
  // C E G for 1.5 s, then B D G.
  Spectrum spectrum;
  spectrum.params.frameCount = 300;
  spectrum.params.semitoneCount = 12;
  spectrum.params.binsPerSemitone = 1;
  spectrum.params.lowestNote = 60;
  spectrum.params.framesPerSecond = 100;
  spectrum.plane.assign(300 * 12, 0);
  for (int f = 0; f < 300; ++f) {
    for (int pitchClass : f < 150 ? std::vector<int>{0, 4, 7} : std::vector<int>{11, 2, 7}) {
      spectrum.plane[static_cast<size_t>(f * 12 + pitchClass)] = 1000;
    }
  }
  const BeatFeatures f = FeaturesAtBeats({0.5, 1.0, 1.5, 2.0, 2.5}, envelope, bass, HarmonyOf(spectrum));
  EXPECT_EQ(f.onset, (std::vector<double>{2, 0, 0, 0, 0}));
  EXPECT_EQ(f.bass, (std::vector<double>{0, 0, 1, 0, 0}));
  // Two beats before and after: C E G against B D G shares G: 1 - 1/3.
  ASSERT_EQ(f.harmony.size(), 5u);
  EXPECT_NEAR(f.harmony[2], 1 - 1.0 / 3, 1e-12);
  EXPECT_LT(f.harmony[1], f.harmony[2]);
  EXPECT_LT(f.harmony[3], f.harmony[2]);
  EXPECT_EQ(f.harmony[0], 0);
}

// With the notes: a bar's pattern of accents, chord changes and new low
// notes, repeated over 16 bars after `pickup` beats.
struct NestedCase {
  const char* name;
  std::vector<double> onset;
  std::vector<double> bass;
  std::vector<double> chord;
  std::vector<double> lowNote;
  double beatSeconds;
  int pickup;
  int beatsPerBar;
};

TEST(EstimateMetre, WithTheNotesTheChordsPartNestedMetres) {
  const NestedCase cases[] = {
      // Accents that repeat every two beats: the chords tell the bar.
      {"2/4, a chord a bar", {1, 0.6}, {1, 0.3}, {1, 0}, {1, 0.5}, 0.5, 1, 2},
      {"4/4, a chord every other bar of two", {1, 0.6, 1, 0.6}, {1, 0.3, 1, 0.3}, {1, 0, 0, 0}, {1, 0, 0.8, 0},
       0.5, 3, 4},
      // The chord, not the accent, picks the downbeat of the pair.
      {"4/4, third beat accented more than the first", {0.9, 0.6, 1, 0.6}, {0.9, 0.3, 1, 0.3}, {1, 0, 0, 0},
       {1, 0, 1, 0}, 0.5, 1, 4},
      {"3/4, a chord a bar", {1, 0.6, 0.6}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, 0.5, 2, 3},
      {"6/8, a chord every other bar of three", {1, 0.5, 0.5, 0.9, 0.5, 0.5}, {1, 0, 0, 0.9, 0, 0},
       {1, 0, 0, 0, 0, 0}, {1, 0, 0, 0.8, 0, 0}, 0.35, 4, 6},
  };
  for (const NestedCase& c : cases) {
    BeatFeatures f;
    const size_t m = c.onset.size();
    for (size_t k = 0; k < 16 * m; ++k) {
      const size_t i = (k + m - static_cast<size_t>(c.pickup) % m) % m;
      f.onset.push_back(c.onset[i] * (1 + 0.1 * static_cast<double>((k / m) % 3)));
      f.bass.push_back(c.bass[i]);
      f.harmony.push_back(0);
      f.chord.push_back(c.chord[i]);
      f.lowNote.push_back(c.lowNote[i]);
    }
    f.beatSeconds = c.beatSeconds;
    const Metre metre = EstimateMetre(f);
    EXPECT_EQ(metre.beatsPerBar, c.beatsPerBar) << c.name;
    EXPECT_EQ(metre.firstDownbeat, c.pickup % c.beatsPerBar) << c.name;
  }
}

TEST(ChordChangesAtBeats, WhereTheTriadOfTheNotesTurns) {
  // Beats every 0.5 s from 0.5 s. C E G from before the first beat to 2.5 s
  // (beat 4), A C E from there; the bass C held through both. Over the last
  // two beats a quick run of C# F G# weighs only as long as it sounds.
  const std::vector<double> beats = {0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0};
  std::vector<Note> notes = {
      {0.2, 4.5, 48, 80}, {0.2, 2.5, 64, 80}, {0.2, 2.5, 67, 80}, {2.5, 4.5, 69, 80}, {2.5, 4.5, 72, 80},
  };
  for (double t : {3.6, 4.1}) {
    for (int pitch : {61, 65, 68, 73, 77, 80}) notes.push_back({t, t + 0.03, pitch, 80});
  }
  const std::vector<double> changes = ChordChangesAtBeats(beats, notes);
  ASSERT_EQ(changes.size(), beats.size());
  EXPECT_EQ(changes[4], 1);
  // Beat 5's two beats before straddle both chords; the others do not.
  for (size_t k : {0, 1, 2, 3, 6, 7}) EXPECT_EQ(changes[k], 0) << "beat " << k;
  EXPECT_EQ(ChordChangesAtBeats(beats, {}), std::vector<double>(8, 0.0));
}

TEST(LowNoteOnsets, ANewLowestNoteUnlessALowerOneStillSounds) {
  const std::vector<double> beats = {0.5, 1.0, 1.5, 2.0, 2.5, 3.0};
  const std::vector<Note> notes = {
      {0.51, 0.9, 40, 127},   // beat 0: the bass
      {0.98, 1.4, 40, 64},    // beat 1: the bass again, 20 ms early; the melody above it
      {1.0, 1.3, 67, 100},
      {1.49, 2.4, 36, 90},    // beat 2: a lower bass held to 2.4 s
      {2.0, 2.2, 60, 100},    // beat 3: above the held bass
      {2.56, 2.8, 45, 100},   // beat 4: 60 ms late, out of reach
      {3.0, 3.2, 52, 70},     // beat 5: the lowest, nothing held below
  };
  const std::vector<double> low = LowNoteOnsets(beats, notes);
  EXPECT_EQ(low, (std::vector<double>{1, 64 / 127.0, 90 / 127.0, 0, 0, 70 / 127.0}));
}

}  // namespace
}  // namespace korimbal::transcription
