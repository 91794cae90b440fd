// Analysis windows applied in place to a PCM frame.
#pragma once

#include <cstdint>

namespace korimbal::spectral {

// Window types of WndFunc.
inline constexpr std::int32_t WND_HANN = 0;
inline constexpr std::int32_t WND_HAMMING = 1;
inline constexpr std::int32_t WND_TRIANGLE = 2;
inline constexpr std::int32_t WND_SQRT_HANN = 3;

// The weight of window `type` (0 ... 3) at position t in [0, 1).
double WindowWeight(std::int32_t type, double t) noexcept;

// Multiplies n sample frames in place by window `type`: bits 8 selects
// unsigned 8-bit samples (128 silence), any other value signed 16-bit;
// channels 1 mono, any other value stereo. A type outside 0 ... 3 or n <= 0
// leaves the frame unchanged. Returns 0.
int WndFunc(void* samples, std::int32_t n, std::int32_t bits, std::int32_t channels,
            std::int32_t type) noexcept;

}  // namespace korimbal::spectral
