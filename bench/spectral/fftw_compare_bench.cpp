// The same work through FFTW, as a yardstick: a stereo frame to magnitude
// and phase rows and back to limited 16-bit samples, and the bare complex
// transforms. Plans are made once, outside the timed loop.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench_noise.h"
#include "core/saturate.h"

namespace {

// Samples of 0 .. 16383.
std::vector<std::int16_t> NoiseFrame(std::size_t count) {
  return korimbal::bench::LcgNoise<std::int16_t>(count, 18);
}

void BM_FftwRoundTripStereo(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  const std::size_t size = static_cast<std::size_t>(n);
  const std::size_t bins = size / 2 + 1;
  const std::vector<std::int16_t> frame = NoiseFrame(2 * size);
  std::vector<std::int16_t> back(frame.size());
  std::vector<double> magnitudes(2 * bins);
  std::vector<double> phases(2 * bins);
  double* real = fftw_alloc_real(size);
  fftw_complex* spectrum = fftw_alloc_complex(bins);
  // FFTW_MEASURE overwrites the arrays while it tries out algorithms, so both plans must exist
  // before any samples are loaded. The real-to-complex plan yields only size / 2 + 1 bins, the
  // rest being their conjugate mirror.
  fftw_plan forward = fftw_plan_dft_r2c_1d(n, real, spectrum, FFTW_MEASURE);
  // The complex-to-real transform may destroy its input, so the spectrum is rebuilt from the
  // magnitude and phase rows before each inverse run.
  fftw_plan inverse = fftw_plan_dft_c2r_1d(n, spectrum, real, FFTW_MEASURE);
  // FFTW scales neither direction, so a round trip multiplies by n. Applying 1/n after the forward
  // transform undoes this: at n = 4096, a constant frame of 100 gives 409600 in bin 0, stored as
  // 100.
  const double scale = 1.0 / static_cast<double>(n);
  for (auto _ : state) {
    for (std::size_t c = 0; c < 2; ++c) {
      for (std::size_t j = 0; j < size; ++j) real[j] = frame[2 * j + c];
      fftw_execute(forward);
      for (std::size_t k = 0; k < bins; ++k) {
        const double re = spectrum[k][0] * scale;
        const double im = spectrum[k][1] * scale;
        magnitudes[c * bins + k] = std::sqrt(re * re + im * im);
        phases[c * bins + k] = std::atan2(im, re);
      }
    }
    // Both channels share real and spectrum, so only the rows carry the first pass into this one.
    // Channel 1 begins at index bins, which is 2049 for n = 4096.
    for (std::size_t c = 0; c < 2; ++c) {
      for (std::size_t k = 0; k < bins; ++k) {
        spectrum[k][0] = magnitudes[c * bins + k] * std::cos(phases[c * bins + k]);
        spectrum[k][1] = magnitudes[c * bins + k] * std::sin(phases[c * bins + k]);
      }
      fftw_execute(inverse);
      for (std::size_t j = 0; j < size; ++j) {
        back[2 * j + c] = korimbal::core::SaturateFromDouble<std::int16_t>(real[j]);
      }
    }
    benchmark::ClobberMemory();
  }
  fftw_destroy_plan(inverse);
  fftw_destroy_plan(forward);
  fftw_free(spectrum);
  fftw_free(real);
  // One iteration counts as two transforms, a stereo forward and a stereo inverse.
  state.counters["transforms_per_s"] = benchmark::Counter(
      2.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FftwRoundTripStereo)->Arg(4096)->Unit(benchmark::kMicrosecond);

void BM_FftwStereoComplexFFT(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  const std::size_t size = static_cast<std::size_t>(n);
  const std::vector<std::int16_t> frame = NoiseFrame(size);
  fftw_complex* data = fftw_alloc_complex(size);
  fftw_plan plan = fftw_plan_dft_1d(n, data, data, FFTW_FORWARD, FFTW_MEASURE);
  for (auto _ : state) {
    for (int channel = 0; channel < 2; ++channel) {
      // The plan works in place, so the input is reloaded before each run; otherwise the unscaled
      // output would be transformed again and keep growing.
      for (std::size_t j = 0; j < size; ++j) data[j][0] = frame[j], data[j][1] = 0.0;
      fftw_execute(plan);
    }
    benchmark::ClobberMemory();
  }
  fftw_destroy_plan(plan);
  fftw_free(data);
  // The two channel runs count together as one stereo transform.
  state.counters["transforms_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FftwStereoComplexFFT)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
