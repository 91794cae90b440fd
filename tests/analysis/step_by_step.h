// The band analysis one frame at a time, for tests and benchmarks: the
// step-by-step path (each channel, frame and bin on its own, every value
// formed as written down), against which the library's faster paths are
// checked bit for bit, and the frame-at-a-time driver that the lanes
// replaced, measured beside them.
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

// The frame analysis, one frame at a time: for mono input (right null) the
// left PairBuffer, for stereo both. Per channel and bin: c(i) sub-windows
// centred in the middles of c(i) equal parts of the hop that starts at the
// frame anchor, moved by sampleOffset; bins above half the sample rate get
// eight zeros; the correlator is the one windowShape selects. Bin
// frequencies come from BuildBinFrequencies, the sub-window quotients are
// formed once per frame, and the two channels of a bin are correlated in one
// pass (CorrelatePair), which their shared window and level length allow.
// Returns 0.
int AnalyzeFrameChannels(const LevelGroup& left, const LevelGroup* right, PairBuffer leftPairs,
                         PairBuffer rightPairs, WindowCounts counts, const double* frequencies,
                         const AnalysisParams& params, const double* sineTable,
                         const double* windowTable, std::int64_t frame) noexcept;

// How AnalyzeFrameByFrame gets each frame's pairs: AnalyzeChannelFrame on the
// left, then the right levels, or AnalyzeFrameChannels on both at once.
enum class FramePath { kStepByStep, kBothChannels };

// AnalyzeWaveData2 one frame at a time: the frame's pairs by `path`, then
// WriteSpectrumPlanes and TrackFramePitch. Returns 0, or -1 when memory
// cannot be had.
int AnalyzeFrameByFrame(FramePath path, const void* pcm, std::uint16_t* spectrum,
                        PitchFrame* pitchFrames, const AnalysisParams& params,
                        double a4Frequency) noexcept;

}  // namespace korimbal::analysis
