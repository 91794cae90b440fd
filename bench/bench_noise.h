// Benchmark input noise from a linear congruential generator: the same
// values on every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korimbal::bench {

// count values; each is the generator's next state shifted right by shift
// and converted to T.
template <typename T>
std::vector<T> LcgNoise(std::size_t count, int shift, std::uint32_t seed = 1) {
  std::vector<T> values(count);
  for (T& v : values) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<T>(seed >> shift);
  }
  return values;
}

}  // namespace korimbal::bench
