// Pitch shift: a PCM block resampled to another length by linear
// interpolation in integer arithmetic.
#pragma once

#include <cstdint>

namespace korimbal::effects {

// Resamples inputLength bytes of input into outputLength bytes of output.
// Returns 0, or -1 for a negative length (nothing written).
int PitchShift(const void* input, void* output, std::int32_t inputLength, std::int32_t outputLength,
               std::int32_t bits, std::int32_t channels) noexcept;

}  // namespace korimbal::effects
