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
  // Before the change and from two bars after it on, every true beat has a
  // tracked beat within 20 ms and every tracked beat a true one.
  const double change = 16.1;
  auto outside = [&](double t) { return t < change - 0.6 || t > change + 8 * 60.0 / 130; };
  auto near = [](const std::vector<double>& in, double t) {
    return std::any_of(in.begin(), in.end(), [&](double b) { return std::abs(b - t) < 0.02; });
  };
  for (double t : truth) {
    if (outside(t)) {
      EXPECT_TRUE(near(beats, t)) << "missed " << t;
    }
  }
  for (double b : beats) {
    if (outside(b)) {
      EXPECT_TRUE(near(truth, b)) << "extra " << b;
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

TEST(TrackBeats, FollowsSlowPiecesToTheirEnd) {
  // 60 bpm for 20 s: the bar's lag (4 s) outlasts the last windows, which
  // the envelope ends inside. Every pulse gets its beat, and nothing past
  // the envelope is read (the sanitizer builds check that).
  TempoEstimate tempo;
  tempo.tempo = 60;
  tempo.envelopes.all.assign(20 * kEnvelopeRate, 0.0);
  for (int k = 0; k < 20; ++k) tempo.envelopes.all[static_cast<size_t>(50 + 100 * k)] = 1;
  tempo.envelopes.raw = tempo.envelopes.all;
  const std::vector<double> beats = TrackBeats(tempo, TranscriptionOptions{});
  ASSERT_EQ(beats.size(), 20u);
  for (int k = 0; k < 20; ++k) EXPECT_NEAR(beats[static_cast<size_t>(k)], 0.5 + k, 0.02) << k;
}

}  // namespace
}  // namespace korimbal::transcription
