// AnalyzeWaveData2 on 10 s of 44.1 kHz 16-bit music-like audio. Stereo:
// lowestNote 21, 88 semitones of 3 bins, samplesPerCycle 8, 100 frames per
// second, all five planes; arguments windowShape (0 trapezoid, 1 Hamming),
// whether ANA_PITCH is set, and the instruction set (0 scalar, 1 SSE2,
// 2 AVX2, 3 AVX-512; one the machine lacks is skipped). Mono (the two
// channels mixed): argument `settings` 0 and 1 the stereo grid with the
// trapezoid and the Hamming window, 2 the command line's settings (Hamming
// window, samplesPerCycle 16, lowestNote 24, 84 semitones of 3 bins, 100
// frames per second, ANA_MIX only), then the instruction set.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/instruction_sets.h"
#include "bench_input.h"
#include "step_by_step.h"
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

// Forces the instruction set for the run; false (the run skipped) when the
// machine lacks it.
bool UseIsa(benchmark::State& state, std::int64_t isa) {
  const auto set = static_cast<korimbal::analysis::Isa>(isa);
  if (korimbal::analysis::ForceIsa(set)) return true;
  state.SkipWithError((std::string(korimbal::analysis::IsaName(set)) + " not supported").c_str());
  return false;
}

using Analysis = int (*)(const void* pcm, std::uint16_t* spectrum, PitchFrame* pitchFrames,
                        const AnalysisParams& params, double a4Frequency);

int ThroughExport(const void* pcm, std::uint16_t* spectrum, PitchFrame* pitchFrames,
                  const AnalysisParams& params, double a4Frequency) {
  return AnalyzeWaveData2(pcm, spectrum, pitchFrames, &params, a4Frequency);
}

// The frame-at-a-time driver the lanes replaced (both channels of a bin in
// one pass).
int FrameByFrame(const void* pcm, std::uint16_t* spectrum, PitchFrame* pitchFrames,
                 const AnalysisParams& params, double a4Frequency) {
  return korimbal::analysis::AnalyzeFrameByFrame(korimbal::analysis::FramePath::kBothChannels, pcm,
                                                 spectrum, pitchFrames, params, a4Frequency);
}

// One call per iteration; realtime_factor and the call's peak heap.
void RunAnalysis(benchmark::State& state, const std::int16_t* pcm, const AnalysisParams& params,
                 Analysis analysis = &ThroughExport) {
  const std::size_t binCount = static_cast<std::size_t>(params.semitoneCount) *
                               static_cast<std::size_t>(params.binsPerSemitone);
  std::vector<std::uint16_t> spectrum(5 * binCount * static_cast<std::size_t>(params.frameCount));
  std::vector<PitchFrame> pitch(static_cast<std::size_t>(params.frameCount));

  const korimbal::core::ZeroedAllocator previous =
      korimbal::core::SetZeroedAllocator(&CountingAllocator);
  requestedBytes.store(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(analysis(pcm, spectrum.data(), pitch.data(), params, 440.0));
    benchmark::ClobberMemory();
  }
  korimbal::core::SetZeroedAllocator(previous);
  korimbal::analysis::ClearForcedIsa();
  state.counters["realtime_factor"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_heap_bytes"] =
      static_cast<double>(requestedBytes.load()) / static_cast<double>(state.iterations());
}
void BM_AnalyzeWaveData2(benchmark::State& state) {
  static const std::vector<std::int16_t> pcm = MusicLikeSignal();
  if (!UseIsa(state, state.range(2))) return;
  const AnalysisParams params = korimbal::bench::BenchParams(
      static_cast<std::int32_t>(state.range(0)),
      ANA_MIX | ANA_SIDE | ANA_MID | ANA_LEFT | ANA_RIGHT | (state.range(1) != 0 ? ANA_PITCH : 0));
  RunAnalysis(state, pcm.data(), params);
}
BENCHMARK(BM_AnalyzeWaveData2)
    ->ArgNames({"shape", "pitch", "isa"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1, 2, 3}})
    ->UseRealTime()  // realtime_factor: seconds of audio per second of wall time
    ->Unit(benchmark::kMillisecond);

AnalysisParams MonoParams(std::int64_t settings) {
  if (settings == 2) return korimbal::bench::CommandLineParams();
  AnalysisParams params = korimbal::bench::BenchParams(
      static_cast<std::int32_t>(settings), ANA_MIX | ANA_SIDE | ANA_MID | ANA_LEFT | ANA_RIGHT);
  params.channels = 1;
  return params;
}

void BM_AnalyzeWaveData2Mono(benchmark::State& state) {
  static const std::vector<std::int16_t> pcm = korimbal::bench::MixedToMono(MusicLikeSignal());
  if (!UseIsa(state, state.range(1))) return;
  RunAnalysis(state, pcm.data(), MonoParams(state.range(0)));
}
BENCHMARK(BM_AnalyzeWaveData2Mono)
    ->ArgNames({"settings", "isa"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same jobs frame by frame: stereo (arguments windowShape and whether
// ANA_PITCH is set) and mono (argument settings).
void BM_AnalyzeFrameByFrame(benchmark::State& state) {
  static const std::vector<std::int16_t> pcm = MusicLikeSignal();
  const AnalysisParams params = korimbal::bench::BenchParams(
      static_cast<std::int32_t>(state.range(0)),
      ANA_MIX | ANA_SIDE | ANA_MID | ANA_LEFT | ANA_RIGHT | (state.range(1) != 0 ? ANA_PITCH : 0));
  RunAnalysis(state, pcm.data(), params, &FrameByFrame);
}
BENCHMARK(BM_AnalyzeFrameByFrame)
    ->ArgNames({"shape", "pitch"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_AnalyzeFrameByFrameMono(benchmark::State& state) {
  static const std::vector<std::int16_t> pcm = korimbal::bench::MixedToMono(MusicLikeSignal());
  RunAnalysis(state, pcm.data(), MonoParams(state.range(0)), &FrameByFrame);
}
BENCHMARK(BM_AnalyzeFrameByFrameMono)
    ->ArgName("settings")
    ->DenseRange(0, 2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
