// Pitch-class profile of a frame range: peak picking across semitones,
// overtone discount, per-octave weighting.
#pragma once

#include <cstdint>

#include "korimbal.h"

namespace korimbal::spectrum {

// Semitones that AnlChord1 can scan, and the first work element of the
// per-semitone accumulators (the per-frame row occupies the elements below).
inline constexpr std::int32_t kMaxChordSemitones = 1024;
inline constexpr std::int32_t kAccumulatorOffset = 1024;

// Fills profile[0..11] from frames startFrame .. endFrame - 1 and leaves the
// last frame's peak-picked values in work[0..n-1] and the accumulated energies
// in work[1024..1024+n-1]. An empty range gives twelve zeros. Returns 0.
int ChordProfile(std::int32_t byteOffset, const ChordParams& params, std::int32_t* profile,
                 double* work, const double* octaveWeights, std::int32_t startFrame,
                 std::int32_t endFrame, std::int32_t decay) noexcept;

}  // namespace korimbal::spectrum
