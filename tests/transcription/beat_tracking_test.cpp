// Beats that follow the tempo: a step from 100 to 130 bpm is followed within
// two bars, and beats sit on their onsets; the grid takes the notes' level
// and reports its tempo.
#include "fed_stages.h"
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

TEST(TrackBeatGrid, TheNotesLevelAndItsTempo) {
  // Beats tracked at 200 bpm from 0.5 s; the notes put chords on every
  // other one (C E G, then F A C, by turns) and a soft note between.
  std::vector<double> tracked;
  for (int k = 0; k < 24; ++k) tracked.push_back(0.5 + 0.3 * k);
  std::vector<Note> notes;
  for (size_t k = 0; k < tracked.size(); ++k) {
    const double t = tracked[k];
    if (k % 2 == 1) {
      for (int pitch : (k / 2) % 2 == 0 ? std::vector<int>{48, 64, 67} : std::vector<int>{53, 57, 60}) {
        notes.push_back({t, t + 0.5, pitch, 100});
      }
    } else {
      notes.push_back({t, t + 0.1, 76, 40});
    }
  }
  std::sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.onset < b.onset; });
  TempoEstimate tempo;
  tempo.tempo = 200;
  tempo.confidence = 0.8;
  tempo.envelopes.all.assign(8 * kEnvelopeRate, 0.0);
  for (double t : tracked) tempo.envelopes.all[static_cast<size_t>(std::lround(t * kEnvelopeRate))] = 1;
  tempo.envelopes.bass = tempo.envelopes.all;
  tempo.envelopes.raw = tempo.envelopes.all;
  Spectrum spectrum;
  spectrum.params.frameCount = 800;
  spectrum.params.semitoneCount = 12;
  spectrum.params.binsPerSemitone = 1;
  spectrum.params.lowestNote = 60;
  spectrum.params.framesPerSecond = 100;
  spectrum.plane.assign(800 * 12, 0);

  const BeatGrid withNotes = TrackBeatGrid(tempo, tracked, notes, HarmonyOf(spectrum), TranscriptionOptions{});
  ASSERT_EQ(withNotes.beats.size(), 12u);
  for (size_t i = 0; i < 12; ++i) EXPECT_DOUBLE_EQ(withNotes.beats[i], tracked[2 * i + 1]) << i;
  EXPECT_NEAR(withNotes.tempo, 100, 1e-6);
  EXPECT_DOUBLE_EQ(withNotes.confidence, 0.8);

  // Without notes (the spectral note stage) the tracked beats stand.
  const BeatGrid alone = TrackBeatGrid(tempo, tracked, {}, HarmonyOf(spectrum), TranscriptionOptions{});
  EXPECT_EQ(alone.beats, tracked);
  EXPECT_NEAR(alone.tempo, 200, 1e-6);
}

}  // namespace
}  // namespace korimbal::transcription
