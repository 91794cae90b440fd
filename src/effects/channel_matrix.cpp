#include "effects/channel_matrix.h"

#include <cstddef>
#include <cstring>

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
  constexpr std::int32_t centre = sizeof(Sample) == 1 ? 128 : 0;
  for (std::int64_t i = 0; i < frames; ++i) {
    unsigned char* frame = pcm + static_cast<std::size_t>(i) * 2 * sizeof(Sample);
    Sample left, right;
    std::memcpy(&left, frame, sizeof left);
    std::memcpy(&right, frame + sizeof(Sample), sizeof right);
    const std::int32_t l = left, r = right;
    switch (mode) {
      case kSide:
        left = right = static_cast<Sample>((l - r) / 2 + centre);
        break;
      case kMid:
        left = right = static_cast<Sample>((l + r) / 2);
        break;
      case kLeftToRight:
        right = left;
        break;
      default:
        left = right;
        break;  // kRightToLeft
    }
    std::memcpy(frame, &left, sizeof left);
    std::memcpy(frame + sizeof(Sample), &right, sizeof right);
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
