// FFTWave + InvFFTWave on stereo frames, and the complex transform beneath
// them with twiddles evaluated one by one or read from a table.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_noise.h"
#include "korimbal.h"
#include "spectral/complex_fft.h"

namespace {

// Samples of 0 .. 16383.
std::vector<std::int16_t> NoiseFrame(std::size_t count) {
  return korimbal::bench::LcgNoise<std::int16_t>(count, 18);
}

// Every transform starts from the frame again, so that repeated transforms
// neither shrink the values into subnormals nor grow them.
void LoadFrame(const std::vector<std::int16_t>& frame, std::vector<double>& re,
               std::vector<double>& im) {
  for (std::size_t j = 0; j < frame.size(); ++j) re[j] = frame[j], im[j] = 0.0;
}

// One iteration is one stereo frame through FFTWave and back through
// InvFFTWave: two transforms of a stereo frame.
void BM_FFTWaveInvFFTWaveStereo(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::size_t bins = static_cast<std::size_t>(n / 2 + 1);
  const std::vector<std::int16_t> frame = NoiseFrame(2 * static_cast<std::size_t>(n));
  std::vector<std::int16_t> back(frame.size());
  std::vector<double> magnitudes(2 * bins);
  std::vector<double> phases(2 * bins);
  for (auto _ : state) {
    benchmark::DoNotOptimize(FFTWave(frame.data(), magnitudes.data(), phases.data(), n, 2));
    benchmark::DoNotOptimize(InvFFTWave(back.data(), magnitudes.data(), phases.data(), n, 2));
    benchmark::ClobberMemory();
  }
  state.counters["transforms_per_s"] = benchmark::Counter(
      2.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FFTWaveInvFFTWaveStereo)->Arg(4096)->Unit(benchmark::kMicrosecond);

// The forward transforms of one stereo call, as FFTWave runs them.
void StereoTransformCounters(benchmark::State& state) {
  state.counters["transforms_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_StereoComplexFFTDirectTwiddles(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::vector<std::int16_t> frame = NoiseFrame(static_cast<std::size_t>(n));
  std::vector<double> re(frame.size());
  std::vector<double> im(frame.size());
  for (auto _ : state) {
    for (int channel = 0; channel < 2; ++channel) {
      LoadFrame(frame, re, im);
      korimbal::spectral::ComplexFFT(re.data(), im.data(), n, 1);
    }
    benchmark::ClobberMemory();
  }
  StereoTransformCounters(state);
}
BENCHMARK(BM_StereoComplexFFTDirectTwiddles)->Arg(4096)->Unit(benchmark::kMicrosecond);

void BM_StereoComplexFFTTwiddleTable(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::vector<std::int16_t> frame = NoiseFrame(static_cast<std::size_t>(n));
  std::vector<double> re(frame.size());
  std::vector<double> im(frame.size());
  for (auto _ : state) {
    const korimbal::spectral::TwiddleTable table = korimbal::spectral::MakeTwiddleTable(n, 1);
    for (int channel = 0; channel < 2; ++channel) {
      LoadFrame(frame, re, im);
      korimbal::spectral::ComplexFFT(re.data(), im.data(), table);
    }
    benchmark::ClobberMemory();
  }
  StereoTransformCounters(state);
}
BENCHMARK(BM_StereoComplexFFTTwiddleTable)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
