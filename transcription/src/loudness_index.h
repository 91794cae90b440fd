// Which stretches of a recording hold a sample of at least a given
// magnitude, asked after the recording has streamed past: for every block
// of 256 samples the first and the last such sample, 2 bytes a block.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace korimbal::transcription {

class LoudnessIndex {
 public:
  // Reads `count` samples from `first` again, for the rare stretch inside
  // one block that the index cannot decide.
  using ReadAgain = std::function<void(std::int64_t first, std::int64_t count, std::int16_t* out)>;

  // An index of `samples` samples for magnitudes of at least `least`.
  LoudnessIndex(std::int64_t samples, std::int32_t least);
  // The samples from `first` on; a block's samples in order, from one
  // thread at a time.
  void Add(std::int64_t first, const std::int16_t* samples, std::int64_t count);
  // Whether a sample of [first, end) has a magnitude of at least `least`.
  bool AnyLoud(std::int64_t first, std::int64_t end, const ReadAgain& readAgain) const;

 private:
  static constexpr std::int64_t kBlock = 256;
  std::int32_t least_;
  // Offsets in the block; first > last where the block has none.
  std::vector<std::uint8_t> first_, last_;
};

}  // namespace korimbal::transcription
