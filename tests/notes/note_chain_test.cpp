// End to end: a synthesised melody through the tone analysis and the whole
// note chain comes back as its notes at their times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "korimbal.h"

namespace {

constexpr int32_t kSampleRate = 44100;
constexpr int32_t kFramesPerSecond = 50;
constexpr int32_t kLowestNote = 48;
constexpr int32_t kSemitones = 36;  // notes 48 .. 83
constexpr int32_t kBins = 3;
constexpr int32_t kGridDivision = 32;  // 120 ticks a step: a sixteenth at 480 per quarter
constexpr int32_t kStepTicks = 3840 / kGridDivision;
constexpr double kTicksPerMs = 0.96;  // 120 beats per minute at 480 ticks per beat

struct MelodyNote {
  int32_t note;
  double startSeconds, seconds;
};

// Six harmonic tones of 0.4 s, each followed by 0.1 s of silence: partials 1,
// 2 and 3 at amplitudes 8000, 4000 and 2000, with 5 ms ramps at both ends.
// The second and third partials are strong enough to come through the
// overtone discount as notes of their own; the polyphony limit of 1 removes
// them again, so the chain must keep each fundamental over its overtones.
const MelodyNote kMelody[] = {{60, 0.25, 0.4}, {64, 0.75, 0.4}, {67, 1.25, 0.4},
                              {72, 1.75, 0.4}, {67, 2.25, 0.4}, {64, 2.75, 0.4}};
constexpr double kSeconds = 3.5;

std::vector<int16_t> Synthesise() {
  std::vector<int16_t> pcm(static_cast<size_t>(kSeconds * kSampleRate), 0);
  const double ramp = 0.005 * kSampleRate;
  for (const MelodyNote& m : kMelody) {
    const double f = 440.0 * std::pow(2.0, (m.note - 69) / 12.0);
    const auto first = static_cast<size_t>(m.startSeconds * kSampleRate);
    const auto length = static_cast<size_t>(m.seconds * kSampleRate);
    for (size_t i = 0; i < length; ++i) {
      const double t = static_cast<double>(i);
      const double envelope = std::fmin(1.0, std::fmin(t, static_cast<double>(length - i)) / ramp);
      const double phase = 2.0 * std::numbers::pi * f * t / kSampleRate;
      pcm[first + i] = static_cast<int16_t>(std::lround(
          envelope * (8000.0 * std::sin(phase) + 4000.0 * std::sin(2.0 * phase) +
                      2000.0 * std::sin(3.0 * phase))));
    }
  }
  return pcm;
}

TEST(NoteChain, SynthesisedMelodyComesBackAsItsNotesAtTheirStartTicks) {
  const std::vector<int16_t> pcm = Synthesise();
  AnalysisParams analysis{};
  analysis.sampleCount = static_cast<int32_t>(pcm.size());
  analysis.sampleRate = kSampleRate;
  analysis.bitsPerSample = 16;
  analysis.channels = 1;
  analysis.lowestNote = kLowestNote;
  analysis.semitoneCount = kSemitones;
  analysis.binsPerSemitone = kBins;
  analysis.samplesPerCycle = 16;
  analysis.flags = ANA_MIX;
  analysis.frameCount = static_cast<int32_t>(kSeconds * kFramesPerSecond);
  analysis.framesPerSecond = kFramesPerSecond;
  analysis.windowShape = 1;
  constexpr int32_t N = kSemitones * kBins;
  std::vector<uint16_t> spectrum(5 * static_cast<size_t>(N) * analysis.frameCount);
  ASSERT_EQ(AnalyzeWaveData2(pcm.data(), spectrum.data(), nullptr, &analysis, 440.0), 0);

  NoteParams p{};
  p.frameCount = analysis.frameCount;
  p.semitoneCount = kSemitones;
  p.frameStride = 5 * N;
  p.spectrumBase = spectrum.data();
  p.binsPerSemitone = kBins;
  p.framesPerSecond = kFramesPerSecond;
  p.lowestNote = kLowestNote;
  p.gridDivision = kGridDivision;
  p.sensitivity = 25;  // threshold and velocity reference 4000
  p.scanLowNote = kLowestNote;
  p.scanNoteCount = kSemitones;
  p.maxPolyphony = 1;

  // Plane 0 (mix) from frame 0.
  std::vector<uint16_t> activity(static_cast<size_t>(p.frameCount) * kSemitones);
  std::vector<int32_t> work(kSemitones);
  ASSERT_EQ(DelDrum(0, activity.data(), &p, work.data()), 0);

  std::vector<NoteSegment> segments(KORIMBAL_MAX_NOTE_SEGMENTS);
  const int32_t segmentCount = VdToNote(activity.data(), &p, segments.data());
  EXPECT_GT(segmentCount, 6);  // the overtones are there before the limit

  const TempoSegment tempo[] = {{0.0, 0.0, 0.0, 0.0, kTicksPerMs}};
  constexpr int32_t kSteps = 40;  // 4800 ticks, 5 s
  std::vector<int32_t> table(static_cast<size_t>(kSteps) * kSemitones, 0);
  ASSERT_EQ(CreateNoteTable(table.data(), segments.data(), &p, segmentCount, tempo, 1), 0);
  std::vector<int32_t> limitWork(KORIMBAL_LIMITNOTE_WORK_SIZE);
  ASSERT_EQ(LimitNote(table.data(), &p, limitWork.data(), kSteps), 0);

  std::vector<NoteEvent> events(static_cast<size_t>(kSteps) * kSemitones + 1,
                                NoteEvent{-1, -1, -1, 0x0D15});
  const int32_t eventCount = CreateNoteData(table.data(), events.data(), &p, kSteps);
  ASSERT_EQ(eventCount, 6);
  for (size_t i = 6; i < events.size(); ++i) {  // nothing beyond the count
    ASSERT_EQ(events[i].start, -1) << i;
  }
  ASSERT_EQ(SortNote(events.data(), eventCount), 0);

  for (int32_t i = 0; i < eventCount; ++i) {
    const MelodyNote& m = kMelody[i];
    const NoteEvent& e = events[static_cast<size_t>(i)];
    const double startTick = m.startSeconds * 1000.0 * kTicksPerMs;
    const double endTick = (m.startSeconds + m.seconds) * 1000.0 * kTicksPerMs;
    EXPECT_EQ(KorimbalNoteNumber(e.noteWord), m.note) << i;
    EXPECT_EQ(e.noteWord & 15, 0) << i;
    // A fundamental of amplitude 8000 reads about pi / 2 * 8000 = 12566, so
    // 64 * sqrt(12566 / 4000) = 113, less where the ramps lower the level.
    EXPECT_NEAR(KorimbalNoteVelocity(e.noteWord), 113, 8) << i;
    EXPECT_NEAR(e.start, startTick, kStepTicks) << i;
    EXPECT_NEAR(e.extent, endTick, kStepTicks) << i;
    EXPECT_EQ(e.displayFlag, 0x0D15) << i;
  }
}

}  // namespace
