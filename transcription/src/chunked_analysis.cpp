#include "chunked_analysis.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>

#include "korimbal/transcription/errors.h"
#include "worker_pool.h"

namespace korimbal::transcription {
namespace {

// Octave level 7 halves the rate seven times: a stretch that begins at a
// multiple of 2^7 samples decimates into exact slices of every level.
constexpr std::int64_t kLevelAlignment = 128;
// A chunk spans at most five seconds of frames, and all the threads' chunks
// of a round at most forty: the buffers of a round stay bounded however
// many threads share it.
constexpr std::int64_t kMaxChunkSeconds = 5;
constexpr std::int64_t kMaxRoundSeconds = 40;

std::int64_t FloorTo(std::int64_t value, std::int64_t step) {
  const std::int64_t q = value / step;
  return (q * step > value ? q - 1 : q) * step;
}

std::int64_t CeilTo(std::int64_t value, std::int64_t step) { return -FloorTo(-value, step); }

}  // namespace

std::int32_t ChunkFrameStep(const AnalysisParams& params) {
  return params.framesPerSecond / std::gcd(params.sampleRate, params.framesPerSecond);
}

std::int64_t AnalysisMargin(const AnalysisParams& params, double a4Frequency) {
  // The longest window is the lowest bin's: 30 cycles (the longer of the two
  // shapes), centred, plus a level sample of rounding at either end.
  const int b = params.binsPerSemitone;
  const double pitch =
      params.lowestNote + static_cast<double>(0 - b / 2) / static_cast<double>(b);
  const double lowest = a4Frequency * std::pow(2.0, (pitch - 69.0) / 12.0);
  const double halfWindow = 15.0 * params.sampleRate / lowest;
  return static_cast<std::int64_t>(std::ceil(halfWindow)) + 4 * kLevelAlignment;
}

std::vector<AnalysisChunk> PlanAnalysisChunks(const ChunkedAnalysis& job) {
  const AnalysisParams& p = job.params;
  std::vector<AnalysisChunk> chunks;
  if (p.frameCount <= 0) return chunks;
  const std::int32_t step = ChunkFrameStep(p);
  std::int64_t length = job.chunkFrames;
  // From this frame on, the last round's shorter chunks.
  std::int64_t shortFrom = p.frameCount;
  std::int64_t shortLength = 0;
  if (length <= 0) {
    // A whole number of rounds, at least two, of one chunk per thread
    // balance the load; a few seconds of frames at most bound each thread's
    // buffers (its samples, their octave levels inside the library, the five
    // planes), whatever the recording's length. The margins cost little:
    // only the levels are built twice, never a frame.
    const std::int64_t most = std::clamp<std::int64_t>(kMaxRoundSeconds * p.framesPerSecond / std::max(1, job.threads),
                                                       p.framesPerSecond, kMaxChunkSeconds * p.framesPerSecond);
    if (job.threads > 1) {
      // The stages' work on a round's frames runs beside the next round's
      // analysis; what is left when the analysis ends, the work on the last
      // round's frames, waits for nothing else. That round's chunks are a
      // quarter as long as the others, so that little is left.
      const std::int64_t perRound = job.threads * most;
      const std::int64_t rounds =
          std::max<std::int64_t>(2, (4 * p.frameCount + 3 * perRound + 4 * perRound - 1) / (4 * perRound));
      length = (4 * p.frameCount + (4 * rounds - 3) * job.threads - 1) / ((4 * rounds - 3) * job.threads);
      length = std::max<std::int64_t>(step, CeilTo(length, step));
      shortFrom = std::min<std::int64_t>(p.frameCount, (rounds - 1) * job.threads * length);
      shortLength = (p.frameCount - shortFrom + job.threads - 1) / job.threads;
      shortLength = std::max<std::int64_t>(step, CeilTo(shortLength, step));
    } else {
      length = std::min<std::int64_t>(p.frameCount, most);
    }
  }
  length = std::max<std::int64_t>(step, CeilTo(length, step));
  const std::int64_t total = p.sampleCount;
  const std::int64_t rate = p.sampleRate;
  const std::int64_t fps = p.framesPerSecond;
  const std::int64_t hop = (rate + fps - 1) / fps;
  const std::int64_t margin = AnalysisMargin(p, job.a4Frequency);
  for (std::int64_t k = 0; k < p.frameCount;) {
    AnalysisChunk c;
    c.firstFrame = static_cast<std::int32_t>(k);
    c.frameCount = static_cast<std::int32_t>(std::min<std::int64_t>(k < shortFrom ? length : shortLength, p.frameCount - k));
    const std::int64_t anchor = k * rate / fps;  // exact
    const std::int64_t endAnchor = (k + c.frameCount) * rate / fps;
    const std::int64_t wanted = anchor + p.sampleOffset - margin;
    c.firstSample = FloorTo(std::clamp<std::int64_t>(wanted, 0, total), kLevelAlignment);
    // A window that would begin before sample 0 is moved right to begin
    // there, whole: a chunk that starts at sample 0 reaches a whole
    // window length (twice the margin) beyond 0, however few frames it holds.
    const std::int64_t reach = std::max(endAnchor + hop + p.sampleOffset + margin,
                                        c.firstSample == 0 ? 2 * margin : 0);
    c.endSample = std::max(c.firstSample, std::min(total, CeilTo(reach, kLevelAlignment)));
    chunks.push_back(c);
    k += c.frameCount;
  }
  return chunks;
}

void AnalyzeChunk(const ChunkedAnalysis& job, const AnalysisChunk& chunk, const std::int16_t* samples,
                  ChunkBuffers& own, std::uint16_t* rows) {
  const AnalysisParams& whole = job.params;
  const std::int64_t bins = static_cast<std::int64_t>(whole.semitoneCount) * whole.binsPerSemitone;
  const std::int64_t rate = whole.sampleRate;
  const std::int64_t fps = whole.framesPerSecond;
  const int channels = whole.channels == 2 ? 2 : 1;
  const std::int64_t anchor = chunk.firstFrame * rate / fps;
  AnalysisParams p = whole;
  p.sampleCount = static_cast<std::int32_t>(chunk.endSample - chunk.firstSample);
  p.frameCount = chunk.frameCount;
  p.sampleOffset = static_cast<std::int32_t>(whole.sampleOffset + anchor - chunk.firstSample);
  p.flags = whole.flags & ~ANA_PITCH;
  // Zeroed, as a whole call's caller would give it: planes that the
  // flags do not select keep these values.
  own.planes.assign(static_cast<size_t>(5 * bins * chunk.frameCount), 0);
  const std::int16_t* stretch = samples;
  if (job.levelNumerator != job.levelDenominator) {
    // Levelled here, as a levelled copy of the whole would read.
    own.levelled.resize(static_cast<size_t>(p.sampleCount) * static_cast<size_t>(channels));
    for (size_t i = 0; i < own.levelled.size(); ++i) {
      own.levelled[i] = static_cast<std::int16_t>(std::int64_t{stretch[i]} * job.levelNumerator /
                                                  job.levelDenominator);
    }
    stretch = own.levelled.data();
  }
  if (AnalyzeWaveData2(stretch, own.planes.data(), nullptr, &p, job.a4Frequency) != 0) {
    throw InternalError("the tone analysis could not get its memory");
  }
  for (std::int32_t k = 0; k < chunk.frameCount; ++k) {
    const std::uint16_t* from = own.planes.data() + (5 * k + job.plane) * bins;
    std::copy(from, from + bins, rows + static_cast<std::int64_t>(k) * bins);
  }
}

std::vector<std::uint16_t> AnalyzeInChunks(const ChunkedAnalysis& job) {
  const AnalysisParams& whole = job.params;
  const std::int64_t bins = static_cast<std::int64_t>(whole.semitoneCount) * whole.binsPerSemitone;
  if (whole.frameCount <= 0 || bins <= 0) return {};
  std::vector<std::uint16_t> plane(static_cast<size_t>(bins * whole.frameCount));
  const std::vector<AnalysisChunk> chunks = PlanAnalysisChunks(job);
  const int channels = whole.channels == 2 ? 2 : 1;
  std::atomic<size_t> done{0};
  ForEachTogetherWith<ChunkBuffers>(job.threads, chunks.size(), [&](ChunkBuffers& own, size_t c) {
    const AnalysisChunk& chunk = chunks[c];
    AnalyzeChunk(job, chunk, job.pcm + chunk.firstSample * channels, own,
                 plane.data() + static_cast<std::int64_t>(chunk.firstFrame) * bins);
    const size_t finished = ++done;
    if (job.progress) job.progress(static_cast<double>(finished) / static_cast<double>(chunks.size()));
  });
  return plane;
}

}  // namespace korimbal::transcription
