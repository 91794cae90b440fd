// The exports of spectral processing and track separation.
#include "korimbal.h"
#include "spectral/fft_wave.h"
#include "spectral/track_separation.h"
#include "spectral/window_function.h"

extern "C" {

// The buffers are sized by the caller. With n = 1024 and channels = 2, samples holds 2048 values,
// and magnitudes and phases hold 2 * 513 = 1026 doubles each, the second channel's row starting at
// element 513.
KORIMBAL_API int32_t KORIMBAL_CALL FFTWave(const int16_t* samples, double* magnitudes,
                                           double* phases, int32_t n, int32_t channels) noexcept {
  return korimbal::spectral::FFTWave(samples, magnitudes, phases, n, channels);
}

// Here samples is the output although it comes first; the two rows per channel are only read, so
// they can be masked or reused between calls.
KORIMBAL_API int32_t KORIMBAL_CALL InvFFTWave(int16_t* samples, const double* magnitudes,
                                              const double* phases, int32_t n,
                                              int32_t channels) noexcept {
  return korimbal::spectral::InvFFTWave(samples, magnitudes, phases, n, channels);
}

KORIMBAL_API int32_t KORIMBAL_CALL WndFunc(void* samples, int32_t n, int32_t bits, int32_t channels,
                                           int32_t type) noexcept {
  return korimbal::spectral::WndFunc(samples, n, bits, channels, type);
}

// The grid holds 128 cells per step, each a bit mask of tracks. Weights must have room for 16 * (n
// / 2 + 1) doubles.
KORIMBAL_API int32_t KORIMBAL_CALL SetSsWeight(const uint16_t* grid, double* weights,
                                               double* coverage, int32_t step, int32_t sampleRate,
                                               int32_t n) noexcept {
  return korimbal::spectral::SetSsWeight(grid, weights, coverage, step, sampleRate, n);
}

// Pass the n that SetSsWeight was given, since the row of a track is found at track * (n / 2 + 1).
// Scaling FFTWave's magnitudes this way leaves the phases valid for InvFFTWave.
KORIMBAL_API int32_t KORIMBAL_CALL SpcFilter(double* spectrum, const double* weights, int32_t n,
                                             int32_t rows, int32_t track) noexcept {
  return korimbal::spectral::SpcFilter(spectrum, weights, n, rows, track);
}

}  // extern "C"
