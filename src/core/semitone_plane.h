// One value per semitone of one spectrum plane, and the peak picking that
// the note chain and the chord profile apply to such rows.
#pragma once

#include <cstdint>
#include <cstring>

namespace korimbal::core {

// The centre bin (binsPerSemitone / 2) of every semitone of a plane, frame
// by frame. The plane is addressed in bytes from base + byteOffset, so an
// odd byteOffset is allowed: values are copied out rather than read through
// a uint16_t pointer.
class SemitonePlane {
 public:
  SemitonePlane(const void* base, std::int64_t byteOffset, std::int64_t frameStride,
                std::int64_t binsPerSemitone) noexcept
      : base_(static_cast<const unsigned char*>(base)),
        byteOffset_(byteOffset),
        frameStride_(frameStride),
        binsPerSemitone_(binsPerSemitone) {}

  // The value of semitone i in frame f.
  std::int32_t operator()(std::int64_t f, std::int64_t i) const noexcept {
    const std::int64_t element = f * frameStride_ + i * binsPerSemitone_ + binsPerSemitone_ / 2;
    std::uint16_t value = 0;
    std::memcpy(&value, base_ + (byteOffset_ + 2 * element), sizeof value);
    return value;
  }

 private:
  const unsigned char* base_;
  std::int64_t byteOffset_;
  std::int64_t frameStride_;
  std::int64_t binsPerSemitone_;
};

// A semitone of value x against h, the loudest of the two semitones either
// side of it: 0 when a neighbour is louder (or as loud), scaled down to
// 3 * (x - h) when it leads by less than half again, x otherwise.
constexpr std::int32_t PeakPick(std::int32_t x, std::int32_t h) noexcept {
  if (x < h) return 0;
  if (2 * x < 3 * h) return 3 * (x - h);
  return x;
}

}  // namespace korimbal::core
