#include "spectral/fft_wave.h"

#include <cmath>
#include <cstddef>

#include "core/saturate.h"
#include "core/scratch_buffer.h"
#include "spectral/complex_fft.h"

namespace korimbal::spectral {
namespace {

using std::size_t;

// The two transform arrays of one call and its twiddles, built once and
// shared by all its channels.
struct TransformScratch {
  core::ScratchBuffer<double> real;
  core::ScratchBuffer<double> imag;
  TwiddleTable twiddles;

  TransformScratch(std::int32_t n, std::int32_t direction) noexcept
      : real(static_cast<size_t>(n)),
        imag(static_cast<size_t>(n)),
        twiddles(MakeTwiddleTable(n, direction)) {}
  [[nodiscard]] bool ok() const noexcept { return real.ok() && imag.ok() && twiddles.ok(); }
};

}  // namespace

int FFTWave(const std::int16_t* samples, double* magnitudes, double* phases, std::int32_t n,
            std::int32_t channels) noexcept {
  if (!IsTransformSize(n)) return -1;
  if (channels <= 0) return 0;
  TransformScratch scratch(n, 1);
  if (!scratch.ok()) return -1;
  const size_t size = static_cast<size_t>(n);
  const size_t stride = static_cast<size_t>(channels);
  const size_t bins = static_cast<size_t>(BinCount(n));
  double* re = scratch.real.data();
  double* im = scratch.imag.data();
  for (size_t c = 0; c < stride; ++c) {
    for (size_t j = 0; j < size; ++j) {
      re[j] = static_cast<double>(samples[j * stride + c]);
      im[j] = 0.0;
    }
    ComplexFFT(re, im, scratch.twiddles);
    double* magnitudeRow = magnitudes + c * bins;
    double* phaseRow = phases + c * bins;
    for (size_t k = 0; k < bins; ++k) {
      magnitudeRow[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
      phaseRow[k] = std::atan2(im[k], re[k]);
    }
  }
  return 0;
}

int InvFFTWave(std::int16_t* samples, const double* magnitudes, const double* phases,
               std::int32_t n, std::int32_t channels) noexcept {
  if (!IsTransformSize(n)) return -1;
  if (channels <= 0) return 0;
  TransformScratch scratch(n, -1);
  if (!scratch.ok()) return -1;
  const size_t size = static_cast<size_t>(n);
  const size_t stride = static_cast<size_t>(channels);
  const size_t bins = static_cast<size_t>(BinCount(n));
  double* re = scratch.real.data();
  double* im = scratch.imag.data();
  for (size_t c = 0; c < stride; ++c) {
    const double* magnitudeRow = magnitudes + c * bins;
    const double* phaseRow = phases + c * bins;
    for (size_t k = 0; k < bins; ++k) {
      re[k] = magnitudeRow[k] * std::cos(phaseRow[k]);
      im[k] = magnitudeRow[k] * std::sin(phaseRow[k]);
    }
    // The upper half of a real frame's spectrum is the conjugate mirror of
    // the lower half.
    for (size_t k = size - 1; k > size / 2; --k) {
      re[k] = re[size - k];
      im[k] = -im[size - k];
    }
    ComplexFFT(re, im, scratch.twiddles);
    // Limiting before the conversion keeps huge, infinite and NaN values
    // defined: a plain conversion of them is undefined behaviour.
    for (size_t j = 0; j < size; ++j) {
      samples[j * stride + c] = core::SaturateFromDouble<std::int16_t>(re[j]);
    }
  }
  return 0;
}

}  // namespace korimbal::spectral
