/*
 * Checks how estimated notes are paired with reference notes and how the pairs become precision,
 * recall and F1. Small cases fix the tolerance, the role of pitch and the empty sides by hand;
 * random crowded ones compare the matched count with LargestMatching, a separate and simpler
 * solution. The last two arguments of ScoreOnsets are the tolerance in seconds and whether pitches
 * must agree.
 */
#include "scoring.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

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
  // 49 ms off is within the 50 ms tolerance, 51 ms is not: one pair out of two notes on either
  // side, so all three ratios are 1/2.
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
  // Precision divides by the 3 estimates, recall by the 2 reference notes.
  EXPECT_DOUBLE_EQ(onset.precision, 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(onset.recall, 1.0);
}

TEST(ScoreOnsets, PairsOneToOneAndFindsTheLargestMatching) {
  // Taking the first candidate greedily would pair reference 0 with the
  // estimate at 0.04 and leave reference 1 without its only candidate.
  const std::vector<NoteOnset> reference = {{0.0, 60}, {0.09, 60}};
  // The estimates are deliberately not in time order. Reference 1 at 0.09 reaches 0.04 but not
  // -0.03, so reference 0 must take -0.03.
  const std::vector<NoteOnset> estimated = {{0.04, 60}, {-0.03, 60}};
  EXPECT_EQ(ScoreOnsets(reference, estimated, 0.05, true).matched, 2);
  // Two estimates near one reference note count once.
  const std::vector<NoteOnset> single = {{0.0, 60}};
  const OnsetScore s = ScoreOnsets(single, estimated, 0.05, true);
  EXPECT_EQ(s.matched, 1);
  EXPECT_DOUBLE_EQ(s.precision, 0.5);
}

// The size of a largest matching by augmenting paths over every allowed
// pair: slow, but plainly right.
int LargestMatching(const std::vector<NoteOnset>& reference,
                    const std::vector<NoteOnset>& estimated, double tolerance, bool matchPitch) {
  // The reference note that holds each estimate, or -1 while it is free.
  std::vector<int> partner(estimated.size(), -1);
  std::vector<char> seen;
  // Tries to find an estimate for reference i. One that is taken can still be had if its holder
  // finds another, which the recursive call tries. On failure partner is left as it was.
  const std::function<bool(size_t)> augment = [&](size_t i) {
    for (size_t j = 0; j < estimated.size(); ++j) {
      // On a 10 ms grid many pairs lie right at the tolerance, where another form of this
      // comparison could round differently.
      const bool allowed = estimated[j].seconds >= reference[i].seconds - tolerance &&
                           estimated[j].seconds <= reference[i].seconds + tolerance &&
                           (!matchPitch || estimated[j].pitch == reference[i].pitch);
      if (!allowed || seen[j]) continue;
      // Marked before recursing, so that one search cannot run in circles through the same
      // estimates.
      seen[j] = 1;
      if (partner[j] < 0 || augment(static_cast<size_t>(partner[j]))) {
        partner[j] = static_cast<int>(i);
        return true;
      }
    }
    return false;
  };
  int matched = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    // Marks hold for one search; kept longer, they would hide estimates that a later reference
    // could still win.
    seen.assign(estimated.size(), 0);
    // A success adds exactly one pair, as references already matched are moved but never dropped.
    if (augment(i)) ++matched;
  }
  return matched;
}

TEST(ScoreOnsets, FindsTheLargestMatchingOfCrowdedRandomNotes) {
  // Onsets on a 10 ms grid within half a second, a few pitches, so windows
  // overlap heavily and many notes share an onset.
  std::mt19937 random(7);
  for (int trial = 0; trial < 300; ++trial) {
    // Sizes run from 0 to 11, so empty sides occur too.
    std::vector<NoteOnset> reference(random() % 12), estimated(random() % 12);
    for (auto* notes : {&reference, &estimated}) {
      for (NoteOnset& n : *notes) {
        n = {static_cast<double>(random() % 50) * 0.01, 60 + static_cast<int>(random() % 3)};
      }
    }
    for (const bool matchPitch : {true, false}) {
      EXPECT_EQ(ScoreOnsets(reference, estimated, 0.05, matchPitch).matched,
                LargestMatching(reference, estimated, 0.05, matchPitch))
          << "trial " << trial << (matchPitch ? " with" : " without") << " pitch";
    }
  }
}

TEST(ScoreOnsets, ThousandsOfNotesAtOneOnsetAndPitchPairOneToOne) {
  // Every pair is allowed, and each note is matched once at most.
  const std::vector<NoteOnset> reference(8000, {1.0, 60});
  const std::vector<NoteOnset> estimated(7999, {1.0, 60});
  const OnsetScore s = ScoreOnsets(reference, estimated, 0.05, true);
  EXPECT_EQ(s.matched, 7999);
  EXPECT_DOUBLE_EQ(s.precision, 1.0);
}

TEST(ScoreOnsets, EmptySidesScoreZeroUnlessBothAreEmpty) {
  const std::vector<NoteOnset> none;
  const std::vector<NoteOnset> some = {{0.0, 60}};
  // With nothing to find and nothing found the score is perfect; the ratios 0/0 must not come out
  // as NaN.
  EXPECT_DOUBLE_EQ(ScoreOnsets(none, none, 0.05, true).f1, 1.0);
  EXPECT_DOUBLE_EQ(ScoreOnsets(some, none, 0.05, true).f1, 0.0);
  EXPECT_DOUBLE_EQ(ScoreOnsets(none, some, 0.05, true).f1, 0.0);
}

}  // namespace
}  // namespace korimbal::cli
