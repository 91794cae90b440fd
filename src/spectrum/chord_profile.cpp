#include "spectrum/chord_profile.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/saturate.h"
#include "core/semitone_plane.h"

namespace korimbal::spectrum {

int ChordProfile(std::int32_t byteOffset, const ChordParams& params, std::int32_t* profile,
                 double* work, const double* octaveWeights, std::int32_t startFrame,
                 std::int32_t endFrame, std::int32_t decay) noexcept {
  const std::int64_t n = params.semitoneCount;
  double* accumulators = work + kAccumulatorOffset;
  for (std::int64_t i = 0; i < n; ++i) accumulators[i] = 0.0;

  const std::int64_t frameCount = std::int64_t{endFrame} - std::int64_t{startFrame};
  std::fill(profile, profile + 12, 0);
  // No frame, no average: the twelve zeros stand without a division by 0.
  if (frameCount <= 0) return 0;

  const core::SemitonePlane magnitude(params.spectrumBase, byteOffset, params.frameStride,
                                      params.binsPerSemitone);
  const double frames = static_cast<double>(frameCount);
  for (std::int64_t k = 0; k < frameCount; ++k) {
    const std::int64_t f = std::int64_t{startFrame} + k;

    // Peak picking against the semitones up to two either way.
    for (std::int64_t i = 0; i < n; ++i) {
      std::int32_t h = 0;
      for (std::int64_t m = std::max<std::int64_t>(i - 2, 0); m <= std::min(i + 2, n - 1); ++m) {
        if (m != i) h = std::max(h, magnitude(f, m));
      }
      work[i] = static_cast<double>(core::PeakPick(magnitude(f, i), h));
    }

    // Overtone discount: a sixth of the octave and twelfth below, then the
    // accumulation, with the decay weight (N - floor(k/2)) / N where asked.
    const double weight = static_cast<double>(frameCount - k / 2);
    for (std::int64_t i = 0; i < n; ++i) {
      const double octaveBelow = i >= 12 ? work[i - 12] : 0.0;
      const double twelfthBelow = i >= 19 ? work[i - 19] : 0.0;
      double y = work[i] - (octaveBelow + twelfthBelow) / 6.0;
      if (y < 0.0) y = 0.0;
      accumulators[i] += decay == 0 ? y : y * weight / frames;
    }
  }

  // The frame average of each semitone, weighted by its octave, truncated per
  // semitone; the sums are kept in 64 bits and saturated into the profile.
  std::int64_t sums[12] = {};
  for (std::int64_t i = 0; i < n; ++i) {
    const double octaveWeight = octaveWeights[(std::int64_t{params.lowestNote} + i) / 12];
    sums[i % 12] += core::SaturateFromDouble<std::int32_t>(octaveWeight * accumulators[i] / frames);
  }
  for (int k = 0; k < 12; ++k) profile[k] = core::SaturateCast<std::int32_t>(sums[k]);
  return 0;
}

}  // namespace korimbal::spectrum
