// Pitch sharpening of a spectrum: peaks narrowed against louder neighbours,
// part of the octave and twelfth below taken away.
#pragma once

#include <cstdint>

#include "korimbal.h"

namespace korimbal::spectrum {

// The sharpened value of bin i (1 <= i <= V - 2) of one frame, with
// octaveBins = 12 * s and twelfthBins = 19 * s; 0 .. 65535.
std::int32_t SharpenBin(const std::uint16_t* frame, std::int64_t i, std::int64_t octaveBins,
                        std::int64_t twelfthBins) noexcept;

// Sharpens frames firstFrame .. firstFrame + frameCount - 1 in place.
// Returns 0, or -1 (spectrum unchanged) when binsPerSemitone is below 1 or
// the scratch row cannot be had.
int SharpenSpectrum(std::uint16_t* spectrum, const SharpParams& params) noexcept;

}  // namespace korimbal::spectrum
