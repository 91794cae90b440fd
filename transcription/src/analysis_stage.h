// The analysis stage: the recording levelled and analysed, on all the
// threads asked for, into the one plane the later stages read as it streams
// (plane_stream.h).
#pragma once

#include <cstdint>
#include <vector>

#include "korimbal.h"
#include "korimbal/transcription/transcription.h"
#include "plane_stream.h"

namespace korimbal::transcription {

// The analysis levels the recording so that its peak reaches this (about
// -1 dBFS), so that the note threshold does not depend on the recording's
// level: every sample v is analysed as v * 29000 / peak, truncated.
inline constexpr std::int32_t kLevelledPeak = 29000;

// The analysis settings of a transcription: mono, Hamming windows.
AnalysisParams TranscriptionParams(const TranscriptionOptions& options, std::int32_t sampleRate,
                                   std::int64_t sampleCount);

// The largest magnitude of the recording's samples, in pieces on the pool.
std::int32_t PeakOf(const Recording& recording, int threads);

// The streamed analysis of a recording of `frames` samples whose largest
// magnitude is `peak`. Throws InputError for a recording that is empty, too
// long, silent (saying so for a stream whose channels cancel, `cancels`:
// see Recording::cancels) or too short.
StreamSettings AnalysisSettings(const TranscriptionOptions& options, std::int32_t sampleRate, std::int64_t frames,
                                std::int32_t peak, bool cancels = false);

// The gain the settings level the samples by, in dB.
double LevelGainDb(const StreamSettings& settings);

// The whole plane of a recording, streamed and kept: for hosts and tests
// that read it whole.
Spectrum AnalyseRecording(const Recording& recording, const TranscriptionOptions& options,
                          const Progress& progress);

}  // namespace korimbal::transcription
