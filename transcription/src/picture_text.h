// Text on the picture: DejaVu Sans (built into the engine from Debian's
// fonts-dejavu-core) rasterised by FreeType, anti-aliased and blended onto
// an RGB image.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korimbal::transcription {

// Bytes that their owner fills (on several threads, say) rather than
// zeros first: a vector of them leaves the bytes it adds as they are.
template <typename T>
struct UnfilledAllocator : std::allocator<T> {
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using PixelBytes = std::vector<std::uint8_t, UnfilledAllocator<std::uint8_t>>;

// An RGB image, rows from the top.
struct RgbImage {
  int width = 0;
  int height = 0;
  PixelBytes pixels;  // 3 bytes per pixel, red first

  RgbImage() = default;
  RgbImage(int w, int h, std::uint32_t rgb);
  // Blends rgb over the pixel with opacity alpha (0 .. 255); outside, nothing.
  void Blend(int x, int y, std::uint32_t rgb, int alpha);
  void Set(int x, int y, std::uint32_t rgb) { Blend(x, y, rgb, 255); }
  void Fill(int x, int y, int w, int h, std::uint32_t rgb, int alpha = 255);
  std::uint32_t At(int x, int y) const;
};

// One font at a time on one thread: each picture makes its own.
class TextPainter {
 public:
  TextPainter();
  ~TextPainter();
  TextPainter(const TextPainter&) = delete;
  TextPainter& operator=(const TextPainter&) = delete;

  // The advance width of UTF-8 text at `px` pixels (the em size).
  int Width(const std::string& text, int px);
  // Draws UTF-8 text with its baseline at `baseline` and its left edge at x.
  void Draw(RgbImage& image, int x, int baseline, const std::string& text, int px, std::uint32_t rgb);
  // The same, turned a quarter to the left (reading upwards), its baseline
  // at column x and its start at row `bottom`.
  void DrawUpwards(RgbImage& image, int x, int bottom, const std::string& text, int px, std::uint32_t rgb);

 private:
  struct Glyph {
    int left = 0, top = 0, width = 0, rows = 0, advance = 0;
    std::vector<std::uint8_t> coverage;
  };
  const Glyph& GlyphOf(char32_t c, int px);

  struct Face;
  std::unique_ptr<Face> face_;
  std::map<std::pair<char32_t, int>, Glyph> glyphs_;
};

}  // namespace korimbal::transcription
