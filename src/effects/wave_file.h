// Conversion of 24- and 32-bit integer and 32- and 64-bit float WAV files to
// 16-bit integer WAV files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korimbal::effects {

// Results of ConvWavFormat.
inline constexpr std::int32_t kWavConverted = 0;
// A file cannot be opened, input and output are the same file, the output
// cannot be written, or scratch memory cannot be had.
inline constexpr std::int32_t kWavCannotOpen = -1;
// The input is not a RIFF "WAVE" file or its format is not accepted.
inline constexpr std::int32_t kWavRefused = -2;

// The size of the header that ConvWavFormat writes.
inline constexpr std::size_t kWavHeaderSize = 44;

// The conversion behind the export ConvWavFormat (documented there).
std::int32_t ConvWavFormat(const char* inputPath, const char* outputPath) noexcept;

}  // namespace korimbal::effects
