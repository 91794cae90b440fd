#include "effects/channel_matrix.h"

#include "effects/pcm_frames.h"

namespace korimbal::effects {
namespace {

enum MatrixMode : std::int32_t {
  kSide = 1,
  kMid = 2,
  kLeftToRight = 3,
  kRightToLeft = 4,
};

// 8-bit samples are unsigned bytes with silence at 128: the side signal is
// re-centred, the mid signal of two centred values stays centred. Every
// result lies within the sample range.
template <typename Sample>
void Mix(unsigned char* pcm, std::int64_t frames, std::int32_t mode) noexcept {
  using F = Frames<Sample, 2>;
  constexpr std::int32_t centre = sizeof(Sample) == 1 ? 128 : 0;
  for (std::int64_t i = 0; i < frames; ++i) {
    std::int32_t left = F::Load(pcm, i, 0);
    std::int32_t right = F::Load(pcm, i, 1);
    switch (mode) {
      case kSide:
        left = right = (left - right) / 2 + centre;
        break;
      case kMid:
        left = right = (left + right) / 2;
        break;
      case kLeftToRight:
        right = left;
        break;
      default:
        left = right;
        break;  // kRightToLeft
    }
    F::Store(pcm, i, 0, left);
    F::Store(pcm, i, 1, right);
  }
}

}  // namespace

int Matrix(void* samples, std::int32_t byteCount, std::int32_t bits, std::int32_t channels,
           std::int32_t mode) noexcept {
  if (channels != 2 || mode < kSide || mode > kRightToLeft) return 0;
  auto* pcm = static_cast<unsigned char*>(samples);
  if (bits == 8) {
    Mix<std::uint8_t>(pcm, byteCount / 2, mode);
  } else {
    Mix<std::int16_t>(pcm, byteCount / 4, mode);
  }
  return 0;
}

}  // namespace korimbal::effects
