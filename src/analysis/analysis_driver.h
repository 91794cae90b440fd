// The analysis driver: owns every resource of a tone analysis and runs its
// steps frame by frame.
#pragma once

#include <cstdint>

#include "korimbal.h"

namespace korimbal::analysis {

// The tone spectrum (and, with ANA_PITCH, the pitch frames) of a PCM block;
// see AnalyzeWaveData2 in korimbal.h. Returns 0, or -1 with nothing written
// when a4Frequency is not a positive finite number or scratch memory cannot
// be had.
int AnalyzeWaveData2(const void* pcm, std::uint16_t* spectrum, PitchFrame* pitchFrames,
                     const AnalysisParams& params, double a4Frequency) noexcept;

}  // namespace korimbal::analysis
