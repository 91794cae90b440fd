#include "analysis_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "chunked_analysis.h"
#include "korimbal/transcription/errors.h"

namespace korimbal::transcription {
namespace {

// A cycle spans 8 to 16 samples on the level where a bin is correlated.
constexpr int kSamplesPerCycle = 16;
constexpr std::int32_t kLevelledPeak = 29000;

}  // namespace

AnalysisParams TranscriptionParams(const TranscriptionOptions& options, std::int32_t sampleRate,
                                   std::int64_t sampleCount) {
  AnalysisParams p{};
  p.sampleCount = static_cast<std::int32_t>(sampleCount);
  p.sampleRate = sampleRate;
  p.bitsPerSample = 16;
  p.channels = 1;
  p.lowestNote = options.lowestNote;
  p.semitoneCount = options.noteCount;
  p.binsPerSemitone = options.binsPerSemitone;
  p.samplesPerCycle = kSamplesPerCycle;
  p.flags = ANA_MIX;
  p.frameCount = static_cast<std::int32_t>(sampleCount * options.framesPerSecond / sampleRate);
  p.framesPerSecond = options.framesPerSecond;
  p.sampleOffset = 0;
  p.windowShape = KORIMBAL_WINDOW_HAMMING;
  return p;
}

std::int32_t Peak(const Recording& recording) {
  std::int32_t peak = 0;
  for (std::int16_t v : recording.mono) peak = std::max<std::int32_t>(peak, std::abs(v));
  return peak;
}

std::vector<std::int16_t> LevelledMono(const Recording& recording) {
  const std::int32_t peak = Peak(recording);
  if (peak == 0) return {};
  std::vector<std::int16_t> out(recording.mono.size());
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(static_cast<std::int64_t>(recording.mono[i]) * kLevelledPeak / peak);
  }
  return out;
}

Spectrum AnalyseRecording(const Recording& recording, const TranscriptionOptions& options,
                          const Progress& progress) {
  if (recording.frames() == 0) throw InputError("the recording holds no samples");
  if (recording.frames() > kMaxFrames) throw InputError("the recording is too long to analyse");
  const std::int32_t peak = Peak(recording);
  if (peak == 0 && recording.cancels) {
    throw InputError("the channels cancel each other out in the mono mix (left = -right), and a "
                     "stream cannot be read again: give it as a file");
  }
  if (peak == 0) throw InputError("the recording is silent");

  Spectrum spectrum;
  spectrum.params = TranscriptionParams(options, recording.sampleRate, recording.frames());
  spectrum.a4Frequency = options.a4Frequency;
  spectrum.levelDb = 20 * std::log10(static_cast<double>(kLevelledPeak) / peak);
  if (spectrum.params.frameCount < 2) throw InputError("the recording is too short to analyse");

  ChunkedAnalysis job;
  // Levelled chunk by chunk, as LevelledMono would level the whole.
  job.pcm = recording.mono.data();
  job.levelNumerator = kLevelledPeak;
  job.levelDenominator = peak;
  job.params = spectrum.params;
  job.a4Frequency = options.a4Frequency;
  job.plane = KORIMBAL_PLANE_MIX;
  job.threads = std::max(1, options.threads);
  job.progress = progress;
  spectrum.plane = AnalyzeInChunks(job);
  return spectrum;
}

}  // namespace korimbal::transcription
