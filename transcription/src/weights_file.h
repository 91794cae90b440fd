// Reading the engine's weights files: little-endian fields, bounds-checked,
// and the CRC-32 (the zlib / PNG polynomial) that ends every such file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace korimbal::transcription {

inline std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Little-endian fields of a weights file up to `end` (its checksum's offset);
// every read is bounds-checked: a read past it, or a tensor of another shape
// than expected, throws Error naming the file.
template <typename Error>
class WeightsReader {
 public:
  WeightsReader(const std::vector<std::uint8_t>& bytes, std::size_t end, const std::string& name)
      : bytes_(bytes), end_(end), name_(name) {}

  std::uint32_t U32() {
    Need(4);
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes_[pos_ + static_cast<std::size_t>(i)];
    pos_ += 4;
    return v;
  }
  float F32() {
    const std::uint32_t bits = U32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  std::string Text(std::uint32_t size) {
    Need(size);
    std::string s(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                  bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + size));
    pos_ += size;
    return s;
  }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  // A tensor of exactly the expected shape, its values checked to be in the
  // file before any memory is taken for them.
  std::vector<float> Tensor(const std::string& what, const std::vector<int>& shape) {
    const std::uint32_t ndim = U32();
    bool same = ndim == shape.size();
    std::uint64_t count = 1;
    for (std::uint32_t d = 0; same && d < ndim; ++d) {
      const std::uint32_t n = U32();
      same = static_cast<int>(n) == shape[d];
      count *= n;
    }
    if (!same) Fail("tensor " + what + " has another shape than the header's geometry");
    if (count > (end_ - pos_) / 4) {
      Fail("truncated (tensor " + what + " declares " + std::to_string(count) + " values, the file holds " +
           std::to_string(end_ - pos_) + " bytes more)");
    }
    std::vector<float> v(static_cast<std::size_t>(count));
    for (float& x : v) x = F32();
    return v;
  }
  // The same, refused when a value is not a finite number.
  std::vector<float> FiniteTensor(const std::string& what, const std::vector<int>& shape) {
    std::vector<float> v = Tensor(what, shape);
    for (float x : v) {
      if (!std::isfinite(x)) Fail("a weight is not a finite number");
    }
    return v;
  }
  std::size_t pos() const { return pos_; }
  [[noreturn]] void Fail(const std::string& problem) const { throw Error(name_ + ": " + problem); }

 private:
  void Need(std::size_t n) const {
    if (n > end_ - pos_) Fail("truncated (the file ends inside its data)");
  }
  const std::vector<std::uint8_t>& bytes_;
  std::size_t end_;
  std::size_t pos_ = 0;
  const std::string& name_;
};

// The little-endian CRC-32 stored in a file's last four bytes.
inline std::uint32_t StoredChecksum(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t stored = 0;
  for (int i = 3; i >= 0; --i) stored = (stored << 8) | bytes[bytes.size() - 4 + static_cast<std::size_t>(i)];
  return stored;
}

}  // namespace korimbal::transcription
