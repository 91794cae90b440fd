/*
 * Turns a mono recording into the settings of a levelled analysis and, for callers that want the
 * whole plane, runs it. The peak is measured first, because the settings carry the levelling as a
 * fraction over it and reject a peak of zero. AnalyseRecording chains the steps: peak, settings,
 * streaming into a keeper, then the gain noted on the spectrum taken from it.
 */
#include "analysis_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "korimbal/transcription/errors.h"
#include "worker_pool.h"

namespace korimbal::transcription {
namespace {

// A cycle spans 8 to 16 samples on the level where a bin is correlated.
constexpr int kSamplesPerCycle = 16;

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
  // Multiplied before dividing, then truncated: at 44100 Hz and 100 frames a second, 881 samples
  // give 1 frame and 882 give 2.
  p.frameCount = static_cast<std::int32_t>(sampleCount * options.framesPerSecond / sampleRate);
  p.framesPerSecond = options.framesPerSecond;
  p.sampleOffset = 0;
  p.windowShape = KORIMBAL_WINDOW_HAMMING;
  return p;
}

std::int32_t PeakOf(const Recording& recording, int threads) {
  const std::int64_t frames = recording.frames();
  // One piece per 2^20 frames, at most one per thread: 3,000,000 frames on 4 threads make 2. The
  // floor of 1 gives an empty recording a peak of 0.
  const std::int64_t pieces = std::clamp<std::int64_t>(frames >> 20, 1, std::max(1, threads));
  std::vector<std::int32_t> peaks(static_cast<size_t>(pieces), 0);
  ForEachTogether(threads, static_cast<size_t>(pieces), [&](size_t k) {
    const std::int64_t first = frames * static_cast<std::int64_t>(k) / pieces;
    const std::int64_t end = frames * static_cast<std::int64_t>(k + 1) / pieces;
    std::int32_t most = 0;
    for (std::int64_t i = first; i < end; ++i) {
      // The magnitude is kept in 32 bits because -32768 gives 32768, which 16 bits cannot hold.
      most = std::max<std::int32_t>(most, std::abs(recording.mono[static_cast<size_t>(i)]));
    }
    peaks[k] = most;
  });
  return *std::max_element(peaks.begin(), peaks.end());
}

StreamSettings AnalysisSettings(const TranscriptionOptions& options, std::int32_t sampleRate, std::int64_t frames,
                                std::int32_t peak, bool cancels) {
  if (frames == 0) throw InputError("the recording holds no samples");
  if (frames > kMaxFrames) throw InputError("the recording is too long to analyse");
  // Tested before plain silence, which has the same zero peak and would hide this reason.
  if (peak == 0 && cancels) {
    throw InputError("the channels cancel each other out in the mono mix (left = -right), and a "
                     "stream cannot be read again: give it as a file");
  }
  if (peak == 0) throw InputError("the recording is silent");
  StreamSettings settings;
  settings.params = TranscriptionParams(options, sampleRate, frames);
  if (settings.params.frameCount < 2) throw InputError("the recording is too short to analyse");
  settings.a4Frequency = options.a4Frequency;
  settings.plane = KORIMBAL_PLANE_MIX;
  settings.levelNumerator = kLevelledPeak;
  settings.levelDenominator = peak;
  settings.threads = std::max(1, options.threads);
  return settings;
}

double LevelGainDb(const StreamSettings& settings) {
  // The cast keeps the ratio's fraction: a peak of 14500 gives 29000 / 14500 = 2, about 6 dB.
  return 20 * std::log10(static_cast<double>(settings.levelNumerator) / settings.levelDenominator);
}

Spectrum AnalyseRecording(const Recording& recording, const TranscriptionOptions& options,
                          const Progress& progress) {
  const StreamSettings settings = AnalysisSettings(options, recording.sampleRate, recording.frames(),
                                                   PeakOf(recording, options.threads), recording.cancels);
  PlaneKeeper plane(settings.params, options.a4Frequency);
  HeldSamples source(recording);
  StreamPlane(source, settings, {&plane}, progress);
  Spectrum spectrum = plane.Take();
  spectrum.levelDb = LevelGainDb(settings);
  return spectrum;
}

}  // namespace korimbal::transcription
