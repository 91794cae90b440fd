#include "spectrum/smoothing.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <utility>

#include "core/scratch_buffer.h"

namespace korimbal::spectrum {

std::int32_t ClosestAverage(std::int32_t x, std::int32_t backward, std::int32_t centred,
                            std::int32_t forward) noexcept {
  const std::int32_t dB = std::abs(backward - x);
  const std::int32_t dC = std::abs(centred - x);
  const std::int32_t dF = std::abs(forward - x);
  if (dB < dC) return dB < dF ? backward : forward;
  return dC < dF ? centred : forward;
}

int SmoothSpectrum(std::uint16_t* spectrum, const SmoothParams& params) noexcept {
  // The range is clipped at both ends of the array; the end is formed in 64
  // bits so that no firstFrame + frameCount can wrap past the upper guard.
  const std::int64_t totalFrames = params.totalFrames;
  const std::int64_t begin = std::max<std::int64_t>(params.firstFrame, 0);
  const std::int64_t end =
      std::min(std::int64_t{params.firstFrame} + std::int64_t{params.frameCount}, totalFrames);
  if (end - begin <= 0) return -1;

  const std::size_t values =
      params.valuesPerFrame > 0 ? static_cast<std::size_t>(params.valuesPerFrame) : 0;
  // All three rows are taken before any frame is touched, so a failure leaves
  // the spectrum as it was.
  core::ScratchBuffer<std::int32_t> olderRow(values);
  core::ScratchBuffer<std::int32_t> previousRow(values);
  core::ScratchBuffer<std::int32_t> outputRow(values);
  if (!olderRow.ok() || !previousRow.ok() || !outputRow.ok()) return -1;

  // The history starts silent: the two frames before the range count as 0
  // even where the array holds them.
  std::int32_t* older = olderRow.data();
  std::int32_t* previous = previousRow.data();
  std::int32_t* output = outputRow.data();

  for (std::int64_t f = begin; f < end; ++f) {
    std::uint16_t* frame = spectrum + static_cast<std::size_t>(f) * values;
    const bool hasNext = f + 1 < totalFrames;
    const bool hasAfterNext = f + 2 < totalFrames;
    for (std::size_t j = 0; j < values; ++j) {
      const std::int32_t x = frame[j];
      const std::int32_t p = hasNext ? frame[values + j] : 0;
      const std::int32_t backward = (older[j] + x + previous[j]) / 3;
      const std::int32_t centred = hasNext ? (previous[j] + x + p) / 3 : 0;
      const std::int32_t forward = hasAfterNext ? (x + p + frame[2 * values + j]) / 3 : 0;
      output[j] = ClosestAverage(x, backward, centred, forward);
    }
    // The older row takes the previous one, the previous row the frame's
    // unfiltered values; only then is the frame overwritten.
    std::swap(older, previous);
    for (std::size_t j = 0; j < values; ++j) {
      previous[j] = frame[j];
      frame[j] = static_cast<std::uint16_t>(output[j]);
    }
  }
  return 0;
}

}  // namespace korimbal::spectrum
