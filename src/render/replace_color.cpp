#include "render/replace_color.h"

#include "render/bitmap.h"

namespace korimbal::render {

int ReplaceColor(const BitmapDesc& bitmap, const PixelColor* colorMap,
                 std::int32_t count) noexcept {
  const BitmapRows rows = RowsOf(bitmap);
  if (count <= 0) return 0;
  const PixelColor* replacements = colorMap + count;
  for (std::int64_t y = 0; y < rows.height; ++y) {
    std::uint8_t* pixel = rows.Row(y);
    for (std::int32_t x = 0; x < rows.width; ++x, pixel += 3) {
      // A pixel's value has a top byte of 0, so a colour to find with a
      // non-zero top byte never matches.
      const PixelColor value = ReadPixel(pixel);
      for (std::int32_t k = 0; k < count; ++k) {
        if (colorMap[k] == value) {
          WritePixel(pixel, replacements[k]);
          break;
        }
      }
    }
  }
  return 0;
}

}  // namespace korimbal::render
