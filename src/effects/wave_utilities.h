// Peak levels and mixing of PCM blocks.
#pragma once

#include <cstdint>

namespace korimbal::effects {

// The peaks (0..32768, on the 16-bit scale) of frames block x count ..
// block x count + count - 1. bits 16 selects 16-bit samples, any other value
// 8-bit; channels 1 selects mono (right peak = left peak), any other value
// stereo.
void GetWVol(const void* samples, std::int32_t bits, std::int32_t channels, std::int32_t block,
             std::int32_t count, std::int32_t& leftPeak, std::int32_t& rightPeak) noexcept;

// Adds (subtract 0) or subtracts count frames of source, from sourceOffset,
// into target, from targetOffset, saturating at the sample range. bits 8
// selects 8-bit samples, any other value 16-bit; channels 2 selects stereo,
// any other value mono.
void AddWaveData(void* target, const void* source, std::int32_t count, std::int32_t targetOffset,
                 std::int32_t sourceOffset, std::int32_t bits, std::int32_t channels,
                 std::int32_t subtract) noexcept;

}  // namespace korimbal::effects
