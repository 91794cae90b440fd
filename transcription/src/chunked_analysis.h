// Tone analysis of a long recording on several threads, chunk by chunk, with
// exactly the result of one whole AnalyzeWaveData2 call.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "korimbal.h"

namespace korimbal::transcription {

struct ChunkedAnalysis {
  const std::int16_t* pcm = nullptr;  // params.sampleCount interleaved sample frames
  AnalysisParams params{};            // the settings of the whole call (bitsPerSample 16)
  double a4Frequency = 440.0;
  int plane = 0;         // the one plane kept (0 mix .. 4 right)
  int threads = 1;       // worker threads, at least 1
  int chunkFrames = 0;   // frames per chunk; 0 chooses from threads and length
  // Each sample v is analysed as v * levelNumerator / levelDenominator
  // (truncated, formed in 64 bits), chunk by chunk, so that a levelled copy
  // of the whole recording is never held.
  std::int32_t levelNumerator = 1;
  std::int32_t levelDenominator = 1;
  std::function<void(double)> progress;  // fraction done; called from the workers
};

// Frames at which a chunk may begin: k * sampleRate is a multiple of
// framesPerSecond, so the chunk's frame anchors are the whole call's moved
// by a whole number of samples.
std::int32_t ChunkFrameStep(const AnalysisParams& params);

// Full-rate samples that the correlator windows of a frame reach before its
// anchor and beyond its hop.
std::int64_t AnalysisMargin(const AnalysisParams& params, double a4Frequency);

// One chunk of frames and the stretch of samples it is analysed on:
// frames [firstFrame, firstFrame + frameCount), samples [firstSample,
// endSample) of the whole block (frames of params.channels values).
struct AnalysisChunk {
  std::int32_t firstFrame = 0;
  std::int32_t frameCount = 0;
  std::int64_t firstSample = 0;
  std::int64_t endSample = 0;
};

// The chunks of a job, in frame order: whole rounds of one chunk per
// thread, each of at most five seconds of frames and a round of at most
// forty, the last round's chunks a quarter as long as the others' (all
// job.chunkFrames long where it is not 0), every chunk beginning on a frame
// whose anchor is a whole sample.
std::vector<AnalysisChunk> PlanAnalysisChunks(const ChunkedAnalysis& job);

// A thread's buffers, worth keeping from one chunk to the next.
struct ChunkBuffers {
  std::vector<std::uint16_t> planes;
  std::vector<std::int16_t> levelled;
};

// The chunk's frames of plane job.plane into `rows` (frameCount rows of N
// values), from its samples at `samples` (sample chunk.firstSample first);
// job.pcm is not read. Throws InternalError when the library refuses.
void AnalyzeChunk(const ChunkedAnalysis& job, const AnalysisChunk& chunk, const std::int16_t* samples,
                  ChunkBuffers& buffers, std::uint16_t* rows);

// Plane `plane` of the spectrum, frameCount frames of N values (N =
// semitoneCount * binsPerSemitone), equal value for value to that plane of
// one AnalyzeWaveData2 call on the whole block. The block is cut into chunks
// of frames, each analysed on its own stretch of samples: the stretch begins
// at a multiple of 128 samples, so that every octave level of the chunk is a
// slice of the whole block's level, and reaches the margin before and after
// the chunk's windows; the chunk's sampleOffset carries the rest of its
// anchor. Only one chunk per thread holds all five planes at a time, and a
// chunk spans at most five seconds of frames, so that the memory of the
// analysis does not grow with the recording.
// Throws InternalError when the library refuses (memory).
std::vector<std::uint16_t> AnalyzeInChunks(const ChunkedAnalysis& job);

}  // namespace korimbal::transcription
