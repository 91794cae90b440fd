#include "spectral/complex_fft.h"

#include <cmath>
#include <cstddef>
#include <numbers>
#include <utility>

namespace korimbal::spectral {
namespace {

using std::size_t;

// Reorders the values into bit-reversed index order, both arrays alike.
void BitReversePermute(double* real, double* imag, size_t n) noexcept {
  size_t j = 0;
  for (size_t i = 0; i + 2 <= n; ++i) {
    if (i < j) {
      std::swap(real[i], real[j]);
      std::swap(imag[i], imag[j]);
    }
    size_t m = n / 2;
    while (m <= j) {
      j -= m;
      m /= 2;
    }
    j += m;
  }
}

// log2 n, counted as the transform counts its stages.
int StageCount(size_t n) noexcept {
  size_t m = n / 2;
  int s = 1;
  while (m != 1) {
    m /= 2;
    ++s;
  }
  return s;
}

// The angle step of a stage with half-span m.
double AngleStep(std::int32_t direction, size_t m) noexcept {
  return -static_cast<double>(direction) * std::numbers::pi / static_cast<double>(m);
}

// x[i], x[p] = x[i] + w x[p], x[i] - w x[p].
inline void Butterfly(double* real, double* imag, size_t i, size_t p, double wr,
                      double wi) noexcept {
  const double tr = wr * real[p] - wi * imag[p];
  const double ti = wr * imag[p] + wi * real[p];
  real[p] = real[i] - tr;
  imag[p] = imag[i] - ti;
  real[i] = real[i] + tr;
  imag[i] = imag[i] + ti;
}

void ScaleForward(double* real, double* imag, size_t n) noexcept {
  const double divisor = static_cast<double>(n);
  for (size_t i = 0; i < n; ++i) {
    real[i] = real[i] / divisor;
    imag[i] = imag[i] / divisor;
  }
}

}  // namespace

int ComplexFFT(double* real, double* imag, std::int32_t n, std::int32_t direction) noexcept {
  const size_t size = static_cast<size_t>(n);
  BitReversePermute(real, imag, size);
  const int stages = StageCount(size);
  for (int l = 1; l <= stages; ++l) {
    const size_t span = size_t{1} << l;
    const size_t half = span / 2;
    const double delta = AngleStep(direction, half);
    double theta = 0.0;
    for (size_t k = 0; k < half; ++k) {
      const double wr = std::cos(theta);
      const double wi = std::sin(theta);
      for (size_t i = k; i < size; i += span) Butterfly(real, imag, i, i + half, wr, wi);
      theta += delta;
    }
  }
  if (direction == 1) ScaleForward(real, imag, size);
  return 0;
}

TwiddleTable MakeTwiddleTable(std::int32_t n, std::int32_t direction) noexcept {
  const size_t size = static_cast<size_t>(n);
  TwiddleTable table;
  table.n = n;
  table.direction = direction;
  table.cos = core::ScratchBuffer<double>(size - 1);
  table.sin = core::ScratchBuffer<double>(size - 1);
  if (!table.ok()) return table;
  for (size_t half = 1; half < size; half *= 2) {
    const double delta = AngleStep(direction, half);
    double theta = 0.0;
    for (size_t k = 0; k < half; ++k) {
      table.cos[half - 1 + k] = std::cos(theta);
      table.sin[half - 1 + k] = std::sin(theta);
      theta += delta;
    }
  }
  return table;
}

int ComplexFFT(double* real, double* imag, const TwiddleTable& table) noexcept {
  const size_t size = static_cast<size_t>(table.n);
  BitReversePermute(real, imag, size);
  // Within a stage every value takes part in exactly one butterfly, so the
  // butterflies may run block by block instead of twiddle by twiddle: the
  // same operations on the same values, in an order that walks memory once.
  for (size_t half = 1; half < size; half *= 2) {
    const double* wr = table.cos.data() + (half - 1);
    const double* wi = table.sin.data() + (half - 1);
    for (size_t block = 0; block < size; block += 2 * half) {
      for (size_t k = 0; k < half; ++k) {
        Butterfly(real, imag, block + k, block + k + half, wr[k], wi[k]);
      }
    }
  }
  if (table.direction == 1) ScaleForward(real, imag, size);
  return 0;
}

}  // namespace korimbal::spectral
