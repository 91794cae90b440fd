// PCM intake and octave decimation of 10 s of 44.1 kHz stereo 16-bit audio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "analysis/octave_levels.h"
#include "bench_noise.h"

namespace {

void BM_LoadOctaveLevels(benchmark::State& state) {
  constexpr std::int32_t kSamples = 441000;
  // Two values per sample frame for stereo; shifting the 32-bit state by 16 keeps its upper half,
  // which covers the full 16-bit range.
  const std::vector<std::int16_t> pcm =
      korimbal::bench::LcgNoise<std::int16_t>(2 * std::size_t{kSamples}, 16);
  AnalysisParams params{};
  params.sampleCount = kSamples;
  params.sampleRate = 44100;
  params.bitsPerSample = 16;
  params.channels = 2;
  params.flags = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    // Fresh levels are loaded and freed in every iteration, so memory does not grow, and the
    // release is part of the measured time.
    korimbal::analysis::OctaveLevels levels{};
    benchmark::DoNotOptimize(korimbal::analysis::LoadOctaveLevels(pcm.data(), levels, params));
    korimbal::analysis::FreeOctaveLevels(levels);
  }
  // 441000 / 44100 = 10 s of audio per iteration, divided by CPU time because UseRealTime is not
  // set.
  state.counters["realtime_factor"] = benchmark::Counter(
      10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadOctaveLevels)->Arg(ANA_MIX)->Arg(ANA_MIX | ANA_SIDE | ANA_PITCH)
    ->Unit(benchmark::kMillisecond);

}  // namespace
