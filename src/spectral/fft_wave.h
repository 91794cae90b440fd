// PCM frames to magnitude and phase rows per channel, and back.
#pragma once

#include <cstdint>

namespace korimbal::spectral {

// Bins per channel row of an n-point transform.
constexpr std::int32_t BinCount(std::int32_t n) noexcept { return n / 2 + 1; }

// Magnitudes and phases (channels rows of n/2 + 1 doubles, channel-major) of
// a frame of n interleaved 16-bit sample frames. Returns 0; -1 with nothing
// written when n is not a power of two of at least 2 or scratch memory could
// not be had. channels <= 0 writes nothing and returns 0.
int FFTWave(const std::int16_t* samples, double* magnitudes, double* phases, std::int32_t n,
            std::int32_t channels) noexcept;

// The frame of n interleaved 16-bit sample frames whose rows FFTWave would
// give: conjugate-mirrored, inverse-transformed, each real part limited to
// -32768 ... 32767 and truncated toward zero (NaN gives 0). Returns and
// refuses as FFTWave.
int InvFFTWave(std::int16_t* samples, const double* magnitudes, const double* phases,
               std::int32_t n, std::int32_t channels) noexcept;

}  // namespace korimbal::spectral
