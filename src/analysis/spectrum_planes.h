// Spectrum plane output: a frame's correlator results become the five 16-bit
// planes of the tone spectrum.
#pragma once

#include <cstdint>

#include "analysis/band_analysis.h"
#include "korimbal.h"

namespace korimbal::analysis {

inline constexpr int kPlaneCount = 5;
inline constexpr int kMixPlane = 0;
inline constexpr int kSidePlane = 1;
inline constexpr int kMidPlane = 2;
inline constexpr int kLeftPlane = 3;
inline constexpr int kRightPlane = 4;

// Writes one frame's planes (plane q of bin i at frame[q*N + i]). A plane
// value is the mean of the bin's c(i) sub-window magnitudes, each truncated,
// the mean truncated and limited to 65535; 0 where c(i) is 0. Stereo writes
// side ((L - R)/2) with ANA_SIDE, mid ((L + R)/2) with ANA_MID, left with
// ANA_LEFT or ANA_MIX, right with ANA_RIGHT or ANA_MIX and mix, the truncated
// mean of left and right, with ANA_MIX; other planes are not touched. Mono
// writes the left channel's value to all five planes. Returns 0.
int WriteSpectrumPlanes(std::uint16_t* frame, PairBuffer left, PairBuffer right,
                        WindowCounts counts, const AnalysisParams& params) noexcept;

// One bin of WriteSpectrumPlanes: bin `bin` of the frame's planes from its c
// sub-window pairs l (and r for stereo, null for mono). Returns 0.
int WriteBinPlanes(std::uint16_t* frame, std::size_t binCount, std::size_t bin, std::int32_t c,
                   const double* l, const double* r, const AnalysisParams& params) noexcept;

}  // namespace korimbal::analysis
