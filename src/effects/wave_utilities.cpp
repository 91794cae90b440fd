// GetWVol and AddWaveData.
#include "effects/wave_utilities.h"

#include <algorithm>
#include <cstddef>

#include "core/saturate.h"

namespace korimbal::effects {
namespace {

// Unsigned 8-bit PCM rests at 128 rather than 0, so this bias is taken off before a level is
// measured and put back after samples are mixed.
constexpr std::int32_t kSilence8 = 128;

// A sample on the 16-bit scale: 8-bit samples are (s - 128) x 256.
std::int32_t Level(const void* samples, bool sixteenBit, std::ptrdiff_t index) noexcept {
  if (sixteenBit) return static_cast<const std::int16_t*>(samples)[index];
  // The subtraction runs in 32 bits, so byte 0 gives -32768 and byte 255 gives 32512.
  return (static_cast<const std::uint8_t*>(samples)[index] - kSilence8) * 256;
}

// Works on the widened level because -32768 becomes 32768, one more than a 16-bit sample can hold.
std::int32_t Magnitude(std::int32_t level) noexcept { return level < 0 ? -level : level; }

}  // namespace

void GetWVol(const void* samples, std::int32_t bits, std::int32_t channels, std::int32_t block,
             std::int32_t count, std::int32_t& leftPeak, std::int32_t& rightPeak) noexcept {
  const bool sixteenBit = bits == 16;
  // The block start is formed in 64 bits: block x count passes 2^31 in
  // long recordings.
  const std::ptrdiff_t startFrame = std::ptrdiff_t{block} * count;
  // Peaks start at 0, so a count of 0 or less reads no sample and reports silence.
  std::int32_t left = 0;
  std::int32_t right = 0;
  if (channels == 1) {
    for (std::ptrdiff_t i = 0; i < count; ++i) {
      left = std::max(left, Magnitude(Level(samples, sixteenBit, startFrame + i)));
    }
    right = left;
  } else {
    for (std::ptrdiff_t i = 0; i < count; ++i) {
      // Stereo samples are interleaved, left first. With block 3, count 100 and i 5, the frame is
      // 305, so the left sample is at index 610 and the right at 611.
      const std::ptrdiff_t frame = 2 * (startFrame + i);
      left = std::max(left, Magnitude(Level(samples, sixteenBit, frame)));
      right = std::max(right, Magnitude(Level(samples, sixteenBit, frame + 1)));
    }
  }
  leftPeak = left;
  rightPeak = right;
}

void AddWaveData(void* target, const void* source, std::int32_t count, std::int32_t targetOffset,
                 std::int32_t sourceOffset, std::int32_t bits, std::int32_t channels,
                 std::int32_t subtract) noexcept {
  const std::ptrdiff_t perFrame = channels == 2 ? 2 : 1;
  // The 64-bit perFrame widens this product and the two offsets below. A count of 0 or less leaves
  // the target untouched.
  const std::ptrdiff_t samples = perFrame * count;
  const std::ptrdiff_t t0 = perFrame * targetOffset;
  const std::ptrdiff_t s0 = perFrame * sourceOffset;
  if (bits == 8) {
    auto* t = static_cast<std::uint8_t*>(target);
    const auto* s = static_cast<const std::uint8_t*>(source);
    for (std::ptrdiff_t i = 0; i < samples; ++i) {
      // Adding two biased samples counts the bias twice, so one is removed; subtracting cancels
      // it, so one is restored. For example, 200 + 200 - 128 = 272 is stored as 255, while 100 -
      // 200 + 128 = 28 fits.
      const std::int32_t sum =
          subtract == 0 ? t[t0 + i] + s[s0 + i] - kSilence8 : t[t0 + i] - s[s0 + i] + kSilence8;
      t[t0 + i] = static_cast<std::uint8_t>(core::Clamp(sum, 0, 255));
    }
  } else {
    auto* t = static_cast<std::int16_t*>(target);
    const auto* s = static_cast<const std::int16_t*>(source);
    for (std::ptrdiff_t i = 0; i < samples; ++i) {
      // Both operands are promoted to 32 bits, so the sum cannot overflow before it is limited:
      // 30000 + 10000 = 40000 is stored as 32767.
      const std::int32_t sum = subtract == 0 ? t[t0 + i] + s[s0 + i] : t[t0 + i] - s[s0 + i];
      t[t0 + i] = core::SaturateCast<std::int16_t>(sum);
    }
  }
}

}  // namespace korimbal::effects
