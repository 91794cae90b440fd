// The stages that read the plane as it streams give what the whole plane
// gives, bit for bit, whatever the blocks it comes in.
#include "plane_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "analysis_stage.h"
#include "chords_and_key.h"
#include "fed_stages.h"
#include "model_notes.h"
#include "overview.h"

namespace korimbal::transcription {
namespace {

// Chords of a few notes and a bass over noise, 20 s at 22050 Hz: a plane
// with peaks and plateaus in every octave.
Spectrum Chords() {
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
    r.mono[i] = static_cast<std::int16_t>(v + static_cast<double>(noise >> 24) - 128);
  }
  TranscriptionOptions options;
  options.threads = 2;
  return AnalyseRecording(r, options, {});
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
  const std::int32_t bins = plane.params.semitoneCount * plane.params.binsPerSemitone;
  for (std::int32_t frames : {plane.params.frameCount, 1999}) {
    Spectrum s = plane;
    s.params.frameCount = frames;
    s.plane.resize(static_cast<size_t>(frames) * static_cast<size_t>(bins));
    OverviewStage stage(s.params);
    FeedPlane(s, {&stage}, 37);
    const SpectrumOverview o = stage.Take();
    // 2000 frames fit the picture's columns; 1999 too, one a frame.
    ASSERT_EQ(o.columns, frames);
    EXPECT_EQ(o.framesPerColumn, 1);
    EXPECT_EQ(o.sampled, s.plane);
    EXPECT_EQ(o.maxima, s.plane);
    std::vector<std::uint64_t> levels(65536, 0);
    for (std::uint16_t v : s.plane) ++levels[v];
    EXPECT_EQ(o.levels, levels);
  }
  // Longer than the picture's width: a column for every few frames.
  Spectrum s = plane;
  s.params.frameCount = 9001;
  s.plane.resize(static_cast<size_t>(9001) * static_cast<size_t>(bins));
  for (size_t i = 2000 * static_cast<size_t>(bins); i < s.plane.size(); ++i) s.plane[i] = plane.plane[i % plane.plane.size()];
  OverviewStage stage(s.params);
  FeedPlane(s, {&stage}, 1000);
  const SpectrumOverview o = stage.Take();
  EXPECT_EQ(o.framesPerColumn, 3);  // 9001 frames into at most 4000 columns
  EXPECT_EQ(o.columns, 3000);
  for (std::int32_t c : {0, 1234, 2999}) {
    for (std::int32_t j : {0, 100, bins - 1}) {
      // The last column takes the frame left over.
      const std::int32_t end = c == 2999 ? 9001 : 3 * c + 3;
      std::uint16_t most = 0;
      for (std::int32_t f = 3 * c; f < end; ++f) most = std::max(most, s.plane[static_cast<size_t>(f * bins + j)]);
      EXPECT_EQ(o.maxima[static_cast<size_t>(c * bins + j)], most) << c << ", " << j;
      EXPECT_EQ(o.sampled[static_cast<size_t>(c * bins + j)], s.plane[static_cast<size_t>(3 * c * bins + j)]);
    }
  }
  // The metre's harmony: the centre bins below C6 by pitch class.
  const HarmonyFrames harmony = HarmonyOf(plane, 37);
  ASSERT_EQ(harmony.frames(), static_cast<size_t>(plane.params.frameCount));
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

}  // namespace
}  // namespace korimbal::transcription
