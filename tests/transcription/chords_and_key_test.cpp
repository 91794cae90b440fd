// The transcription's chord vocabulary, chord choice and key finding.
#include "chords_and_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace korimbal::transcription {
namespace {

TEST(ChordVocabulary, HoldsTriadsAndSeventhsWithTheirLabels) {
  const std::vector<ChordTemplate>& v = ChordVocabulary();
  ASSERT_EQ(v.size(), 60u);
  EXPECT_EQ(v[0].Label(), "C:maj");
  EXPECT_EQ(v[21].Label(), "A:min");
  EXPECT_EQ(v[31].Label(), "G:7");
  EXPECT_EQ(v[36 + 5].Label(), "F:maj7");
  EXPECT_EQ(v[48 + 2].Label(), "D:min7");
  // G7: G B D F weigh 3 each, the other classes -1.
  EXPECT_EQ(v[31].weights, (PitchClassWeights{-1, -1, 3, -1, -1, 3, -1, 3, -1, -1, -1, 3}));
}

// Profiles by pitch class from C; the scorer sees them from firstClass on,
// as AnlChord1 gives them for a spectrum whose semitone 0 is that class.
struct ChordCase {
  std::array<std::int32_t, 12> byClass;
  int firstClass;
  const char* label;
};

TEST(ChordScorer, PicksTheChordThatSounds) {
  const ChordCase cases[] = {
      {{900, 0, 0, 0, 800, 0, 0, 850, 0, 0, 0, 0}, 0, "C:maj"},
      {{800, 0, 0, 0, 850, 0, 0, 0, 0, 900, 0, 0}, 0, "A:min"},
      {{0, 0, 800, 0, 0, 700, 0, 900, 0, 0, 0, 850}, 0, "G:7"},
      {{0, 0, 800, 0, 0, 0, 0, 900, 0, 0, 0, 850}, 4, "G:maj"},   // from E upward
      {{0, 0, 800, 0, 0, 700, 0, 0, 0, 900, 0, 0}, 9, "D:min"},   // from A upward
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, "N"},
  };
  for (const ChordCase& c : cases) {
    std::array<std::int32_t, 12> profile{};
    for (int i = 0; i < 12; ++i) profile[static_cast<size_t>(i)] = c.byClass[static_cast<size_t>((c.firstClass + i) % 12)];
    const ChordScorer scorer(c.firstClass, Key{0, false}, 10);
    EXPECT_EQ(scorer.BestLabel(profile), c.label) << c.label << " from class " << c.firstClass;
  }
}

// The best score of the vocabulary for a profile of pitch classes from C,
// without a key's bonus, by AnlChord2 as ChordScorer reads it.
std::int32_t BestScore(const std::array<std::int32_t, 12>& profile) {
  if (*std::max_element(profile.begin(), profile.end()) <= 0) return 0;
  std::vector<double> templates;
  for (const ChordTemplate& t : ChordVocabulary()) templates.insert(templates.end(), t.weights.begin(), t.weights.end());
  ChordParams params{};
  std::vector<std::int32_t> scores(ChordVocabulary().size());
  AnlChord2(&params, profile.data(), templates.data(), scores.data(), static_cast<std::int32_t>(scores.size()));
  return *std::max_element(scores.begin(), scores.end());
}

TEST(ChordScorer, ABarOfOneChordScoresMoreThanOneOfTwoHalves) {
  // The same mass: C major alone, or half C major and half G major.
  const std::array<std::int32_t, 12> oneChord{900, 0, 0, 0, 900, 0, 0, 900, 0, 0, 0, 0};
  const std::array<std::int32_t, 12> twoChords{450, 0, 450, 0, 450, 0, 0, 900, 0, 0, 0, 450};
  EXPECT_EQ(BestScore(oneChord), 4 * 2700);
  EXPECT_LT(BestScore(twoChords), BestScore(oneChord));
  EXPECT_EQ(BestScore({}), 0);
}

TEST(EstimateKey, FindsMajorAndMinorKeysOfAScale) {
  // C major scale with the tonic triad stressed; A natural minor likewise.
  const std::array<double, 12> cMajor{10, 0, 4, 0, 7, 4, 0, 8, 0, 4, 0, 3};
  const std::array<double, 12> aMinor{7, 0, 3, 0, 8, 4, 0, 3, 0, 10, 0, 3};
  const std::array<double, 12> gMajor{4, 0, 7, 0, 4, 0, 3, 8, 0, 4, 0, 7};
  EXPECT_EQ(EstimateKey(cMajor).Label(), "C:maj");
  EXPECT_EQ(EstimateKey(aMinor).Label(), "A:min");
  EXPECT_EQ(EstimateKey(aMinor).MajorTonic(), 0);
  EXPECT_EQ(EstimateKey(gMajor).Label(), "G:maj");
  EXPECT_EQ(EstimateKey({}).Label(), "C:maj");
}

}  // namespace
}  // namespace korimbal::transcription
