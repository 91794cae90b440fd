#include "render/spectrum_display.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/saturate.h"
#include "core/scratch_buffer.h"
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
void PitchPeakIntensities(const std::uint16_t* q, std::int32_t n, std::int32_t s, std::int32_t gain,
                          std::int32_t* intensity) noexcept {
  if (n <= 0) return;
  const std::int64_t semitone = s;
  std::int64_t best = 0;
  std::int64_t bestValue = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t h =
        5 * BinOrZero(q, n, i) + 4 * BinOrZero(q, n, i + 12 * semitone) +
        3 * BinOrZero(q, n, i + 19 * semitone) + 3 * BinOrZero(q, n, i + 24 * semitone) -
        3 * BinOrZero(q, n, i - 12 * semitone) - 3 * BinOrZero(q, n, i + 7 * semitone);
    if (h > bestValue) best = i, bestValue = h;
  }
  std::fill(intensity, intensity + n, 0);
  intensity[best] = PaletteIndex((bestValue * gain) >> 12);
}

// The part of the view that lies inside the bitmap, and how its pixels are
// written: the view is cut at the bitmap's edges, since the columns and rows
// beyond them would lie outside the pixel rows.
class SpectrumCanvas {
 public:
  SpectrumCanvas(const BitmapDesc& bitmap, const PixelColor* whiteKeyPalette,
                 const PixelColor* blackKeyPalette, const SpectrumView& view) noexcept
      : rows_(RowsOf(bitmap)),
        white_(whiteKeyPalette),
        black_(blackKeyPalette),
        s_(view.binsPerSemitone),
        width_(std::min(view.viewWidth, rows_.width)),
        height_(std::min(view.viewHeight, rows_.height)),
        T_(std::int64_t{view.opacityPercent} * 256 / 100) {}

  std::int64_t width() const noexcept { return width_; }
  std::int64_t height() const noexcept { return height_; }
  bool empty() const noexcept { return width_ <= 0 || height_ <= 0; }

  const PixelColor* PaletteOf(std::int64_t bin) const noexcept {
    return IsBlackKeyBin(bin, s_) ? black_ : white_;
  }

  std::uint8_t* Row(std::int64_t y) const noexcept { return rows_.Row(y); }

  // Columns x0 .. x1 - 1 of a row in one colour.
  void Fill(std::uint8_t* row, std::int64_t x0, std::int64_t x1, PixelColor color) const noexcept {
    std::uint8_t* pixel = row + 3 * x0;
    if (T_ == kOpaque) {
      for (std::int64_t x = x0; x < x1; ++x, pixel += 3) WritePixel(pixel, color);
      return;
    }
    std::uint8_t fresh[3];
    WritePixel(fresh, color);
    for (std::int64_t x = x0; x < x1; ++x, pixel += 3) Blend(pixel, fresh, 3);
  }

  // `bytes` bytes of ready pixels laid over the bitmap from `target` on.
  void Put(std::uint8_t* target, const std::uint8_t* pixels, std::size_t bytes) const noexcept {
    if (T_ == kOpaque) {
      std::memcpy(target, pixels, bytes);
    } else {
      Blend(target, pixels, bytes);
    }
  }

 private:
  // Each byte becomes (old * (256 - T) + new * T) >> 8.
  void Blend(std::uint8_t* target, const std::uint8_t* fresh, std::size_t bytes) const noexcept {
    const std::int64_t keep = kOpaque - T_, take = T_;
    for (std::size_t i = 0; i < bytes; ++i) {
      target[i] = static_cast<std::uint8_t>((target[i] * keep + fresh[i] * take) >> 8);
    }
  }

  BitmapRows rows_;
  const PixelColor* white_;
  const PixelColor* black_;
  std::int32_t s_;
  std::int64_t width_;
  std::int64_t height_;
  std::int64_t T_;
};

// Calls visit(e, x0, x1) for every frame e that the view's first W columns
// show, in order, with its columns x0 .. x1 - 1.
template <typename Visit>
void ForEachFrameSpan(const SpectrumView& view, std::int64_t W, Visit&& visit) noexcept {
  const std::int64_t a = view.zoomXNum, b = view.zoomXDen, d = view.scrollX;
  if (a >= b) {
    // Magnifying: each frame covers one or more columns.
    for (std::int64_t e = b * d / a; e < view.frameCount; ++e) {
      std::int64_t x0 = e * a / b - d;
      if (x0 < 0) x0 = 0;
      if (x0 >= W) break;
      visit(e, x0, std::min(W, (e + 1) * a / b - d));
    }
  } else {
    // Reducing: each column shows one frame.
    for (std::int64_t i = 0; i < W; ++i) {
      const std::int64_t e = (b * d + i * b) / a;
      if (e >= view.frameCount) break;
      visit(e, i, i + 1);
    }
  }
}

// Calls visit(bin, r0, r1) for every bin that the view's first rowCount rows
// show, from the top (bin n - 1) down, with its rows r0 .. r1 - 1. Rows
// below bin 0 are not visited.
template <typename Visit>
void ForEachBinSpan(const SpectrumView& view, std::int64_t rowCount, Visit&& visit) noexcept {
  const std::int64_t n = view.valuesPerFrame;
  const std::int64_t Y1 = view.zoomYNum, Y2 = view.zoomYDen, I = view.scrollY;
  if (Y1 >= Y2) {
    // Magnifying: each bin covers one or more rows.
    for (std::int64_t j = Y2 * I / Y1; j <= n - 1; ++j) {
      std::int64_t r0 = j * Y1 / Y2 - I;
      if (r0 < 0) r0 = 0;
      if (r0 >= rowCount) break;
      visit(n - 1 - j, r0, std::min(rowCount, (j + 1) * Y1 / Y2 - I));
    }
  } else {
    // Reducing: each row shows one bin.
    for (std::int64_t y = 0; y < rowCount; ++y) {
      const std::int64_t bin = n - 1 - (I + y) * Y2 / Y1;
      if (bin < 0) break;
      visit(bin, y, y + 1);
    }
  }
}

// Frame e's intensities into the work area.
void FrameIntensities(const std::uint16_t* primary, const std::uint16_t* secondary,
                      const SpectrumView& view, std::int64_t e, std::int32_t* work) noexcept {
  const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(e * view.valuesPerFrame);
  // Mode 0 never reads the secondary spectrum, which may then be null.
  const std::uint16_t* q = view.mode == kModePlain ? nullptr : secondary + offset;
  ColumnIntensities(primary + offset, q, view.valuesPerFrame, view.binsPerSemitone, view.gain,
                    view.mode, work);
}

std::uint8_t PaletteEntry(std::int32_t intensity) noexcept {
  return static_cast<std::uint8_t>(core::Clamp(intensity, 0, kPaletteLast));
}

// The columns of one frame in a strip.
struct ColumnSpan {
  std::int64_t x0;
  std::int64_t x1;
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

void PaintByColumns(const BitmapDesc& bitmap, const std::uint16_t* primary,
                    const std::uint16_t* secondary, const PixelColor* whiteKeyPalette,
                    const PixelColor* blackKeyPalette, const SpectrumView& view,
                    std::int32_t* work) noexcept {
  const SpectrumCanvas canvas(bitmap, whiteKeyPalette, blackKeyPalette, view);
  if (canvas.empty()) return;
  ForEachFrameSpan(view, canvas.width(), [&](std::int64_t e, std::int64_t x0, std::int64_t x1) {
    FrameIntensities(primary, secondary, view, e, work);
    ForEachBinSpan(view, canvas.height(), [&](std::int64_t bin, std::int64_t r0, std::int64_t r1) {
      const PixelColor color = canvas.PaletteOf(bin)[PaletteEntry(work[bin])];
      for (std::int64_t y = r0; y < r1; ++y) canvas.Fill(canvas.Row(y), x0, x1, color);
    });
  });
}

bool PaintByStrips(const BitmapDesc& bitmap, const std::uint16_t* primary,
                   const std::uint16_t* secondary, const PixelColor* whiteKeyPalette,
                   const PixelColor* blackKeyPalette, const SpectrumView& view, std::int32_t* work,
                   std::size_t stripBytes) noexcept {
  const SpectrumCanvas canvas(bitmap, whiteKeyPalette, blackKeyPalette, view);
  // Without pixels or without bins nothing is painted and no intensity written.
  if (canvas.empty() || view.valuesPerFrame <= 0) return true;
  const std::size_t n = static_cast<std::size_t>(view.valuesPerFrame);
  // K frames per strip; the strip holds bin-major palette entries, so that
  // one bin's entries for the strip's frames lie side by side.
  const std::size_t K = std::max<std::size_t>(1, stripBytes / n);
  core::ScratchBuffer<std::uint8_t> strip(K * n);
  core::ScratchBuffer<ColumnSpan> spans(K);
  if (!strip.ok() || !spans.ok()) return false;

  // The strip's frames cover one run of columns: the pixels of one bin
  // across it are laid out once in `line`, then put into each of the bin's
  // rows.
  core::ScratchBuffer<std::uint8_t> line(3 * static_cast<std::size_t>(canvas.width()));
  if (!line.ok()) return false;

  std::size_t count = 0;
  const auto paintStrip = [&] {
    const ColumnSpan* span = spans.data();
    const std::int64_t first = span[0].x0;
    const std::size_t bytes = 3 * static_cast<std::size_t>(span[count - 1].x1 - first);
    ForEachBinSpan(view, canvas.height(), [&](std::int64_t bin, std::int64_t r0, std::int64_t r1) {
      const PixelColor* palette = canvas.PaletteOf(bin);
      const std::uint8_t* entries = &strip[static_cast<std::size_t>(bin) * K];
      std::uint8_t* pixel = line.data();
      for (std::size_t f = 0; f < count; ++f) {
        const PixelColor color = palette[entries[f]];
        const std::int64_t columns = span[f].x1 - span[f].x0;
        for (std::int64_t x = 0; x < columns; ++x, pixel += 3) WritePixel(pixel, color);
      }
      for (std::int64_t y = r0; y < r1; ++y)
        canvas.Put(canvas.Row(y) + 3 * first, line.data(), bytes);
    });
    count = 0;
  };
  ForEachFrameSpan(view, canvas.width(), [&](std::int64_t e, std::int64_t x0, std::int64_t x1) {
    FrameIntensities(primary, secondary, view, e, work);
    for (std::size_t bin = 0; bin < n; ++bin) strip[bin * K + count] = PaletteEntry(work[bin]);
    spans[count] = {x0, x1};
    if (++count == K) paintStrip();
  });
  if (count > 0) paintStrip();
  return true;
}

int DrawGraph5(const BitmapDesc& bitmap, const std::uint16_t* primary,
               const std::uint16_t* secondary, const PixelColor* whiteKeyPalette,
               const PixelColor* blackKeyPalette, const SpectrumView& view,
               std::int32_t* work) noexcept {
  if (!PaintByStrips(bitmap, primary, secondary, whiteKeyPalette, blackKeyPalette, view, work,
                     kStripBytes)) {
    PaintByColumns(bitmap, primary, secondary, whiteKeyPalette, blackKeyPalette, view, work);
  }
  return 0;
}

}  // namespace korimbal::render
