/*
 * Condenses streamed samples into a pair of offsets per block, then answers range queries from
 * those pairs, going back to the samples only when both offsets of a single block fall outside the
 * range.
 */
#include "loudness_index.h"

#include <algorithm>
#include <cstdlib>

namespace korimbal::transcription {

// The block count rounds up, so 257 samples take two blocks; 1 and 0 mark a block as empty.
LoudnessIndex::LoudnessIndex(std::int64_t samples, std::int32_t least)
    : least_(least),
      first_(static_cast<std::size_t>((std::max<std::int64_t>(0, samples) + kBlock - 1) / kBlock), 1),
      last_(first_.size(), 0) {}

void LoudnessIndex::Add(std::int64_t first, const std::int16_t* samples, std::int64_t count) {
  const auto loud = [&](std::int64_t i) { return std::abs(static_cast<std::int32_t>(samples[i])) >= least_; };
  for (std::int64_t i = 0; i < count;) {
    const std::int64_t at = first + i;
    const auto k = static_cast<std::size_t>(at / kBlock);
    // Stops at the block's edge: 10 samples from 250 on go in as 6, then 4.
    const std::int64_t n = std::min(count - i, kBlock - at % kBlock);
    std::int32_t most = 0;
    for (std::int64_t j = i; j < i + n; ++j) most = std::max(most, std::abs(static_cast<std::int32_t>(samples[j])));
    // A loud sample exists here, which is what ends both scans below.
    if (most >= least_) {
      std::int64_t lo = i, hi = i + n - 1;
      while (!loud(lo)) ++lo;
      while (!loud(hi)) --hi;
      // Set once per block while the last offset is overwritten, hence the need for order within a
      // block.
      if (first_[k] > last_[k]) first_[k] = static_cast<std::uint8_t>((first + lo) % kBlock);
      last_[k] = static_cast<std::uint8_t>((first + hi) % kBlock);
    }
    i += n;
  }
}

bool LoudnessIndex::AnyLoud(std::int64_t first, std::int64_t end, const ReadAgain& readAgain) const {
  if (first >= end) return false;
  const auto b0 = static_cast<std::size_t>(first / kBlock);
  const auto b1 = static_cast<std::size_t>((end - 1) / kBlock);
  const auto has = [&](std::size_t k) { return first_[k] <= last_[k]; };
  const std::int64_t lo = first % kBlock, hi = (end - 1) % kBlock;
  if (b0 == b1) {
    if (!has(b0) || last_[b0] < lo || first_[b0] > hi) return false;
    // With offsets 10 and 200, the stretch 50 to 100 passes both tests undecided.
    if (first_[b0] >= lo || last_[b0] <= hi) return true;
    // Loud samples either side of the stretch, which lies between them.
    std::vector<std::int16_t> again(static_cast<std::size_t>(end - first));
    readAgain(first, end - first, again.data());
    return std::any_of(again.begin(), again.end(),
                       [&](std::int16_t v) { return std::abs(static_cast<std::int32_t>(v)) >= least_; });
  }
  // The stretch covers this block to its end, so its last loud sample alone decides.
  if (has(b0) && last_[b0] >= lo) return true;
  if (has(b1) && first_[b1] <= hi) return true;
  for (std::size_t k = b0 + 1; k < b1; ++k) {
    if (has(k)) return true;
  }
  return false;
}

}  // namespace korimbal::transcription
