// Spectrum display: one or two spectra painted into a 24-bit bitmap through
// two 192-entry palettes.
#pragma once

#include <cstdint>

#include "korimbal.h"

namespace korimbal::render {

// Highest palette index; every intensity is limited to 0 .. kPaletteLast.
inline constexpr std::int32_t kPaletteLast = 191;

// The intensities of one frame, as DrawGraph5 computes them into its work
// area: p and q are the frame's bins in the primary and secondary spectrum
// (q is read only in modes 1 to 100), n bins, s bins per semitone.
void ColumnIntensities(const std::uint16_t* p, const std::uint16_t* q, std::int32_t n,
                       std::int32_t s, std::int32_t gain, std::int32_t mode,
                       std::int32_t* intensity) noexcept;

// True when bins of semitone bin / s take their colour from the black-key
// palette (semitone mod 12 is 1, 3, 6, 8 or 10).
bool IsBlackKeyBin(std::int64_t bin, std::int32_t s) noexcept;

// Paints the view of DrawGraph5, clipped to the bitmap. Returns 0.
int DrawGraph5(const BitmapDesc& bitmap, const std::uint16_t* primary,
               const std::uint16_t* secondary, const PixelColor* whiteKeyPalette,
               const PixelColor* blackKeyPalette, const SpectrumView& view,
               std::int32_t* work) noexcept;

}  // namespace korimbal::render
