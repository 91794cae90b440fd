// Weights files made by hand for the note model's tests and its fuzzer:
// the smallest complete file, and the checksum that seals any other.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace korimbal::transcription {

inline std::uint32_t Crc32(const std::vector<std::uint8_t>& bytes, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The file with its last four bytes replaced by a valid checksum, so that
// the reader gets past the checksum to the problem planted in the data.
inline std::vector<std::uint8_t> Resealed(std::vector<std::uint8_t> bytes) {
  const std::uint32_t crc = Crc32(bytes, bytes.size() - 4);
  for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
  return bytes;
}

// A whole weights file of the smallest geometry (one harmonic, two channels,
// one mixed across octaves at offset 0, kernels of 1 but kf1 3), every
// weight `weight` and every bias 0 but the head's, which make silence "no
// onset, sounding, no offset"; the velocity row of the head is +1, -1, so
// that channels that overflow to infinity give NaN.
struct SmallModel {
  float inputScale = 32.0f;
  float weight = 0.1f;
  std::uint32_t c1 = 2;  // conv1's channels, as the header declares them
  bool cutAfterFirstShape = false;

  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> b = {'K', 'N', 'M', 0x1a};
    const auto u32 = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto f32 = [&](float v) {
      std::uint32_t bits;
      std::memcpy(&bits, &v, 4);
      u32(bits);
    };
    for (std::uint32_t v : {2u, 252u, 84u, 24u, 3u, 100u, 1u, 0u}) u32(v);  // version .. one shift of 0
    for (std::uint32_t v : {c1, 2u, 1u, 3u, 1u, 1u, 1u, 1u, 1u}) u32(v);      // c1 c kt1 kf1 ktA kfB ktC dilC m
    u32(1);  // one octave offset, 0
    u32(0);
    u32(4);  // outputs
    u32(8);  // families
    f32(inputScale);
    u32(0);   // no description
    u32(16);  // tensors
    const std::vector<std::vector<std::uint32_t>> shapes = {
        {c1, 1, 1, 3}, {c1}, {c1, 1}, {2, c1}, {2}, {2, 1}, {2, 2}, {2}, {1, 2}, {2, 1}, {2},
        {2, 1}, {2, 2}, {2}, {12, 2}, {12}};
    for (std::size_t t = 0; t < shapes.size(); ++t) {
      u32(static_cast<std::uint32_t>(shapes[t].size()));
      std::size_t count = 1;
      for (std::uint32_t d : shapes[t]) {
        u32(d);
        count *= d;
      }
      if (cutAfterFirstShape) break;
      const bool bias = shapes[t].size() == 1;
      for (std::size_t i = 0; i < count; ++i) {
        if (t == 14) {  // head rows: onset, sounding, offset, velocity, the families
          f32(i / 2 != 3 ? weight : (i % 2 == 0 ? 1.0f : -1.0f));
        } else if (t == 15) {
          f32(i == 0 || i == 2 ? -1e30f : i == 1 ? 1e30f : 0.0f);
        } else {
          f32(bias ? 0.0f : weight);
        }
      }
    }
    u32(0);  // the checksum's place
    return Resealed(b);
  }
};

}  // namespace korimbal::transcription
