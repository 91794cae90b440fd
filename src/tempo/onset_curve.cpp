/*
 * Turns a spectrum into an onset curve in two passes. The first reduces each pair of neighbouring
 * frames to one rise value, and the second copies those values while emphasising local peaks. The
 * second pass reads flux entries on both sides of the current one, so flux must be complete before
 * it starts and onset must be a separate array.
 */
#include "tempo/onset_curve.h"

#include <algorithm>
#include <cstddef>

#include "core/saturate.h"

namespace korimbal::tempo {

void FluxCurve(const std::uint16_t* spectrum, std::int32_t* flux, std::int32_t frameCount,
               std::int32_t valuesPerFrame) noexcept {
  const std::size_t values = valuesPerFrame > 0 ? static_cast<std::size_t>(valuesPerFrame) : 0;
  for (std::int32_t i = 0; i + 1 < frameCount; ++i) {
    const std::uint16_t* now = spectrum + static_cast<std::size_t>(i) * values;
    const std::uint16_t* next = now + values;
    // A frame of more than 32768 values can rise by more than 2^31 in all.
    std::int64_t sum = 0;
    for (std::size_t j = 0; j < values; ++j) {
      if (next[j] > now[j]) sum += next[j] - now[j];
    }
    flux[i] = core::SaturateCast<std::int32_t>(sum);
  }
  flux[frameCount - 1] = 0;
}

void RaisePeaks(const std::int32_t* flux, std::int32_t* onset, std::int32_t frameCount,
                std::int32_t peakWindow) noexcept {
  // A peakWindow of 20 gives W = 5 and K = 2, so frame 10 is compared with frames 8 to 12. Below 4
  // the window is empty and nothing is raised.
  const std::int64_t W = peakWindow / 4;
  const std::int64_t K = W / 2;
  for (std::int64_t j = 0; j < frameCount; ++j) {
    const std::int64_t lo = std::max<std::int64_t>(0, j - K);
    const std::int64_t hi = std::min<std::int64_t>(frameCount, lo + W);
    // First index of the window's largest positive value; -1 when none.
    std::int64_t peak = -1;
    std::int32_t largest = 0;
    for (std::int64_t k = lo; k < hi; ++k) {
      // The strict comparison keeps the earliest of equal values, so a plateau within one window
      // is not raised twice.
      if (flux[k] > largest) {
        largest = flux[k];
        peak = k;
      }
    }
    const std::int64_t value = flux[j];
    onset[j] = peak == j ? core::SaturateCast<std::int32_t>(value + value / 2)
                         : static_cast<std::int32_t>(value);
  }
}

std::int32_t wfd2dvol_awd(const std::uint16_t* spectrum, std::int32_t* flux,
                          std::int32_t* onset, std::int32_t frameCount,
                          std::int32_t valuesPerFrame, std::int32_t peakWindow) noexcept {
  if (frameCount < 1) return -1;  // there is no last flux entry to clear
  FluxCurve(spectrum, flux, frameCount, valuesPerFrame);
  RaisePeaks(flux, onset, frameCount, peakWindow);
  return 0;
}

}  // namespace korimbal::tempo
