// Onset curve and tempo scans of a five-minute song at 100 frames per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_noise.h"
#include "korimbal.h"

namespace {

constexpr std::int32_t kFrames = 30000;  // 5 min at 100 frames per second
constexpr double kSeconds = 300.0;

std::vector<std::int32_t> PulseTrain() {
  // 120 bpm, every fourth pulse stronger, a little noise between.
  std::vector<std::int32_t> onset =
      korimbal::bench::LcgNoise<std::int32_t>(static_cast<std::size_t>(kFrames), 24);
  for (std::size_t j = 0; j < onset.size(); j += 50) onset[j] += j % 200 == 0 ? 4000 : 2000;
  return onset;
}

void BM_wfd2dvol_awd(benchmark::State& state) {
  // One plane of 88 semitones at 3 bins per semitone.
  const auto values = static_cast<std::int32_t>(state.range(0));
  const std::vector<std::uint16_t> spectrum = korimbal::bench::LcgNoise<std::uint16_t>(
      static_cast<std::size_t>(kFrames) * static_cast<std::size_t>(values), 20);
  std::vector<std::int32_t> flux(kFrames), onset(kFrames);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        wfd2dvol_awd(spectrum.data(), flux.data(), onset.data(), kFrames, values, 8));
    benchmark::ClobberMemory();
  }
  state.counters["realtime_factor"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_wfd2dvol_awd)->Arg(264)->Unit(benchmark::kMillisecond);

void BM_dfttempo_awd(benchmark::State& state) {
  // Argument: the tempo hint (0 for the full scan of 180 tempos).
  const std::vector<std::int32_t> onset = PulseTrain();
  std::vector<double> curve(KORIMBAL_TEMPO_CURVE_SIZE);
  double tempo = 0.0;
  std::int32_t downbeat = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(dfttempo_awd(curve.data(), onset.data(), kFrames, 100,
                                          static_cast<std::int32_t>(state.range(0)), &tempo,
                                          &downbeat));
    benchmark::ClobberMemory();
  }
  state.counters["realtime_factor"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_dfttempo_awd)->Arg(0)->Arg(120)->Unit(benchmark::kMillisecond);

}  // namespace
