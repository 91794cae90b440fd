// The picture of a transcription: the spectrum in a perceptual palette at
// its true level (dB relative to full scale), the notes over it, the bars,
// beats and chords above, scales and titles around it, written as a PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korimbal/transcription/transcription.h"
#include "picture_text.h"

namespace korimbal::transcription {

// The palette spans these levels, dB relative to a full-scale sine: quieter
// is its darkest colour, louder its brightest.
inline constexpr double kPictureFloorDb = -96;
inline constexpr double kPictureTopDb = -6;
// What a full-scale sine at a bin's frequency reads in the levelled plane.
inline constexpr double kFullScaleSineValue = 51130;

// The margins around the plot: the picture is this much wider than the
// overview's columns.
inline constexpr int kPictureLeft = 62;
inline constexpr int kPictureRight = 74;
inline constexpr int kPictureTop = 82;  // the plot's first row
// The plot's columns in a picture `width` pixels wide (0: automatic, 0).
int PicturePlotColumns(int width);

// The magma-like palette of 192 entries (dark purple to pale yellow) in
// PixelColor form (0x00RRGGBB); the rows of the sharps use it at 80 percent.
std::vector<std::uint32_t> SpectrumPalette(bool blackKeys);

// The palette entry of a value of the levelled plane, levelDb the analysis's
// levelling gain.
int PaletteEntry(std::uint16_t value, double levelDb);

// The overview painted with DrawGraph5: a column a column, two rows a bin,
// the highest bin at the top.
RgbImage RenderSpectrum(const SpectrumOverview& overview);

// The whole picture; `input` names the recording in its title.
RgbImage RenderTranscription(const Transcription& transcription, const std::string& input);

// An 8-bit RGB PNG of the image, in memory.
std::vector<std::uint8_t> EncodePng(const RgbImage& image);
// Writes it. Throws OutputError naming the path and the system's reason.
void WritePng(const std::string& path, const RgbImage& image);

}  // namespace korimbal::transcription
