// The sine and window tables that the correlators read through fixed-point
// accumulators instead of evaluating trigonometric functions.
#pragma once

#include <cstddef>

namespace korimbal::analysis {

inline constexpr std::size_t kSineTableSize = 1280;    // one cycle of 1024 + 256 to read cosines
inline constexpr std::size_t kWindowTableSize = 1024;
inline constexpr std::size_t kSineQuarterCount = 257;  // entries 0 .. 256
inline constexpr std::size_t kWindowHalfCount = 513;   // entries 0 .. 512

// Fills 1280 doubles: entry k is sin(2*pi*k/1024); entry p + 256 is the
// cosine of phase p. Built from the stored quarter cycle by symmetry, so the
// call evaluates no trigonometric function. Returns 0.
int BuildSineTable(double* table) noexcept;

// Fills 1024 doubles with the Hamming-shaped window scaled to a peak of
// 1/0.54: w[k] = (0.54 - 0.46*cos(2*pi*(k + 1)/1024))/0.54 for k <= 512 and
// w[k] = w[1024 - k] above. Returns 0.
int BuildWindowTable(double* table) noexcept;

}  // namespace korimbal::analysis
