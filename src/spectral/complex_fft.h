// The in-place complex radix-2 transform behind FFTWave and InvFFTWave.
#pragma once

#include <cstdint>

#include "core/scratch_buffer.h"

namespace korimbal::spectral {

// True for 2, 4, 8, ...: the sizes the transform accepts.
constexpr bool IsTransformSize(std::int32_t n) noexcept { return n >= 2 && (n & (n - 1)) == 0; }

// In-place decimation-in-time transform of n complex values (n a power of
// two, at least 2), held as real and imaginary parts. direction +1 is the
// forward transform, scaled by 1/n; -1 is the inverse, unscaled. Every
// twiddle is one cos and one sin of an angle that grows as a running sum
// within each stage. Returns 0. The exports run the table form below; this
// form is the reference it is checked against.
int ComplexFFT(double* real, double* imag, std::int32_t n, std::int32_t direction) noexcept;

// The twiddles of every stage of one transform size and direction, each
// value the same cos or sin of the same running-sum angle that ComplexFFT
// evaluates, so a transform through the table gives ComplexFFT's results bit
// for bit. Stage l (half-span M = 2^(l-1)) keeps its M values at M - 1 ...
// 2M - 2: n - 1 values in all.
struct TwiddleTable {
  std::int32_t n = 0;
  std::int32_t direction = 0;
  core::ScratchBuffer<double> cos;
  core::ScratchBuffer<double> sin;

  // False when the scratch memory could not be had.
  [[nodiscard]] bool ok() const noexcept { return cos.ok() && sin.ok(); }
};

// The table of size n (a power of two, at least 2) and direction; check ok().
TwiddleTable MakeTwiddleTable(std::int32_t n, std::int32_t direction) noexcept;

// ComplexFFT of table.n values in table.direction, twiddles read from the
// table (which must be ok()). Returns 0.
int ComplexFFT(double* real, double* imag, const TwiddleTable& table) noexcept;

}  // namespace korimbal::spectral
