// Stereo channel matrix: side, mid, or one channel copied over the other.
#pragma once

#include <cstdint>

namespace korimbal::effects {

// Rewrites the frames of a stereo block in place by mode (1 side, 2 mid,
// 3 right := left, 4 left := right); other modes and channel counts leave it
// unchanged. Returns 0.
int Matrix(void* samples, std::int32_t byteCount, std::int32_t bits, std::int32_t channels,
           std::int32_t mode) noexcept;

}  // namespace korimbal::effects
