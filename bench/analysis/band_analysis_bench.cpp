// The band analysis of all 1000 frames of the 10 s stereo test signal (88
// semitones of 3 bins from note 21, samplesPerCycle 8, 100 frames per
// second), octave levels built once: AnalyzeChannelFrame on each channel
// (the step-by-step path) against AnalyzeFrameChannels (both channels of a
// bin in one pass), which the driver runs. Argument: windowShape.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "analysis/analysis_tables.h"
#include "analysis/band_analysis.h"
#include "analysis/octave_levels.h"
#include "bench_input.h"
#include "step_by_step.h"

namespace {

using namespace korimbal::analysis;
using korimbal::bench::kSeconds;

// Everything one run needs, built before timing starts, so the loops below measure band analysis
// alone and not table building or octave decimation. The left and right buffers hold a single
// frame: each frame k reuses them, and no results are kept.
struct FrameSetup {
  AnalysisParams params{};
  OctaveLevels levels{};
  double sine[kSineTableSize];
  double window[kWindowTableSize];
  std::vector<std::int32_t> counts;
  std::vector<double> frequencies;
  std::vector<double> left;
  std::vector<double> right;

  explicit FrameSetup(std::int32_t windowShape) {
    // Static, so the signal is synthesized once and shared by all setups; the levels and tables
    // are rebuilt for each one.
    static const std::vector<std::int16_t> pcm = korimbal::bench::MusicLikeSignal();
    params = korimbal::bench::BenchParams(windowShape, 0x1F);
    BuildSineTable(sine);
    BuildWindowTable(window);
    LoadOctaveLevels(pcm.data(), levels, params);
    const std::size_t bins = BinCount(params);
    counts.resize(bins);
    frequencies.resize(bins);
    left.resize(bins * kPairValuesPerBin);
    right.resize(bins * kPairValuesPerBin);
    // Counts and frequencies use the same 440.0 that BM_AnalyzeChannelFrame passes on each call;
    // change them together, or the two paths analyse different tunings.
    ComputeWindowCounts(WindowCounts{counts.data()}, 440.0, params);
    BuildBinFrequencies(frequencies.data(), 440.0, params);
  }
  ~FrameSetup() { FreeOctaveLevels(levels); }
  // The destructor frees levels, so a copied setup would free them a second time.
  FrameSetup(const FrameSetup&) = delete;
  FrameSetup& operator=(const FrameSetup&) = delete;
};

// Seconds of audio per second of wall time, as both benchmarks use UseRealTime: 20 iterations in 4
// s give 10 * 20 / 4 = 50.
void ReportRealtime(benchmark::State& state) {
  state.counters["realtime_factor"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_AnalyzeChannelFrame(benchmark::State& state) {
  FrameSetup s(static_cast<std::int32_t>(state.range(0)));
  for (auto _ : state) {
    for (std::int64_t k = 0; k < s.params.frameCount; ++k) {
      // This path takes the tuning frequency on every call, while AnalyzeFrameChannels reads the
      // frequencies table filled during setup, outside the timed loop.
      AnalyzeChannelFrame(s.levels.left, PairBuffer{s.left.data()}, WindowCounts{s.counts.data()},
                          s.params, s.sine, s.window, k, 440.0);
      AnalyzeChannelFrame(s.levels.right, PairBuffer{s.right.data()}, WindowCounts{s.counts.data()},
                          s.params, s.sine, s.window, k, 440.0);
      benchmark::ClobberMemory();
    }
  }
  ReportRealtime(state);
}

void BM_AnalyzeFrameChannels(benchmark::State& state) {
  FrameSetup s(static_cast<std::int32_t>(state.range(0)));
  for (auto _ : state) {
    for (std::int64_t k = 0; k < s.params.frameCount; ++k) {
      AnalyzeFrameChannels(s.levels.left, &s.levels.right, PairBuffer{s.left.data()},
                           PairBuffer{s.right.data()}, WindowCounts{s.counts.data()},
                           s.frequencies.data(), s.params, s.sine, s.window, k);
      // Makes the compiler treat the buffers as read after each frame, so it cannot drop writes
      // that the next frame would replace.
      benchmark::ClobberMemory();
    }
  }
  ReportRealtime(state);
}

BENCHMARK(BM_AnalyzeChannelFrame)
    ->ArgName("shape")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeFrameChannels)
    ->ArgName("shape")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
