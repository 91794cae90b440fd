// The analysis and the onsets-and-tempo stages on small recordings.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis_stage.h"
#include "korimbal/transcription/errors.h"
#include "tempo_stage.h"

namespace korimbal::transcription {
namespace {

Recording Mono(std::int32_t rate, std::vector<std::int16_t> samples) {
  Recording r;
  r.sampleRate = rate;
  r.channels = 1;
  r.mono = std::move(samples);
  return r;
}

TEST(LevelledMono, ScalesThePeakTo29000WhateverTheLevel) {
  EXPECT_EQ(LevelledMono(Mono(8000, {100, -200, 50})), (std::vector<std::int16_t>{14500, -29000, 7250}));
  EXPECT_EQ(LevelledMono(Mono(8000, {-32768, 1})), (std::vector<std::int16_t>{-29000, 0}));
  EXPECT_TRUE(LevelledMono(Mono(8000, {0, 0, 0})).empty());
}

TEST(AnalyseRecording, RefusesWhatCannotBeAnalysed) {
  const TranscriptionOptions options;
  struct Refusal {
    Recording recording;
    const char* message;
  };
  const Refusal cases[] = {
      {Mono(8000, {}), "holds no samples"},
      {Mono(8000, std::vector<std::int16_t>(8000, 0)), "silent"},
      {Mono(8000, std::vector<std::int16_t>(150, 5)), "too short"},  // one frame
  };
  for (const Refusal& c : cases) {
    try {
      AnalyseRecording(c.recording, options, {});
      ADD_FAILURE() << c.message;
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(EstimateTempo, FindsTheTempoOfAClickTrackWithTheFineScan) {
  // Clicks of 440 Hz every 0.6 s (100 bpm) for 12 s at 22050 Hz.
  const std::int32_t rate = 22050;
  std::vector<std::int16_t> pcm(static_cast<size_t>(12 * rate));
  for (size_t i = 0; i < pcm.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double sinceClick = std::fmod(t, 0.6);
    pcm[i] = static_cast<std::int16_t>(20000 * std::exp(-sinceClick * 30) * std::sin(2 * M_PI * 440 * t));
  }
  TranscriptionOptions options;
  options.threads = 2;
  const Spectrum spectrum = AnalyseRecording(Mono(rate, pcm), options, {});
  EXPECT_EQ(spectrum.plane.size(), static_cast<size_t>(1200 * 252));
  const TempoEstimate tempo = EstimateTempo(spectrum, options);
  EXPECT_NEAR(tempo.tempo, 100, 1);
  EXPECT_EQ(tempo.envelopes.all.size(), 1200u);
  // The curve: 40 .. 250 bpm, a value a bpm, the best at the tempo.
  ASSERT_EQ(tempo.curve.size(), 211u);
  EXPECT_EQ(tempo.curveStartBpm, 40);
  EXPECT_DOUBLE_EQ(tempo.curve[100 - 40], 1.0);
}

}  // namespace
}  // namespace korimbal::transcription

namespace korimbal::transcription {
namespace {

// The onset curve in pieces equals one wfd2dvol_awd call for every thread
// count, from one frame to many pieces, for windows short and long.
TEST(OnsetCurveInPieces, EqualsOneWholeCall) {
  Spectrum spectrum;
  spectrum.params.semitoneCount = 4;
  spectrum.params.binsPerSemitone = 3;
  for (std::int32_t frames : {1, 7, 3000, 20011}) {
    spectrum.params.frameCount = frames;
    spectrum.plane.assign(static_cast<size_t>(frames) * 12, 0);
    std::uint32_t state = static_cast<std::uint32_t>(frames);
    for (std::uint16_t& v : spectrum.plane) {
      state = state * 1664525u + 1013904223u;
      v = static_cast<std::uint16_t>((state >> 16) % 5 == 0 ? state >> 20 : 0);
    }
    for (std::int32_t window : {0, 3, 40, 401}) {
      std::vector<std::int32_t> flux(static_cast<size_t>(frames));
      std::vector<std::int32_t> whole(static_cast<size_t>(frames));
      ASSERT_EQ(wfd2dvol_awd(spectrum.plane.data(), flux.data(), whole.data(), frames, 12, window), 0);
      for (int threads : {1, 2, 7, 16}) {
        std::vector<std::int32_t> pieces(static_cast<size_t>(frames), -7);
        OnsetCurveInPieces(spectrum, window, threads, pieces);
        EXPECT_TRUE(pieces == whole) << frames << " frames, window " << window << ", " << threads
                                     << " threads";
      }
    }
  }
}

}  // namespace
}  // namespace korimbal::transcription
