// Time smoothing of a spectrum: each value replaced by the closest of three
// three-frame averages around it.
#pragma once

#include <cstdint>

#include "korimbal.h"

namespace korimbal::spectrum {

// Of the three candidate averages of a value x, the one closest to x. Ties go
// to forward over the other two and to centred over backward.
std::int32_t ClosestAverage(std::int32_t x, std::int32_t backward, std::int32_t centred,
                            std::int32_t forward) noexcept;

// Filters frames firstFrame .. firstFrame + frameCount - 1, clipped to
// 0 .. totalFrames - 1, in place. Returns 0, or -1 (spectrum unchanged) when
// the clipped range is empty or the three scratch rows cannot be had.
int SmoothSpectrum(std::uint16_t* spectrum, const SmoothParams& params) noexcept;

}  // namespace korimbal::spectrum
