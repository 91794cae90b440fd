// The picture of a transcription: the spectrum in a perceptual palette with
// the notes drawn over it, a keyboard scale on the left and a time axis
// below, written as a PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korimbal/transcription/transcription.h"

namespace korimbal::transcription {

// An RGB image, rows from the top.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // 3 bytes per pixel, red first
};

// The magma-like palette of 192 entries (dark purple to pale yellow) in
// PixelColor form (0x00RRGGBB); the rows of the sharps use it at 80 percent.
std::vector<std::uint32_t> SpectrumPalette(bool blackKeys);

// Paints the transcription with DrawGraph5 and DrawNote and frames it with
// the scales.
RgbImage RenderTranscription(const Transcription& transcription);

// An 8-bit RGB PNG of the image, in memory.
std::vector<std::uint8_t> EncodePng(const RgbImage& image);
// Writes it. Throws OutputError naming the path and the system's reason.
void WritePng(const std::string& path, const RgbImage& image);

}  // namespace korimbal::transcription
