// Access to the samples of interleaved PCM blocks, which carry no alignment:
// every sample is read and written bytewise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace korimbal::effects {

// Interleaved frames of kChannels samples, 8-bit unsigned (Sample = uint8_t)
// or 16-bit signed (Sample = int16_t).
template <typename Sample, int kChannels>
struct Frames {
  using SampleType = Sample;
  static constexpr std::int32_t kLow = std::numeric_limits<Sample>::min();
  static constexpr std::int32_t kHigh = std::numeric_limits<Sample>::max();
  // The level of silence of a frame: 128 per channel for 8-bit, 0 for 16-bit.
  static constexpr std::int32_t kCentreLevel = (sizeof(Sample) == 1 ? 128 : 0) * kChannels;

  // Byte offset of a sample; frames before the buffer pointer are negative.
  static std::ptrdiff_t Offset(std::int64_t frame, int channel) noexcept {
    return static_cast<std::ptrdiff_t>((frame * kChannels + channel) *
                                       static_cast<std::int64_t>(sizeof(Sample)));
  }
  static std::int32_t Load(const unsigned char* pcm, std::int64_t frame, int channel) noexcept {
    Sample s;
    std::memcpy(&s, pcm + Offset(frame, channel), sizeof s);
    return s;
  }
  static void Store(unsigned char* pcm, std::int64_t frame, int channel,
                    std::int32_t value) noexcept {
    const auto s = static_cast<Sample>(value);
    std::memcpy(pcm + Offset(frame, channel), &s, sizeof s);
  }
  // The sample (mono) or the sum of both channels (stereo).
  static std::int32_t Level(const unsigned char* pcm, std::int64_t frame) noexcept {
    std::int32_t level = 0;
    for (int c = 0; c < kChannels; ++c) level += Load(pcm, frame, c);
    return level;
  }
};

}  // namespace korimbal::effects
