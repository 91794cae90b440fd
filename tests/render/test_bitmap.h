// A 24-bit bottom-up bitmap for the render tests, kept inside a larger buffer:
// guard bytes before and after the pixel rows and the padding at the end of
// every row hold a sentinel that no drawing export may change.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "korimbal.h"

namespace korimbal::testing {

class TestBitmap {
 public:
  static constexpr std::uint8_t kSentinel = 0xA5;
  static constexpr std::size_t kGuard = 64;

  // width x height pixels of colour `background`.
  TestBitmap(std::int32_t width, std::int32_t height, PixelColor background)
      : width_(width),
        height_(height),
        stride_((3 * static_cast<std::size_t>(width) + 3) / 4 * 4),
        buffer_(2 * kGuard + stride_ * static_cast<std::size_t>(height), kSentinel) {
    desc_.type = 0;
    desc_.width = width;
    desc_.height = height;
    desc_.widthBytes = static_cast<std::int32_t>(stride_);
    desc_.planes = 1;
    desc_.bitsPerPixel = 24;
    desc_.bits = buffer_.data() + kGuard;
    for (std::int32_t y = 0; y < height; ++y) {
      for (std::int32_t x = 0; x < width; ++x) SetPixel(x, y, background);
    }
  }

  BitmapDesc* desc() { return &desc_; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }

  // The pixel at screen column x, screen row y counted from the top.
  PixelColor Pixel(std::int32_t x, std::int32_t y) const {
    const std::uint8_t* p = PixelBytes(x, y);
    return static_cast<PixelColor>(p[0] | p[1] << 8 | p[2] << 16);
  }
  void SetPixel(std::int32_t x, std::int32_t y, PixelColor color) {
    std::uint8_t* p = PixelBytes(x, y);
    p[0] = static_cast<std::uint8_t>(color);
    p[1] = static_cast<std::uint8_t>(color >> 8);
    p[2] = static_cast<std::uint8_t>(color >> 16);
  }

  // The screen rows top-down as red, green, blue bytes (pixel bytes 2, 1, 0).
  std::vector<std::uint8_t> TopDownRgb() const {
    std::vector<std::uint8_t> rgb;
    for (std::int32_t y = 0; y < height_; ++y) {
      for (std::int32_t x = 0; x < width_; ++x) {
        const std::uint8_t* p = PixelBytes(x, y);
        rgb.insert(rgb.end(), {p[2], p[1], p[0]});
      }
    }
    return rgb;
  }

  // Success when every guard byte and every padding byte still holds the
  // sentinel.
  ::testing::AssertionResult SentinelsIntact() const {
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width_);
    for (std::size_t i = 0; i < buffer_.size(); ++i) {
      const bool inRows = i >= kGuard && i < kGuard + stride_ * static_cast<std::size_t>(height_);
      if (inRows && (i - kGuard) % stride_ < rowBytes) continue;
      if (buffer_[i] != kSentinel) {
        return ::testing::AssertionFailure()
               << "byte " << i << " of the buffer (pixel rows start at " << kGuard
               << ", stride " << stride_ << ") changed to " << int{buffer_[i]};
      }
    }
    return ::testing::AssertionSuccess();
  }

 private:
  const std::uint8_t* PixelBytes(std::int32_t x, std::int32_t y) const {
    return buffer_.data() + kGuard + static_cast<std::size_t>(height_ - 1 - y) * stride_ +
           3 * static_cast<std::size_t>(x);
  }
  std::uint8_t* PixelBytes(std::int32_t x, std::int32_t y) {
    return buffer_.data() + kGuard + static_cast<std::size_t>(height_ - 1 - y) * stride_ +
           3 * static_cast<std::size_t>(x);
  }

  std::int32_t width_;
  std::int32_t height_;
  std::size_t stride_;
  std::vector<std::uint8_t> buffer_;
  BitmapDesc desc_{};
};

}  // namespace korimbal::testing
