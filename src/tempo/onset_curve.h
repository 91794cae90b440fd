// The onset curve of a spectrum: summed positive change per frame, with the
// strongest rise of each neighbourhood raised by half.
#pragma once

#include <cstdint>

namespace korimbal::tempo {

// flux[i]: the summed positive change from frame i to frame i + 1 of all
// valuesPerFrame values, in 64 bits, limited to the int32 range; the last
// entry is 0. frameCount is at least 1.
void FluxCurve(const std::uint16_t* spectrum, std::int32_t* flux, std::int32_t frameCount,
               std::int32_t valuesPerFrame) noexcept;

// onset[j]: flux[j], raised by half where flux[j] is the first largest
// positive value of its window of peakWindow / 4 frames.
void RaisePeaks(const std::int32_t* flux, std::int32_t* onset, std::int32_t frameCount,
                std::int32_t peakWindow) noexcept;

// Both curves of a spectrum. Returns 0, or -1 (nothing written) when
// frameCount is below 1.
std::int32_t wfd2dvol_awd(const std::uint16_t* spectrum, std::int32_t* flux,
                          std::int32_t* onset, std::int32_t frameCount,
                          std::int32_t valuesPerFrame, std::int32_t peakWindow) noexcept;

}  // namespace korimbal::tempo
