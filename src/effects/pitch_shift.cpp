#include "effects/pitch_shift.h"

#include <cstddef>
#include <cstring>

#include "effects/pcm_frames.h"

namespace korimbal::effects {
namespace {

// Output frame i lies at input position i * s / m: between frames q and
// q + 1, r / m of the way. The position and the weighted sum are formed in
// 64 bits, so no block size overflows them. Frame q + 1 is read only where
// its weight r is not 0: the first frame after the block is then never read
// unless the interpolation needs it.
template <typename Sample, int kChannels>
void Resample(const unsigned char* in, unsigned char* out, std::int64_t s,
              std::int64_t m) noexcept {
  using F = Frames<Sample, kChannels>;
  std::int64_t position = 0;
  for (std::int64_t i = 0; i < m; ++i) {
    const std::int64_t q = position / m;
    const std::int64_t r = position % m;
    for (int c = 0; c < kChannels; ++c) {
      std::int64_t sum = std::int64_t{F::Load(in, q, c)} * (m - r);
      if (r != 0) sum += std::int64_t{F::Load(in, q + 1, c)} * r;
      // A weighted mean of two samples: always within the sample range.
      F::Store(out, i, c, static_cast<std::int32_t>(sum / m));
    }
    position += s;
  }
}

}  // namespace

int PitchShift(const void* input, void* output, std::int32_t inputLength, std::int32_t outputLength,
               std::int32_t bits, std::int32_t channels) noexcept {
  if (inputLength < 0 || outputLength < 0) return -1;
  const auto* in = static_cast<const unsigned char*>(input);
  auto* out = static_cast<unsigned char*>(output);
  if (inputLength == outputLength) {
    std::memmove(out, in, static_cast<std::size_t>(inputLength));
    return 0;
  }
  const bool eight = bits == 8;
  const bool mono = channels == 1;
  const std::int32_t frameSize = (eight ? 1 : 2) * (mono ? 1 : 2);
  const std::int64_t s = inputLength / frameSize;
  const std::int64_t m = outputLength / frameSize;
  if (eight && mono) {
    Resample<std::uint8_t, 1>(in, out, s, m);
  } else if (eight) {
    Resample<std::uint8_t, 2>(in, out, s, m);
  } else if (mono) {
    Resample<std::int16_t, 1>(in, out, s, m);
  } else {
    Resample<std::int16_t, 2>(in, out, s, m);
  }
  return 0;
}

}  // namespace korimbal::effects
