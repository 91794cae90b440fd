// The check that a file written by ConvWavFormat is a 16-bit integer PCM WAV
// file whose header sizes match its length. Shared by the tests and the
// fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korimbal::testing {

inline std::uint16_t WavLe16At(const std::uint8_t* b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

inline std::uint32_t WavLe32At(const std::uint8_t* b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// True when the `size` bytes at `file` are a 44-byte header of 1 or 2
// channels and 16 bits, its sizes and byte rate consistent with each other
// and with the length, followed by whole frames.
inline bool IsSixteenBitWavOfItsLength(const std::uint8_t* file, std::size_t size) {
  if (size < 44) return false;
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(size - 44);
  const std::uint16_t channels = WavLe16At(file, 22);
  return std::memcmp(file, "RIFF", 4) == 0 && WavLe32At(file, 4) == 36 + dataBytes &&
         std::memcmp(file + 8, "WAVEfmt ", 8) == 0 && WavLe32At(file, 16) == 16 &&
         WavLe16At(file, 20) == 1 && (channels == 1 || channels == 2) &&
         WavLe32At(file, 28) == WavLe32At(file, 24) * channels * 2u &&
         WavLe16At(file, 32) == channels * 2 && WavLe16At(file, 34) == 16 &&
         std::memcmp(file + 36, "data", 4) == 0 && WavLe32At(file, 40) == dataBytes &&
         dataBytes % (2u * channels) == 0;
}

}  // namespace korimbal::testing
