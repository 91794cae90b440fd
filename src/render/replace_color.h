// Colour replacement across a whole 24-bit bitmap.
#pragma once

#include <cstdint>

#include "korimbal.h"

namespace korimbal::render {

// Replaces every pixel equal to colorMap[k] (the first such k < count) by
// colorMap[count + k]. Returns 0.
int ReplaceColor(const BitmapDesc& bitmap, const PixelColor* colorMap,
                 std::int32_t count) noexcept;

}  // namespace korimbal::render
