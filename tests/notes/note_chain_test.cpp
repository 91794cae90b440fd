// End to end: a synthesised melody through the tone analysis and the whole
// note chain comes back as its notes at their times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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

// Six sine tones of 0.4 s, each followed by 0.1 s of silence, amplitude
// 10000 with 5 ms ramps at both ends.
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
      pcm[first + i] = static_cast<int16_t>(
          std::lround(10000.0 * envelope * std::sin(2.0 * M_PI * f * t / kSampleRate)));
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
  p.sensitivity = 50;  // threshold 2000 against about 15700 for the tones
  p.scanLowNote = kLowestNote;
  p.scanNoteCount = kSemitones;
  p.maxPolyphony = 1;

  // Plane 0 (mix) from frame 0.
  std::vector<uint16_t> activity(static_cast<size_t>(p.frameCount) * kSemitones);
  std::vector<int32_t> work(kSemitones);
  ASSERT_EQ(DelDrum(0, activity.data(), &p, work.data()), 0);

  std::vector<NoteSegment> segments(65536);
  const int32_t segmentCount = VdToNote(activity.data(), &p, segments.data());
  ASSERT_GE(segmentCount, 6);

  const TempoSegment tempo[] = {{0.0, 0.0, 0.0, 0.0, kTicksPerMs}};
  constexpr int32_t kSteps = 40;  // 4800 ticks, 5 s
  std::vector<int32_t> table(static_cast<size_t>(kSteps) * kSemitones, 0);
  ASSERT_EQ(CreateNoteTable(table.data(), segments.data(), &p, segmentCount, tempo, 1), 0);
  std::vector<int32_t> limitWork(3072);
  ASSERT_EQ(LimitNote(table.data(), &p, limitWork.data(), kSteps), 0);

  std::vector<NoteEvent> events(static_cast<size_t>(kSteps) * kSemitones + 1,
                                NoteEvent{-1, -1, -1, 0x0D15});
  const int32_t eventCount = CreateNoteData(table.data(), events.data(), &p, kSteps);
  ASSERT_EQ(eventCount, 6);
  EXPECT_EQ(events[6].start, -1);  // nothing beyond the count
  ASSERT_EQ(SortNote(events.data(), eventCount), 0);

  for (int32_t i = 0; i < eventCount; ++i) {
    const MelodyNote& m = kMelody[i];
    const NoteEvent& e = events[static_cast<size_t>(i)];
    const double startTick = m.startSeconds * 1000.0 * kTicksPerMs;
    const double endTick = (m.startSeconds + m.seconds) * 1000.0 * kTicksPerMs;
    EXPECT_EQ((e.noteWord >> 8) & 0xFF, m.note) << i;
    EXPECT_EQ(e.noteWord & 15, 0) << i;
    EXPECT_GT((e.noteWord >> 16) & 0xFF, 0) << i;
    EXPECT_NEAR(e.start, startTick, kStepTicks) << i;
    EXPECT_NEAR(e.extent, endTick, kStepTicks) << i;
    EXPECT_EQ(e.displayFlag, 0x0D15) << i;
  }
}

}  // namespace
