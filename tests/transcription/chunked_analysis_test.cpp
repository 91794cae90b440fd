// The chunked, threaded tone analysis of the transcription equals one whole
// AnalyzeWaveData2 call value for value.
#include "chunked_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace korimbal::transcription {
namespace {

// 30 s of a melody of sine notes over a drone, changing every 0.37 s, with
// a click at every change: energy in every octave and at every frame.
std::vector<std::int16_t> TestSignal(std::int32_t rate, int channels) {
  const std::int64_t frames = 30LL * rate;
  std::vector<std::int16_t> pcm(static_cast<size_t>(frames * channels));
  for (std::int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const int step = static_cast<int>(t / 0.37);
    const double note = 40 + (step * 7) % 36;
    const double f = 440.0 * std::pow(2.0, (note - 69) / 12);
    const double click = (i % (rate * 37 / 100)) < 8 ? 6000 : 0;
    const double left = 9000 * std::sin(2 * M_PI * f * t) + 4000 * std::sin(2 * M_PI * 55 * t) + click;
    const double right = 7000 * std::sin(2 * M_PI * f * 1.5 * t) + click;
    pcm[static_cast<size_t>(i * channels)] = static_cast<std::int16_t>(left);
    if (channels == 2) pcm[static_cast<size_t>(i * channels + 1)] = static_cast<std::int16_t>(right);
  }
  return pcm;
}

struct Case {
  const char* name;
  std::int32_t rate;
  std::int32_t channels;
  std::int32_t framesPerSecond;
  std::int32_t sampleOffset;
  std::int32_t windowShape;
  std::int32_t flags;
  int plane;
  std::int32_t samplesPerCycle;
};

class ChunkedAnalysisTest : public testing::TestWithParam<Case> {};

TEST_P(ChunkedAnalysisTest, EqualsOneWholeCallForEveryThreadCount) {
  const Case& c = GetParam();
  const std::vector<std::int16_t> pcm = TestSignal(c.rate, c.channels);
  AnalysisParams p{};
  p.sampleCount = 30 * c.rate;
  p.sampleRate = c.rate;
  p.bitsPerSample = 16;
  p.channels = c.channels;
  p.lowestNote = 28;
  p.semitoneCount = 60;
  p.binsPerSemitone = 1;
  p.samplesPerCycle = c.samplesPerCycle;
  p.flags = c.flags;
  p.frameCount = static_cast<std::int32_t>(30LL * c.framesPerSecond);
  p.framesPerSecond = c.framesPerSecond;
  p.sampleOffset = c.sampleOffset;
  p.windowShape = c.windowShape;
  const std::int64_t bins = p.semitoneCount * p.binsPerSemitone;

  std::vector<std::uint16_t> whole(static_cast<size_t>(5 * bins * p.frameCount), 0);
  ASSERT_EQ(AnalyzeWaveData2(pcm.data(), whole.data(), nullptr, &p, 440.0), 0);
  std::vector<std::uint16_t> expected;
  for (std::int32_t k = 0; k < p.frameCount; ++k) {
    const auto from = whole.begin() + (5 * k + c.plane) * bins;
    expected.insert(expected.end(), from, from + bins);
  }

  ChunkedAnalysis job;
  job.pcm = pcm.data();
  job.params = p;
  job.plane = c.plane;
  for (int threads : {1, 2, 7}) {
    job.threads = threads;
    job.chunkFrames = 0;
    EXPECT_EQ(AnalyzeInChunks(job), expected) << threads << " threads";
  }
  // Many short chunks (rounded up to the frame step) on 7 threads.
  job.chunkFrames = 37;
  EXPECT_EQ(AnalyzeInChunks(job), expected) << "chunks of 37 frames";
  // Chunks far shorter than the lowest bin's window: the first one's early
  // windows, moved right to begin at sample 0, reach far beyond its frames.
  job.chunkFrames = 3;
  EXPECT_EQ(AnalyzeInChunks(job), expected) << "chunks of 3 frames";
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ChunkedAnalysisTest,
    testing::Values(
        // 22050 / 100 is not whole: chunks begin at even frames only.
        // samplesPerCycle 4 takes the lowest notes to octave level 7.
        Case{"MonoHamming", 22050, 1, 100, 0, 1, ANA_MIX, 0, 16},
        Case{"MonoTrapezoidNegativeOffsetLevel7", 16000, 1, 30, -300, 0, ANA_MIX, 0, 4},
        Case{"StereoMidPositiveOffset", 16000, 2, 60, 250, 1, ANA_MID | ANA_SIDE, 2, 8}),
    [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

TEST(ChunkedAnalysisTest, ChunksBeginAtFramesWhoseAnchorIsWhole) {
  AnalysisParams p{};
  p.sampleRate = 44100;
  p.framesPerSecond = 100;
  EXPECT_EQ(ChunkFrameStep(p), 1);
  p.sampleRate = 22050;
  EXPECT_EQ(ChunkFrameStep(p), 2);
  p.sampleRate = 16000;
  p.framesPerSecond = 30;
  EXPECT_EQ(ChunkFrameStep(p), 3);
}

}  // namespace
}  // namespace korimbal::transcription
