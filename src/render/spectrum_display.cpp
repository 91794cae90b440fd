#include "render/spectrum_display.h"

#include <algorithm>
#include <bit>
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
// The largest gain whose products with 16-bit magnitudes fit in 32 bits.
constexpr std::int32_t kGainFor32Bits = 65536;

std::int32_t PaletteIndex(std::int64_t value) noexcept {
  return static_cast<std::int32_t>(core::Clamp<std::int64_t>(value, 0, kPaletteLast));
}

// Mode 0: the magnitude times the gain, 1024 being unity.
void PlainIntensities(const std::uint16_t* p, std::int32_t n, std::int32_t gain,
                      std::int32_t* intensity) noexcept {
  if (gain >= 0 && gain <= kGainFor32Bits) {
    // 65535 * 65536 < 2^32: the unsigned 32-bit product is exact (and the
    // loop vectorizes).
    const std::uint32_t G = static_cast<std::uint32_t>(gain);
    for (std::int32_t i = 0; i < n; ++i) {
      const std::uint32_t value = (std::uint32_t{p[i]} * G) >> 10;
      intensity[i] = static_cast<std::int32_t>(std::min<std::uint32_t>(value, kPaletteLast));
    }
    return;
  }
  for (std::int32_t i = 0; i < n; ++i) {
    intensity[i] = PaletteIndex((std::int64_t{p[i]} * gain) >> 10);
  }
}

// Modes 1 to 99: g percent of the secondary spectrum blended into the
// primary, then a contrast curve that keeps three quarters of the column's
// maximum in place and pushes values away from it. The blended values are
// kept in the work area between the two passes.
//
// Within modes 0 to 100 the blend weights lie in 0 .. 256, so every blended
// value v lies in 0 .. 65535: the blend then fits in 32 bits and v * v / E
// is an unsigned 32-bit division, much cheaper than a 64-bit one. Other
// modes (outside the caller's range) take the 64-bit way throughout; both
// ways give the same values.
void BlendIntensities(const std::uint16_t* p, const std::uint16_t* q, std::int32_t n,
                      std::int32_t gain, std::int32_t g, std::int32_t* intensity) noexcept {
  const std::int64_t B = std::min<std::int64_t>(256, std::int64_t{g} * 256 / 100);
  const bool narrow = B >= 0;
  std::int64_t M = 1;
  if (narrow) {
    const std::uint32_t take = static_cast<std::uint32_t>(B), keep = 256 - take;
    std::uint32_t largest = 1;
    for (std::int32_t i = 0; i < n; ++i) {
      const std::uint32_t v = (std::uint32_t{p[i]} * keep + std::uint32_t{q[i]} * take) >> 8;
      intensity[i] = static_cast<std::int32_t>(v);
      largest = std::max(largest, v);
    }
    M = largest;
  } else {
    for (std::int32_t i = 0; i < n; ++i) {
      const std::int64_t v = (std::int64_t{p[i]} * (256 - B) + std::int64_t{q[i]} * B) >> 8;
      intensity[i] = core::SaturateCast<std::int32_t>(v);
      M = std::max<std::int64_t>(M, intensity[i]);
    }
  }
  std::int64_t E = M * 75 / 100;
  if (E == 0) E = 1;
  const std::int64_t F = std::int64_t{g} * 256 / 49;
  const std::int64_t K = (std::int64_t{g} + 100) * gain / 100;
  if (narrow) {
    const std::uint32_t divisor = static_cast<std::uint32_t>(E);
    for (std::int32_t i = 0; i < n; ++i) {
      const std::uint32_t v = static_cast<std::uint32_t>(intensity[i]);
      const std::int64_t square = (v * v) / divisor;  // v * v < 2^32
      const std::int64_t y = (std::int64_t{v} * (256 - F) + F * square) >> 8;
      intensity[i] = PaletteIndex((y * K) >> 10);
    }
    return;
  }
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int64_t v = intensity[i];
    const std::int64_t y = (v * (256 - F) + F * (v * v / E)) >> 8;
    intensity[i] = PaletteIndex((y * K) >> 10);
  }
}

// Mode 100: the one bin of the secondary spectrum whose harmonic sum is the
// largest gets an intensity; the octave below and the fifth above count
// against a bin, since the bin would then itself be an overtone.
//
// The sums are gathered term by term in the work area, each term over the
// bins whose partner lies inside the frame, so that no bin needs a bounds
// test; they lie within -6 * 65535 .. 15 * 65535, well inside 32 bits.
void PitchPeakIntensities(const std::uint16_t* q, std::int32_t n, std::int32_t s, std::int32_t gain,
                          std::int32_t* intensity) noexcept {
  if (n <= 0) return;
  struct Term {
    std::int64_t semitones;  // the partner bin lies this many semitones away
    std::int32_t weight;
  };
  static constexpr Term kTerms[] = {{12, 4}, {19, 3}, {24, 3}, {-12, -3}, {7, -3}};
  for (std::int32_t i = 0; i < n; ++i) intensity[i] = 5 * std::int32_t{q[i]};
  for (const Term& term : kTerms) {
    const std::int64_t offset = term.semitones * s;
    const std::int64_t first = std::max<std::int64_t>(0, -offset);
    const std::int64_t end = std::min<std::int64_t>(n, n - offset);
    for (std::int64_t i = first; i < end; ++i) intensity[i] += term.weight * std::int32_t{q[i + offset]};
  }
  std::int32_t best = 0;
  std::int32_t bestValue = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    if (intensity[i] > bestValue) best = i, bestValue = intensity[i];
  }
  std::fill(intensity, intensity + n, 0);
  intensity[best] = PaletteIndex((std::int64_t{bestValue} * gain) >> 12);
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

// Calls visit(k, p0, p1) for every item k of 0 .. count - 1 that the first
// `extent` screen positions show, in order, with its positions p0 .. p1 - 1:
// num / den positions per item, the view scrolled by `scroll` positions.
// Frames map to columns and bins to rows by the same rule.
template <typename Visit>
void ForEachSpan(std::int64_t count, std::int64_t num, std::int64_t den, std::int64_t scroll,
                 std::int64_t extent, Visit&& visit) noexcept {
  if (num >= den) {
    // Magnifying: each item covers one or more positions.
    for (std::int64_t k = den * scroll / num; k < count; ++k) {
      std::int64_t p0 = k * num / den - scroll;
      if (p0 < 0) p0 = 0;
      if (p0 >= extent) break;
      visit(k, p0, std::min(extent, (k + 1) * num / den - scroll));
    }
  } else {
    // Reducing: each position shows one item.
    for (std::int64_t i = 0; i < extent; ++i) {
      const std::int64_t k = (den * scroll + i * den) / num;
      if (k >= count) break;
      visit(k, i, i + 1);
    }
  }
}

// Calls visit(e, x0, x1) for every frame e that the view's first W columns
// show, in order, with its columns x0 .. x1 - 1.
template <typename Visit>
void ForEachFrameSpan(const SpectrumView& view, std::int64_t W, Visit&& visit) noexcept {
  ForEachSpan(view.frameCount, view.zoomXNum, view.zoomXDen, view.scrollX, W, visit);
}

// Calls visit(bin, r0, r1) for every bin that the view's first rowCount rows
// show, from the top (bin n - 1) down, with its rows r0 .. r1 - 1. Rows
// below bin 0 are not visited.
template <typename Visit>
void ForEachBinSpan(const SpectrumView& view, std::int64_t rowCount, Visit&& visit) noexcept {
  const std::int64_t n = view.valuesPerFrame;
  ForEachSpan(n, view.zoomYNum, view.zoomYDen, view.scrollY, rowCount,
              [&](std::int64_t j, std::int64_t r0, std::int64_t r1) { visit(n - 1 - j, r0, r1); });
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

// The n intensities as palette entries, one byte each: ColumnIntensities
// has limited every one of them to 0 .. kPaletteLast. (A function of its
// own, so that the byte stores cannot alias the count and the loop
// vectorizes.)
void PaletteEntries(const std::int32_t* intensity, std::size_t n, std::uint8_t* entries) noexcept {
  for (std::size_t i = 0; i < n; ++i) entries[i] = static_cast<std::uint8_t>(intensity[i]);
}

// Lays the colour's three low bytes out at `pixel` by one 4-byte store, in
// memory order byte 0, 1, 2; the fourth byte lands on the next pixel, which
// is laid out after it, or on a byte of slack.
inline void LayPixel(std::uint8_t* pixel, PixelColor color) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(pixel, &color, 4);
  } else {
    WritePixel(pixel, color);
  }
}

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
      // ColumnIntensities keeps every intensity inside the palette.
      const PixelColor color = canvas.PaletteOf(bin)[work[bin]];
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
  // K frames per strip; the strip holds the frames' palette entries one
  // frame after the other, n bytes each.
  const std::size_t K = std::max<std::size_t>(1, stripBytes / n);
  core::ScratchBuffer<std::uint8_t> strip(K * n);
  // For each column of the strip, where its frame's entries begin.
  const std::size_t W = static_cast<std::size_t>(canvas.width());
  core::ScratchBuffer<std::size_t> columnFrame(W);
  // The strip's frames cover one run of columns: the pixels of one bin
  // across it are laid out once in `line` (with one byte of slack for
  // LayPixel), then put into each of the bin's rows.
  core::ScratchBuffer<std::uint8_t> line(3 * W + 1);
  if (!strip.ok() || !columnFrame.ok() || !line.ok()) return false;

  std::size_t count = 0;    // frames in the strip
  std::int64_t first = 0;   // the strip's first column
  std::size_t columns = 0;  // the strip's columns
  const auto paintStrip = [&] {
    const std::size_t* offset = columnFrame.data();
    const std::size_t width = columns;
    ForEachBinSpan(view, canvas.height(), [&](std::int64_t bin, std::int64_t r0, std::int64_t r1) {
      const PixelColor* palette = canvas.PaletteOf(bin);
      const std::uint8_t* entries = &strip[static_cast<std::size_t>(bin)];
      std::uint8_t* pixel = line.data();
      for (std::size_t c = 0; c < width; ++c, pixel += 3) LayPixel(pixel, palette[entries[offset[c]]]);
      for (std::int64_t y = r0; y < r1; ++y)
        canvas.Put(canvas.Row(y) + 3 * first, line.data(), 3 * width);
    });
    count = 0;
    columns = 0;
  };
  ForEachFrameSpan(view, canvas.width(), [&](std::int64_t e, std::int64_t x0, std::int64_t x1) {
    FrameIntensities(primary, secondary, view, e, work);
    PaletteEntries(work, n, &strip[count * n]);
    if (count == 0) first = x0;
    for (std::int64_t x = x0; x < x1; ++x) columnFrame[columns++] = count * n;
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
