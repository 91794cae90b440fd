// Beats that follow the tempo: a step from 100 to 130 bpm is followed within
// two bars, and beats sit on their onsets.
#include "beat_tracking.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korimbal::transcription {
namespace {

TEST(TrackBeats, FollowsATempoStepWithinTwoBars) {
  // Pulses at 100 bpm for 16 s, then 130 bpm for 16 s, the first at 0.5 s.
  TempoEstimate tempo;
  tempo.tempo = 100;
  std::vector<double> truth;
  for (double t = 0.5; t < 32; t += t < 16 ? 0.6 : 60.0 / 130) truth.push_back(t);
  tempo.envelopes.all.assign(32 * kEnvelopeRate, 0.0);
  for (double t : truth) tempo.envelopes.all[static_cast<size_t>(std::lround(t * kEnvelopeRate))] = 1;
  tempo.envelopes.raw = tempo.envelopes.all;
  const std::vector<double> beats = TrackBeats(tempo, TranscriptionOptions{});
  // Every true beat from two bars after the change on has a beat within
  // 20 ms, and no beat lies between them.
  const double change = 16.1;
  size_t matched = 0, after = 0;
  for (double t : truth) {
    const bool late = t > change + 8 * 60.0 / 130 || t < change;
    if (!late) continue;
    ++after;
    for (double b : beats) matched += std::abs(b - t) < 0.02;
  }
  EXPECT_EQ(matched, after);
  size_t counted = 0;
  for (double b : beats) counted += b > change + 8 * 60.0 / 130;
  EXPECT_EQ(counted, static_cast<size_t>(std::count_if(truth.begin(), truth.end(), [&](double t) {
              return t > change + 8 * 60.0 / 130;
            })));
  // Before the change too.
  for (double t : truth) {
    if (t > 2 && t < 15) {
      EXPECT_TRUE(std::any_of(beats.begin(), beats.end(), [&](double b) { return std::abs(b - t) < 0.02; })) << t;
    }
  }
}

TEST(TrackBeats, NoBeatsOutsideTheMusic) {
  // Four seconds of silence, ten of pulses at 120 bpm, four of silence.
  TempoEstimate tempo;
  tempo.tempo = 120;
  tempo.envelopes.all.assign(18 * kEnvelopeRate, 0.0);
  for (int k = 0; k < 20; ++k) tempo.envelopes.all[static_cast<size_t>(400 + 50 * k)] = 1;
  tempo.envelopes.raw = tempo.envelopes.all;
  const std::vector<double> beats = TrackBeats(tempo, TranscriptionOptions{});
  ASSERT_FALSE(beats.empty());
  EXPECT_GT(beats.front(), 3.7);
  EXPECT_LT(beats.back(), 13.8);
  EXPECT_EQ(beats.size(), 20u);
}

}  // namespace
}  // namespace korimbal::transcription
