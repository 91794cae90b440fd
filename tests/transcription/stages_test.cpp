// The analysis and the onsets-and-tempo stages on small recordings.
#include <gtest/gtest.h>

#include <cmath>

#include "fed_stages.h"
#include "analysis_stage.h"
#include "korimbal/transcription/errors.h"
#include "tempo_stage.h"

namespace korimbal::transcription {
namespace {

// Runs the stages on recordings built in memory: levelling, the refusal of unusable input, the
// tempo of a synthetic click track, and the onset curve computed in pieces. Mono wraps samples as
// a one-channel recording for the first three; the click track passes through AnalyseRecording,
// and its spectrum then goes to EstimateTempo. The last test skips the analysis and fills a
// spectrum directly.
Recording Mono(std::int32_t rate, std::vector<std::int16_t> samples) {
  Recording r;
  r.sampleRate = rate;
  r.channels = 1;
  r.mono = std::move(samples);
  return r;
}

// The analysis of a quiet recording is one AnalyzeWaveData2 call on the
// recording scaled to a peak of 29000 (each sample v * 29000 / peak,
// truncated: 100 of a peak of 200 reads 14500), in streamed blocks on any
// number of threads.
TEST(AnalyseRecording, LevelsThePeakTo29000AndEqualsOneWholeCall) {
  std::vector<std::int16_t> quiet(8000 * 3);
  for (size_t i = 0; i < quiet.size(); ++i) {
    quiet[i] = static_cast<std::int16_t>(200 * std::sin(2 * M_PI * 330 * static_cast<double>(i) / 8000) *
                                         (i % 4000 < 2500 ? 1 : 0.25));
  }
  const Recording recording = Mono(8000, quiet);
  std::int32_t peak = 0;
  for (std::int16_t v : quiet) peak = std::max<std::int32_t>(peak, std::abs(v));
  std::vector<std::int16_t> levelled(quiet.size());
  for (size_t i = 0; i < quiet.size(); ++i) levelled[i] = static_cast<std::int16_t>(std::int64_t{quiet[i]} * 29000 / peak);
  TranscriptionOptions options;
  AnalysisParams p = TranscriptionParams(options, 8000, static_cast<std::int64_t>(quiet.size()));
  const std::int32_t bins = p.semitoneCount * p.binsPerSemitone;
  std::vector<std::uint16_t> whole(static_cast<size_t>(5 * bins * p.frameCount), 0);
  ASSERT_EQ(AnalyzeWaveData2(levelled.data(), whole.data(), nullptr, &p, options.a4Frequency), 0);
  std::vector<std::uint16_t> mix;
  for (std::int32_t f = 0; f < p.frameCount; ++f) {
    mix.insert(mix.end(), whole.begin() + (5 * f + KORIMBAL_PLANE_MIX) * bins,
               whole.begin() + (5 * f + KORIMBAL_PLANE_MIX + 1) * bins);
  }
  for (int threads : {1, 3}) {
    options.threads = threads;
    EXPECT_EQ(AnalyseRecording(recording, options, {}).plane, mix) << threads << " threads";
  }
}

TEST(AnalyseRecording, RefusesWhatCannotBeAnalysed) {
  const TranscriptionOptions options;
  struct Refusal {
    Recording recording;
    const char* message;
  };
  // The last case holds a constant 5 rather than zeros, so that its length is the reason for
  // refusal and not silence.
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

// The streamed onset curve equals one wfd2dvol_awd call, and the bass
// change one pass over the whole plane, whatever the blocks the plane comes
// in and the threads, from one frame to many pieces, for peak windows short
// and long (40 frames a second of analysis per 100).
TEST(OnsetStage, EqualsOneWholeCallForEveryBlockAndThreadCount) {
  Spectrum spectrum;
  spectrum.params.semitoneCount = 30;
  spectrum.params.binsPerSemitone = 1;
  for (std::int32_t frames : {1, 7, 3000, 20011}) {
    spectrum.params.frameCount = frames;
    spectrum.plane.assign(static_cast<size_t>(frames) * 30, 0);
    std::uint32_t state = static_cast<std::uint32_t>(frames);
    for (std::uint16_t& v : spectrum.plane) {
      state = state * 1664525u + 1013904223u;
      v = static_cast<std::uint16_t>((state >> 16) % 5 == 0 ? state >> 20 : 0);
    }
    std::vector<std::uint32_t> bass(static_cast<size_t>(frames), 0);
    for (std::int32_t f = 0; f + 1 < frames; ++f) {
      for (int j = 0; j < 24; ++j) {
        const int a = spectrum.plane[static_cast<size_t>(f * 30 + j)];
        const int b = spectrum.plane[static_cast<size_t>((f + 1) * 30 + j)];
        bass[static_cast<size_t>(f)] += static_cast<std::uint32_t>(std::max(0, b - a));
      }
    }
    for (std::int32_t fps : {2, 8, 100, 1003}) {  // peak windows 0, 3, 40, 401
      spectrum.params.framesPerSecond = fps;
      const std::int32_t window = 40 * fps / 100;
      std::vector<std::int32_t> flux(static_cast<size_t>(frames));
      std::vector<std::int32_t> whole(static_cast<size_t>(frames));
      ASSERT_EQ(wfd2dvol_awd(spectrum.plane.data(), flux.data(), whole.data(), frames, 30, window), 0);
      for (const auto& [threads, block] : {std::pair{1, 0}, std::pair{2, 1000}, std::pair{7, 37}, std::pair{16, 1}}) {
        if (block == 1 && frames > 3000) continue;  // a frame a step: the short ones show it
        const OnsetCurves curves = OnsetCurvesOf(spectrum, threads, block);
        EXPECT_TRUE(curves.onset == whole) << frames << " frames, window " << window << ", " << threads
                                           << " threads, blocks of " << block;
        EXPECT_TRUE(curves.bassFlux == bass) << frames << " frames, blocks of " << block;
      }
    }
  }
}

}  // namespace
}  // namespace korimbal::transcription
