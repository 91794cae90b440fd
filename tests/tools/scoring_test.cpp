#include "scoring.h"

#include <gtest/gtest.h>

namespace korimbal::cli {
namespace {

TEST(ScoreOnsets, IdenticalNotesScoreOne) {
  const std::vector<NoteOnset> notes = {{0.0, 60}, {0.5, 64}, {1.0, 67}};
  const OnsetScore s = ScoreOnsets(notes, notes, 0.05, true);
  EXPECT_EQ(s.matched, 3);
  EXPECT_DOUBLE_EQ(s.f1, 1.0);
}

TEST(ScoreOnsets, OnsetsMatchOnlyWithinTheTolerance) {
  const std::vector<NoteOnset> reference = {{1.0, 60}, {2.0, 62}};
  const std::vector<NoteOnset> estimated = {{1.049, 60}, {2.051, 62}};
  const OnsetScore s = ScoreOnsets(reference, estimated, 0.05, true);
  EXPECT_EQ(s.matched, 1);
  EXPECT_DOUBLE_EQ(s.precision, 0.5);
  EXPECT_DOUBLE_EQ(s.recall, 0.5);
  EXPECT_DOUBLE_EQ(s.f1, 0.5);
}

TEST(ScoreOnsets, PitchCountsForNotesButNotForOnsets) {
  const std::vector<NoteOnset> reference = {{1.0, 60}, {2.0, 62}};
  const std::vector<NoteOnset> estimated = {{1.0, 61}, {2.0, 62}, {3.0, 64}};
  const OnsetScore note = ScoreOnsets(reference, estimated, 0.05, true);
  const OnsetScore onset = ScoreOnsets(reference, estimated, 0.05, false);
  EXPECT_EQ(note.matched, 1);
  EXPECT_EQ(onset.matched, 2);
  EXPECT_DOUBLE_EQ(onset.precision, 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(onset.recall, 1.0);
}

TEST(ScoreOnsets, PairsOneToOneAndFindsTheLargestMatching) {
  // Taking the first candidate greedily would pair reference 0 with the
  // estimate at 0.04 and leave reference 1 without its only candidate.
  const std::vector<NoteOnset> reference = {{0.0, 60}, {0.09, 60}};
  const std::vector<NoteOnset> estimated = {{0.04, 60}, {-0.03, 60}};
  EXPECT_EQ(ScoreOnsets(reference, estimated, 0.05, true).matched, 2);
  // Two estimates near one reference note count once.
  const std::vector<NoteOnset> single = {{0.0, 60}};
  const OnsetScore s = ScoreOnsets(single, estimated, 0.05, true);
  EXPECT_EQ(s.matched, 1);
  EXPECT_DOUBLE_EQ(s.precision, 0.5);
}

TEST(ScoreOnsets, EmptySidesScoreZeroUnlessBothAreEmpty) {
  const std::vector<NoteOnset> none;
  const std::vector<NoteOnset> some = {{0.0, 60}};
  EXPECT_DOUBLE_EQ(ScoreOnsets(none, none, 0.05, true).f1, 1.0);
  EXPECT_DOUBLE_EQ(ScoreOnsets(some, none, 0.05, true).f1, 0.0);
  EXPECT_DOUBLE_EQ(ScoreOnsets(none, some, 0.05, true).f1, 0.0);
}

}  // namespace
}  // namespace korimbal::cli
