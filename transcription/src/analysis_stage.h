// The analysis stage: the recording levelled and analysed, on all the
// threads asked for, into the one plane the later stages read.
#pragma once

#include <cstdint>
#include <vector>

#include "korimbal.h"
#include "korimbal/transcription/transcription.h"

namespace korimbal::transcription {

// The analysis settings of a transcription: mono, Hamming windows.
AnalysisParams TranscriptionParams(const TranscriptionOptions& options, std::int32_t sampleRate,
                                   std::int64_t sampleCount);

// The largest magnitude of the recording's samples.
std::int32_t Peak(const Recording& recording);

// The recording scaled so that its peak reaches 29000 (about -1 dBFS), so
// that the note threshold does not depend on the recording's level. Empty
// for a silent recording. The analysis levels chunk by chunk in the same way.
std::vector<std::int16_t> LevelledMono(const Recording& recording);

// Throws InputError for a recording that is empty, silent or too short.
Spectrum AnalyseRecording(const Recording& recording, const TranscriptionOptions& options,
                          const Progress& progress);

}  // namespace korimbal::transcription
