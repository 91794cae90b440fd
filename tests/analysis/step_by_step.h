// The step-by-step band analysis, for tests and benchmarks: each channel,
// frame and bin on its own, every value formed as written down, against
// which the library's faster paths are checked bit for bit.
#pragma once

#include <cstdint>

#include "analysis/band_analysis.h"
#include "analysis/octave_levels.h"
#include "korimbal.h"

namespace korimbal::analysis {

// Fills the channel's PairBuffer for frame k: per bin, c(i) sub-windows
// centred in the middles of c(i) equal parts of the hop that starts at the
// frame anchor, moved by sampleOffset; bins above half the sample rate get
// eight zeros. The correlator is the one windowShape selects. Returns 0.
int AnalyzeChannelFrame(const LevelGroup& levels, PairBuffer pairs, WindowCounts counts,
                        const AnalysisParams& params, const double* sineTable,
                        const double* windowTable, std::int64_t frame, double a4Frequency) noexcept;

// AnalyzeWaveData2 one frame at a time through AnalyzeChannelFrame on the
// left, then the right levels, WriteSpectrumPlanes and TrackFramePitch.
// Returns 0, or -1 when memory cannot be had.
int AnalyzeStepByStep(const void* pcm, std::uint16_t* spectrum, PitchFrame* pitchFrames,
                      const AnalysisParams& params, double a4Frequency) noexcept;

}  // namespace korimbal::analysis
