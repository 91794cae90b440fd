// AnalyzeWaveData2 on 10 s of 44.1 kHz stereo 16-bit music-like audio:
// lowestNote 21, 88 semitones of 3 bins, samplesPerCycle 8, 100 frames per
// second, all five planes. Arguments: windowShape (0 trapezoid, 1 Hamming)
// and whether ANA_PITCH is set.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench_input.h"
#include "core/scratch_buffer.h"
#include "korimbal.h"

namespace {

using korimbal::bench::kSeconds;
using korimbal::bench::MusicLikeSignal;

// Every scratch buffer of a call stays taken until the call returns, so the
// bytes requested during one call are its peak heap.
std::atomic<std::size_t> requestedBytes{0};

void* CountingAllocator(std::size_t count, std::size_t size) {
  requestedBytes.fetch_add(count * size);
  return std::calloc(count, size);
}

void BM_AnalyzeWaveData2(benchmark::State& state) {
  static const std::vector<std::int16_t> pcm = MusicLikeSignal();
  const AnalysisParams params = korimbal::bench::BenchParams(
      static_cast<std::int32_t>(state.range(0)),
      ANA_MIX | ANA_SIDE | ANA_MID | ANA_LEFT | ANA_RIGHT | (state.range(1) != 0 ? ANA_PITCH : 0));
  const std::size_t binCount = static_cast<std::size_t>(params.semitoneCount) *
                               static_cast<std::size_t>(params.binsPerSemitone);
  std::vector<std::uint16_t> spectrum(5 * binCount * static_cast<std::size_t>(params.frameCount));
  std::vector<PitchFrame> pitch(static_cast<std::size_t>(params.frameCount));

  const korimbal::core::ZeroedAllocator previous =
      korimbal::core::SetZeroedAllocator(&CountingAllocator);
  requestedBytes.store(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        AnalyzeWaveData2(pcm.data(), spectrum.data(), pitch.data(), &params, 440.0));
    benchmark::ClobberMemory();
  }
  korimbal::core::SetZeroedAllocator(previous);
  state.counters["realtime_factor"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_heap_bytes"] =
      static_cast<double>(requestedBytes.load()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AnalyzeWaveData2)
    ->ArgNames({"shape", "pitch"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseRealTime()  // realtime_factor: seconds of audio per second of wall time
    ->Unit(benchmark::kMillisecond);

}  // namespace
