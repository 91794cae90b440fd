// The tempo at the level a listener taps: an onset envelope of a slow piece
// with every beat subdivided stays at its beat, not at the subdivision; the
// user's hint and range choose among the levels.
#include "tempo_stage.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korimbal::transcription {
namespace {

// An envelope of `seconds` at kEnvelopeRate with a pulse on every beat of
// `bpm` (1.0, the first of each bar of four 1.5) and one half as strong
// between the beats.
OnsetEnvelopes Pulses(double bpm, double seconds, double between) {
  OnsetEnvelopes e;
  e.all.assign(static_cast<size_t>(seconds * kEnvelopeRate), 0.0);
  const double beat = 60.0 * kEnvelopeRate / bpm;
  for (int k = 0; k * beat / 2 < static_cast<double>(e.all.size()); ++k) {
    const auto at = static_cast<size_t>(std::lround(k * beat / 2));
    if (at >= e.all.size()) break;
    e.all[at] = k % 2 == 1 ? between : (k % 8 == 0 ? 1.5 : 1.0);
  }
  e.bass = e.all;
  e.raw = e.all;
  return e;
}

TEST(ChooseTempo, KeepsTheBeatOfASlowPieceWithEighths) {
  struct Case {
    double bpm;
    double between;
  };
  // The library's scan takes the eighths of such pieces (twice the tempo).
  for (const Case c : {Case{72, 0.3}, Case{96, 0.5}, Case{112, 0.5}, Case{150, 0.3}}) {
    const TempoEstimate t = ChooseTempo(Pulses(c.bpm, 30, c.between), TranscriptionOptions{});
    EXPECT_NEAR(t.tempo, c.bpm, c.bpm * 0.01) << c.bpm;
    ASSERT_FALSE(t.candidates.empty());
    EXPECT_DOUBLE_EQ(t.candidates[0].strength, 1.0);
    for (size_t i = 1; i < t.candidates.size(); ++i) {
      EXPECT_LE(t.candidates[i].strength, t.candidates[i - 1].strength);
    }
    EXPECT_GT(t.confidence, 0.3) << c.bpm;
  }
}

TEST(ChooseTempo, TheHintAndTheRangeChooseTheLevel) {
  TranscriptionOptions options;
  options.bpmHint = 190;
  EXPECT_NEAR(ChooseTempo(Pulses(96, 30, 0.5), options).tempo, 192, 2);
  options = TranscriptionOptions{};
  options.minBpm = 150;
  EXPECT_NEAR(ChooseTempo(Pulses(96, 30, 0.5), options).tempo, 192, 2);
  options = TranscriptionOptions{};
  options.maxBpm = 60;
  EXPECT_NEAR(ChooseTempo(Pulses(96, 30, 0.5), options).tempo, 48, 1);
}

TEST(ChooseTempo, NoPulseNoConfidence) {
  OnsetEnvelopes noise;
  std::uint32_t state = 7;
  for (int i = 0; i < 3000; ++i) {
    state = state * 1664525u + 1013904223u;
    noise.all.push_back(static_cast<double>(state >> 8) / (1 << 24));
  }
  // The engine reports no tempo below 0.02; music of the corpus has 0.04 and more.
  EXPECT_LT(ChooseTempo(noise, TranscriptionOptions{}).confidence, 0.02);
  EXPECT_EQ(ChooseTempo(OnsetEnvelopes{}, TranscriptionOptions{}).confidence, 0);
}

}  // namespace
}  // namespace korimbal::transcription
