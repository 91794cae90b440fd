// The bitmap conventions shared by every drawing export: 24-bit pixels,
// rows padded to a multiple of 4 bytes and stored bottom-up, addressed from
// the top row down.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korimbal.h"

namespace korimbal::render {

// Bytes from one row to the next: 3 * width rounded up to a multiple of 4.
constexpr std::int64_t RowStride(std::int32_t width) noexcept {
  const std::int64_t bytes = 3 * static_cast<std::int64_t>(width);
  return bytes + (4 - bytes % 4) % 4;
}

// The pixel rows of a BitmapDesc. A bitmap without pixels (width or height
// 0 or less) has width and height 0, so that nothing is ever addressed.
struct BitmapRows {
  std::uint8_t* bits = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int64_t stride = 0;

  // First byte of screen row y (0 is the top row), 0 <= y < height.
  std::uint8_t* Row(std::int64_t y) const noexcept {
    return bits + static_cast<std::ptrdiff_t>((height - 1 - y) * stride);
  }
};

inline BitmapRows RowsOf(const BitmapDesc& desc) noexcept {
  BitmapRows rows;
  if (desc.width <= 0 || desc.height <= 0) return rows;
  rows.bits = static_cast<std::uint8_t*>(desc.bits);
  rows.width = desc.width;
  rows.height = desc.height;
  rows.stride = RowStride(desc.width);
  return rows;
}

// The PixelColor of the three bytes at `pixel` (its top byte is 0).
inline PixelColor ReadPixel(const std::uint8_t* pixel) noexcept {
  return static_cast<PixelColor>(pixel[0]) | static_cast<PixelColor>(pixel[1]) << 8 |
         static_cast<PixelColor>(pixel[2]) << 16;
}

// Copies the colour's three low bytes into the pixel's bytes 0 to 2.
inline void WritePixel(std::uint8_t* pixel, PixelColor color) noexcept {
  pixel[0] = static_cast<std::uint8_t>(color);
  pixel[1] = static_cast<std::uint8_t>(color >> 8);
  pixel[2] = static_cast<std::uint8_t>(color >> 16);
}

}  // namespace korimbal::render
