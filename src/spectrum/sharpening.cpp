#include "spectrum/sharpening.h"

#include <cstddef>

#include "core/saturate.h"
#include "core/scratch_buffer.h"

namespace korimbal::spectrum {

std::int32_t SharpenBin(const std::uint16_t* frame, std::int64_t i, std::int64_t octaveBins,
                        std::int64_t twelfthBins) noexcept {
  const auto at = [frame](std::int64_t bin) -> std::int64_t {
    return frame[static_cast<std::size_t>(bin)];
  };
  const std::int64_t c = at(i - 1);
  const std::int64_t x = at(i);
  const std::int64_t e = at(i + 1);

  // Narrowing: against a louder neighbour the bin falls towards x * x / e,
  // which is smaller than x. The products need more than 31 bits.
  std::int64_t y = x;
  if (e > x) y = (x + x * x / e) / 2;
  if (c > x) y = (y + y * x / c) / 2;

  // Overtone reduction: a sixth of the bin an octave below, a twelfth of the
  // bin an octave and a fifth below.
  const std::int64_t o = i >= octaveBins ? at(i - octaveBins) : 0;
  const std::int64_t t = i >= twelfthBins ? at(i - twelfthBins) : 0;
  y = y - o / 6 - t / 12;
  return static_cast<std::int32_t>(core::Clamp<std::int64_t>(y, 0, 65535));
}

int SharpenSpectrum(std::uint16_t* spectrum, const SharpParams& params) noexcept {
  // Below one bin per semitone the octave look-back is no look-back at all,
  // and a negative one reaches past the frame.
  if (params.binsPerSemitone < 1) return -1;

  const std::int64_t values = params.valuesPerFrame;
  core::ScratchBuffer<std::int32_t> row(values > 0 ? static_cast<std::size_t>(values) : 0);
  if (!row.ok()) return -1;

  // A frame of fewer than three values has no inner bin.
  if (values < 3) return 0;
  const std::int64_t octaveBins = 12 * std::int64_t{params.binsPerSemitone};
  const std::int64_t twelfthBins = 19 * std::int64_t{params.binsPerSemitone};
  for (std::int64_t k = 0; k < params.frameCount; ++k) {
    const std::int64_t f = std::int64_t{params.firstFrame} + k;
    std::uint16_t* frame = spectrum + f * values;
    // The whole frame is computed from its unfiltered values before any bin
    // is written back; the first and last bin stay as they are.
    for (std::int64_t i = 1; i < values - 1; ++i) {
      row[static_cast<std::size_t>(i)] = SharpenBin(frame, i, octaveBins, twelfthBins);
    }
    for (std::int64_t i = 1; i < values - 1; ++i) {
      frame[i] = static_cast<std::uint16_t>(row[static_cast<std::size_t>(i)]);
    }
  }
  return 0;
}

}  // namespace korimbal::spectrum
