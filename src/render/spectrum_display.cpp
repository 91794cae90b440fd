#include "render/spectrum_display.h"

#include <algorithm>
#include <cstddef>

#include "core/saturate.h"
#include "render/bitmap.h"

namespace korimbal::render {
namespace {

constexpr std::int32_t kModePlain = 0;
constexpr std::int32_t kModePitchPeak = 100;
constexpr std::int64_t kOpaque = 256;  // opacity weight of an opaque pixel

std::int32_t PaletteIndex(std::int64_t value) noexcept {
  return static_cast<std::int32_t>(core::Clamp<std::int64_t>(value, 0, kPaletteLast));
}

// Mode 0: the magnitude times the gain, 1024 being unity.
void PlainIntensities(const std::uint16_t* p, std::int32_t n, std::int32_t gain,
                      std::int32_t* intensity) noexcept {
  for (std::int32_t i = 0; i < n; ++i) {
    intensity[i] = PaletteIndex((std::int64_t{p[i]} * gain) >> 10);
  }
}

// Modes 1 to 99: g percent of the secondary spectrum blended into the
// primary, then a contrast curve that keeps three quarters of the column's
// maximum in place and pushes values away from it. The blended values are
// kept in the work area between the two passes.
void BlendIntensities(const std::uint16_t* p, const std::uint16_t* q, std::int32_t n,
                      std::int32_t gain, std::int32_t g, std::int32_t* intensity) noexcept {
  const std::int64_t B = std::min<std::int64_t>(256, std::int64_t{g} * 256 / 100);
  std::int64_t M = 1;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int64_t v = (std::int64_t{p[i]} * (256 - B) + std::int64_t{q[i]} * B) >> 8;
    intensity[i] = core::SaturateCast<std::int32_t>(v);
    M = std::max<std::int64_t>(M, intensity[i]);
  }
  std::int64_t E = M * 75 / 100;
  if (E == 0) E = 1;
  const std::int64_t F = std::int64_t{g} * 256 / 49;
  const std::int64_t K = (std::int64_t{g} + 100) * gain / 100;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int64_t v = intensity[i];
    const std::int64_t y = (v * (256 - F) + F * (v * v / E)) >> 8;
    intensity[i] = PaletteIndex((y * K) >> 10);
  }
}

// q[j], or 0 for a bin outside the frame.
std::int64_t BinOrZero(const std::uint16_t* q, std::int32_t n, std::int64_t j) noexcept {
  return j >= 0 && j < n ? std::int64_t{q[static_cast<std::size_t>(j)]} : 0;
}

// Mode 100: the one bin of the secondary spectrum whose harmonic sum is the
// largest gets an intensity; the octave below and the fifth above count
// against a bin, since the bin would then itself be an overtone.
void PitchPeakIntensities(const std::uint16_t* q, std::int32_t n, std::int32_t s,
                          std::int32_t gain, std::int32_t* intensity) noexcept {
  if (n <= 0) return;
  const std::int64_t semitone = s;
  std::int64_t best = 0;
  std::int64_t bestValue = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t h = 5 * BinOrZero(q, n, i) + 4 * BinOrZero(q, n, i + 12 * semitone) +
                           3 * BinOrZero(q, n, i + 19 * semitone) +
                           3 * BinOrZero(q, n, i + 24 * semitone) -
                           3 * BinOrZero(q, n, i - 12 * semitone) -
                           3 * BinOrZero(q, n, i + 7 * semitone);
    if (h > bestValue) best = i, bestValue = h;
  }
  std::fill(intensity, intensity + n, 0);
  intensity[best] = PaletteIndex((bestValue * gain) >> 12);
}

// Paints frames' intensities into rectangles of columns, bin by bin.
class ColumnPainter {
 public:
  ColumnPainter(const BitmapRows& rows, const PixelColor* whiteKeyPalette,
                const PixelColor* blackKeyPalette, const SpectrumView& view,
                std::int64_t rowCount) noexcept
      : rows_(rows),
        white_(whiteKeyPalette),
        black_(blackKeyPalette),
        n_(view.valuesPerFrame),
        s_(view.binsPerSemitone),
        scrollY_(view.scrollY),
        rowCount_(rowCount),
        zoomNum_(view.zoomYNum),
        zoomDen_(view.zoomYDen),
        T_(std::int64_t{view.opacityPercent} * 256 / 100) {}

  // Paints the frame whose intensities are given over columns x0 .. x1 - 1,
  // the highest bin n - 1 at the top.
  void Paint(std::int64_t x0, std::int64_t x1, const std::int32_t* intensity) const noexcept {
    const std::int64_t Y1 = zoomNum_, Y2 = zoomDen_, I = scrollY_;
    if (Y1 >= Y2) {
      // Magnifying: each bin covers one or more rows.
      for (std::int64_t j = Y2 * I / Y1; j <= n_ - 1; ++j) {
        std::int64_t r0 = j * Y1 / Y2 - I;
        if (r0 < 0) r0 = 0;
        if (r0 >= rowCount_) break;
        const std::int64_t r1 = std::min(rowCount_, (j + 1) * Y1 / Y2 - I);
        const std::int64_t bin = n_ - 1 - j;
        Fill(x0, x1, r0, r1, Color(bin, intensity[bin]));
      }
    } else {
      // Reducing: each row shows one bin; rows below bin 0 stay as they are.
      for (std::int64_t y = 0; y < rowCount_; ++y) {
        const std::int64_t bin = n_ - 1 - (I + y) * Y2 / Y1;
        if (bin < 0) break;
        Fill(x0, x1, y, y + 1, Color(bin, intensity[bin]));
      }
    }
  }

 private:
  PixelColor Color(std::int64_t bin, std::int32_t intensity) const noexcept {
    const PixelColor* palette = IsBlackKeyBin(bin, s_) ? black_ : white_;
    return palette[core::Clamp(intensity, 0, kPaletteLast)];
  }

  // Columns x0 .. x1 - 1 of rows y0 .. y1 - 1.
  void Fill(std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1,
            PixelColor color) const noexcept {
    for (std::int64_t y = y0; y < y1; ++y) {
      std::uint8_t* pixel = rows_.Row(y) + 3 * x0;
      for (std::int64_t x = x0; x < x1; ++x, pixel += 3) Blend(pixel, color);
    }
  }

  void Blend(std::uint8_t* pixel, PixelColor color) const noexcept {
    if (T_ == kOpaque) {
      WritePixel(pixel, color);
      return;
    }
    for (int b = 0; b < 3; ++b) {
      const std::int64_t fresh = (color >> (8 * b)) & 0xFF;
      pixel[b] = static_cast<std::uint8_t>((pixel[b] * (kOpaque - T_) + fresh * T_) >> 8);
    }
  }

  BitmapRows rows_;
  const PixelColor* white_;
  const PixelColor* black_;
  std::int64_t n_;
  std::int32_t s_;
  std::int64_t scrollY_;
  std::int64_t rowCount_;
  std::int64_t zoomNum_;
  std::int64_t zoomDen_;
  std::int64_t T_;
};

}  // namespace

bool IsBlackKeyBin(std::int64_t bin, std::int32_t s) noexcept {
  switch ((bin / s) % 12) {
    case 1:
    case 3:
    case 6:
    case 8:
    case 10:
      return true;
    default:
      return false;
  }
}

void ColumnIntensities(const std::uint16_t* p, const std::uint16_t* q, std::int32_t n,
                       std::int32_t s, std::int32_t gain, std::int32_t mode,
                       std::int32_t* intensity) noexcept {
  if (mode == kModePlain) {
    PlainIntensities(p, n, gain, intensity);
  } else if (mode == kModePitchPeak) {
    PitchPeakIntensities(q, n, s, gain, intensity);
  } else {
    BlendIntensities(p, q, n, gain, mode, intensity);
  }
}

int DrawGraph5(const BitmapDesc& bitmap, const std::uint16_t* primary,
               const std::uint16_t* secondary, const PixelColor* whiteKeyPalette,
               const PixelColor* blackKeyPalette, const SpectrumView& view,
               std::int32_t* work) noexcept {
  const BitmapRows rows = RowsOf(bitmap);
  // The view is cut at the bitmap's edges: the columns and rows beyond them
  // would be painted outside the pixel rows.
  const std::int64_t W = std::min(view.viewWidth, rows.width);
  const std::int64_t rowCount = std::min(view.viewHeight, rows.height);
  if (W <= 0 || rowCount <= 0) return 0;

  const ColumnPainter painter(rows, whiteKeyPalette, blackKeyPalette, view, rowCount);
  const std::int64_t n = view.valuesPerFrame;
  const bool readsSecondary = view.mode != kModePlain;
  const auto intensities = [&](std::int64_t e) {
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(e * n);
    ColumnIntensities(primary + offset, readsSecondary ? secondary + offset : nullptr,
                      view.valuesPerFrame, view.binsPerSemitone, view.gain, view.mode, work);
  };

  const std::int64_t a = view.zoomXNum, b = view.zoomXDen, d = view.scrollX;
  if (a >= b) {
    // Magnifying: each frame covers one or more columns.
    for (std::int64_t e = b * d / a; e < view.frameCount; ++e) {
      std::int64_t x0 = e * a / b - d;
      if (x0 < 0) x0 = 0;
      if (x0 >= W) break;
      const std::int64_t x1 = std::min(W, (e + 1) * a / b - d);
      intensities(e);
      painter.Paint(x0, x1, work);
    }
  } else {
    // Reducing: each column shows one frame.
    for (std::int64_t i = 0; i < W; ++i) {
      const std::int64_t e = (b * d + i * b) / a;
      if (e >= view.frameCount) break;
      intensities(e);
      painter.Paint(i, i + 1, work);
    }
  }
  return 0;
}

}  // namespace korimbal::render
