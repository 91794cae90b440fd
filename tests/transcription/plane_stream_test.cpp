// The stages that read the plane as it streams give what the whole plane
// gives, bit for bit, whatever the blocks it comes in.
#include "plane_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <vector>

#include "analysis_stage.h"
#include "chords_and_key.h"
#include "fed_stages.h"
#include "korimbal/transcription/errors.h"
#include "loudness_index.h"
#include "model_notes.h"
#include "overview.h"
#include "steady_noise.h"
#include "tempo_stage.h"
#include "worker_pool.h"

namespace korimbal::transcription {
namespace {

// Chords of a few notes and a bass over noise, 20 s at 22050 Hz: a plane
// with peaks and plateaus in every octave; or, with `noiseBits` above 14,
// loud noise with a whistle in it.
Recording ChordsRecording(int noiseBits = 8) {
  Recording r;
  r.sampleRate = 22050;
  r.channels = 1;
  r.mono.resize(22050 * 20);
  std::uint32_t noise = 99;
  const int roots[] = {0, 5, 7, 9, 2};
  for (size_t i = 0; i < r.mono.size(); ++i) {
    const double t = static_cast<double>(i) / r.sampleRate;
    const int root = roots[static_cast<int>(t / 1.7) % 5];
    double v = 0;
    for (int step : {0, 4, 7}) v += 3000 * std::sin(2 * M_PI * 261.6 * std::pow(2.0, (root + step) / 12.0) * t);
    v += 4000 * std::sin(2 * M_PI * 65.4 * std::pow(2.0, root / 12.0) * t);
    noise = noise * 1664525u + 1013904223u;
    const double hiss = static_cast<double>(noise >> (32 - noiseBits)) - std::ldexp(1.0, noiseBits - 1);
    // Loud noise alone but for a whistle from 5 s to 7 s.
    const double whistle = t >= 5 && t < 7 ? 12000 * std::sin(2 * M_PI * 880 * t) : 0;
    r.mono[i] = static_cast<std::int16_t>(noiseBits > 14 ? hiss + whistle : v + hiss);
  }
  return r;
}

Spectrum Chords(int noiseBits = 8) {
  TranscriptionOptions options;
  options.threads = 2;
  return AnalyseRecording(ChordsRecording(noiseBits), options, {});
}

std::array<std::int32_t, 12> WholeProfile(const Spectrum& s, std::int32_t first, std::int32_t end) {
  ChordParams cp{};
  cp.semitoneCount = s.params.semitoneCount;
  cp.frameStride = s.params.semitoneCount * s.params.binsPerSemitone;
  cp.lowestNote = s.params.lowestNote;
  cp.spectrumBase = s.plane.data();
  cp.binsPerSemitone = s.params.binsPerSemitone;
  std::vector<double> work(static_cast<size_t>(1024 + cp.semitoneCount));
  std::vector<double> weights(12, 1.0);
  std::array<std::int32_t, 12> profile{};
  AnlChord1(0, &cp, profile.data(), work.data(), weights.data(), first, end, 0);
  return profile;
}

TEST(ChordStage, KeyAndBarProfilesAreAnlChord1sOfTheWholePlane) {
  const Spectrum plane = Chords();
  const std::int32_t frames = plane.params.frameCount;
  for (std::int32_t block : {0, 37, 1000}) {
    const double seconds = 20.0;
    ChordStage stage(plane.params, seconds);
    FeedPlane(plane, {&stage}, block);
    EXPECT_EQ(stage.KeyProfile(), WholeProfile(plane, 0, std::min(frames, 2000))) << "blocks of " << block;
    struct Range {
      std::int32_t first, end;
    };
    for (const Range r : {Range{0, 170}, Range{170, 340}, Range{333, 334}, Range{1234, 1999}, Range{50, 50}}) {
      EXPECT_EQ(stage.Profile(r.first, r.end), WholeProfile(plane, r.first, r.end))
          << r.first << " .. " << r.end << ", blocks of " << block;
    }
    EXPECT_EQ(stage.key().Label(), "C:maj");
  }
}

TEST(PlaneStages, TheOverviewAndTheHarmonyAreTheWholePlanes) {
  const Spectrum plane = Chords();
  // The picture's overview fed in blocks: ReduceSpectrum's of the whole
  // plane for every time range and width (columns of many frames, of one,
  // and more columns than frames, each then the frame under it).
  struct View {
    double start, end;
    int columns;
  };
  for (const View v : {View{0, 0, 0}, View{0, 0, 300}, View{2.5, 7.25, 4000}, View{19.5, 0, 77}, View{3, 3.01, 5}}) {
    const SpectrumOverview whole = ReduceSpectrum(plane, v.start, v.end, v.columns);
    ASSERT_FALSE(whole.values.empty());
    for (std::int32_t block : {37, 1000}) {
      OverviewStage stage(plane.params, v.start, v.end, v.columns, plane.levelDb);
      FeedPlane(plane, {&stage}, block);
      const SpectrumOverview fed = stage.Take();
      EXPECT_EQ(fed.columns, whole.columns);
      EXPECT_EQ(fed.start, whole.start);
      EXPECT_EQ(fed.secondsPerColumn, whole.secondsPerColumn);
      EXPECT_TRUE(fed.values == whole.values) << v.start << " .. " << v.end << " s in " << v.columns
                                              << " columns, blocks of " << block;
    }
  }
  // The metre's harmony: the centre bins below C6 by pitch class.
  const HarmonyFrames harmony = HarmonyOf(plane, 37);
  ASSERT_EQ(harmony.frames(), static_cast<size_t>(plane.params.frameCount));
  const std::int32_t bins = plane.params.semitoneCount * plane.params.binsPerSemitone;
  for (std::int32_t f : {0, 777, plane.params.frameCount - 1}) {
    std::array<std::uint32_t, 12> sums{};
    for (int i = 0; i < 84 - plane.params.lowestNote; ++i) {
      sums[static_cast<size_t>((plane.params.lowestNote + i) % 12)] += plane.plane[static_cast<size_t>(f * bins + i * 3 + 1)];
    }
    for (int c = 0; c < 12; ++c) EXPECT_EQ(harmony.Sum(static_cast<size_t>(f), c), sums[static_cast<size_t>(c)]) << f;
  }
}

TEST(ModelStage, GivesTheNotesOfTheWholePlaneForEveryBlock) {
  const Spectrum plane = Chords();
  TranscriptionOptions options;
  options.threads = 3;
  const NoteModel& model = BuiltInNoteModel();
  DecodeOptions decode;
  decode.onsetThreshold = static_cast<float>(options.onsetThreshold);
  decode.frameThreshold = static_cast<float>(options.frameThreshold);
  const std::vector<Note> whole =
      DecodeNotes(model.Run(plane.plane.data(), plane.params.frameCount, NoteModel::kBins, 1), decode);
  ASSERT_FALSE(whole.empty());
  for (std::int32_t block : {0, 37, 300, 1000}) {
    ModelStage stage(model, plane.params, options);
    FeedPlane(plane, {&stage}, block, options.threads);
    const std::vector<Note> streamed = stage.Finish();
    ASSERT_EQ(streamed.size(), whole.size()) << "blocks of " << block;
    for (size_t i = 0; i < whole.size(); ++i) {
      EXPECT_TRUE(streamed[i].onset == whole[i].onset && streamed[i].offset == whole[i].offset &&
                  streamed[i].pitch == whole[i].pitch && streamed[i].velocity == whole[i].velocity)
          << i << ", blocks of " << block;
    }
  }
}

// The noise measure: whether a frame holds a pitch by the median of the
// levels around each (the edge levels repeated), as the measure defines it,
// and the stage's measure, fed in blocks, the whole plane's.
TEST(NoiseStage, MeasuresWhatTheWholePlaneMeasures) {
  const auto holdsPitch = [](const std::uint16_t* frame, std::int32_t bins) {
    for (std::int32_t b = 0; b < bins; ++b) {
      std::vector<std::uint16_t> around;
      for (std::int32_t d = -9; d <= 9; ++d) around.push_back(frame[std::clamp(b + d, 0, bins - 1)]);
      std::nth_element(around.begin(), around.begin() + 9, around.end());
      if (frame[b] >= 6 * (around[9] + 1.0)) return true;
    }
    return false;
  };
  struct Case {
    const char* name;
    Spectrum plane;
    bool steady;
  };
  const Case cases[] = {{"chords", Chords(), false}, {"white noise with a whistle", Chords(15), true}};
  for (const Case& c : cases) {
    const std::int32_t bins = c.plane.params.semitoneCount * c.plane.params.binsPerSemitone;
    int pitched = 0;
    for (std::int32_t f = 0; f < c.plane.params.frameCount; ++f) {
      const std::uint16_t* frame = c.plane.plane.data() + static_cast<size_t>(f) * static_cast<size_t>(bins);
      ASSERT_EQ(HoldsPitch(frame, static_cast<size_t>(bins)), holdsPitch(frame, bins)) << c.name << ", frame " << f;
      pitched += holdsPitch(frame, bins);
    }
    EXPECT_GT(pitched, 0) << c.name;
    EXPECT_LT(pitched, c.plane.params.frameCount) << c.name;
    const NoiseMeasure whole = MeasureNoise(c.plane);
    EXPECT_EQ(whole.SteadyNoise(), c.steady) << c.name << ": spread " << whole.spread << ", " << whole.tonalFrames;
    for (std::int32_t block : {0, 37, 1000}) {
      NoiseStage stage(c.plane.params, 3);
      FeedPlane(c.plane, {&stage}, block, 3);
      const NoiseMeasure fed = stage.Measure();
      EXPECT_EQ(fed.spread, whole.spread) << c.name << ", blocks of " << block;
      EXPECT_EQ(fed.tonalFrames, whole.tonalFrames) << c.name << ", blocks of " << block;
    }
  }
}

// Work that waits for some stages runs once, beside the last step's jobs,
// and finds their whole results (the onset curves of the whole plane); a
// tail that waits for none runs once too; a tail's failure is the stream's;
// the plane is the whole plane, the stages' jobs first or the chunks.
TEST(StreamTail, RunsOnceOnTheWholeResultsOfTheStagesItWaitsFor) {
  const Recording r = ChordsRecording();
  const Spectrum whole = Chords();
  const OnsetCurves expected = OnsetCurvesOf(whole);
  struct Case {
    int threads;
    bool chunksFirst;
  };
  for (const auto [threads, chunksFirst] : {Case{1, false}, Case{3, false}, Case{8, false}, Case{3, true}}) {
    WorkerPool pool(threads);
    const WorkerPool::Scope scope(pool);
    TranscriptionOptions options;
    options.threads = threads;
    StreamSettings settings = AnalysisSettings(options, r.sampleRate, r.frames(), PeakOf(r, threads));
    settings.chunkFrames = 150;  // several steps
    settings.chunksFirst = chunksFirst;
    const auto stream = [&](const std::vector<StreamTail>& tails, PlaneKeeper& plane, OnsetStage& onsets) {
      NoiseStage noise(settings.params, threads);
      HeldSamples source(r);
      StreamPlane(source, settings, {&plane, &onsets, &noise}, {}, tails);
    };
    PlaneKeeper plane(settings.params, options.a4Frequency);
    OnsetStage onsets(settings.params, threads);
    std::atomic<int> first{0}, waited{0};
    OnsetCurves seen;
    stream({{{}, [&] { ++first; }}, {{&onsets}, [&] {
                                       ++waited;
                                       seen = onsets.Take();
                                     }}},
           plane, onsets);
    EXPECT_EQ(first, 1) << threads << " threads";
    EXPECT_EQ(waited, 1) << threads << " threads";
    EXPECT_EQ(seen.onset, expected.onset) << threads << " threads";
    EXPECT_EQ(seen.bassFlux, expected.bassFlux) << threads << " threads";
    EXPECT_EQ(plane.Take().plane, whole.plane) << threads << " threads";

    PlaneKeeper again(settings.params, options.a4Frequency);
    OnsetStage onsetsAgain(settings.params, threads);
    EXPECT_THROW(stream({{{&onsetsAgain}, [] { throw InternalError("the tail failed"); }}}, again, onsetsAgain),
                 InternalError)
        << threads << " threads";
  }
}

// Whether a stretch holds a loud sample, asked of the index after the
// samples went by in pieces of any length: what the samples say, the
// stretches inside one block between two loud samples read again.
TEST(LoudnessIndex, FindsTheLoudSamplesOfEveryStretch) {
  constexpr std::int32_t kLeast = 33;
  std::vector<std::int16_t> samples(1300);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i % 2 ? kLeast - 1 : 1 - kLeast);
  for (size_t at : {0, 255, 256, 300, 301, 700, 767, 1299}) samples[at] = at % 2 ? kLeast : -kLeast;
  std::vector<int> loudBefore(samples.size() + 1, 0);  // loud samples before each
  for (size_t i = 0; i < samples.size(); ++i) loudBefore[i + 1] = loudBefore[i] + (std::abs(samples[i]) >= kLeast);
  for (const std::vector<std::int64_t>& pieces : {std::vector<std::int64_t>{1300}, {1, 254, 2, 511, 532}, {700, 600}}) {
    LoudnessIndex index(static_cast<std::int64_t>(samples.size()), kLeast);
    std::int64_t first = 0;
    for (std::int64_t n : pieces) {
      index.Add(first, samples.data() + first, n);
      first += n;
    }
    int readsAgain = 0;
    const LoudnessIndex::ReadAgain readAgain = [&](std::int64_t from, std::int64_t count, std::int16_t* out) {
      ++readsAgain;
      std::copy(samples.begin() + from, samples.begin() + from + count, out);
    };
    for (std::int64_t a = 0; a <= 1300; ++a) {
      for (std::int64_t b = a; b <= std::min<std::int64_t>(1300, a + 600); ++b) {
        ASSERT_EQ(index.AnyLoud(a, b, readAgain), loudBefore[static_cast<size_t>(b)] > loudBefore[static_cast<size_t>(a)])
            << a << " .. " << b << ", " << pieces.size() << " pieces";
      }
    }
    EXPECT_GT(readsAgain, 0);
  }
}

}  // namespace
}  // namespace korimbal::transcription
