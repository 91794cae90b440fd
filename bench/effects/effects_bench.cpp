// TimeStretch and Equalize on 60 s of 44.1 kHz 16-bit stereo, block by block
// as a host does it during playback. realtime_x is seconds of audio per
// second of computing: for TimeStretch, of the output it plays.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "korimbal.h"
#include "playback_signal.h"

namespace {

using korimbal::bench::kPlaybackFrames;
using korimbal::bench::kPlaybackRate;
using korimbal::bench::kPlaybackSeconds;
using korimbal::bench::PlaybackSignal;

// The output blocks of the benchmarks: outputSpan 0.2 half-seconds, so
// m = 4410 frames (0.1 s) and segments of e = 441 frames (10 ms).
constexpr double kOutputSpan = 0.2;
constexpr std::int64_t kBlock = 4410;
constexpr std::int64_t kSegment = 441;
// Room before and after the song for the frames that a call may read
// beyond its nominal input (at most two segments and a block at factor 0.5).
constexpr std::size_t kPadding = 4 * kBlock;

// state.range(0): the length factor in hundredths (output length over input
// length), state.range(1): the mode.
void BM_TimeStretch(benchmark::State& state) {
  const double factor = static_cast<double>(state.range(0)) / 100.0;
  const auto mode = static_cast<std::int32_t>(state.range(1));
  const double inputSpan = kOutputSpan / factor;
  static const std::vector<std::int16_t> song = PlaybackSignal(kPadding);
  std::vector<std::int16_t> output(2 * (kBlock + kSegment));
  const double advance = static_cast<double>(kBlock) * inputSpan / kOutputSpan;
  std::int64_t blocks = 0;
  for (auto _ : state) {
    StretchInfo info{};
    info.sampleRate = kPlaybackRate;
    info.bitsPerSample = 16;
    info.channels = 2;
    blocks = 0;
    for (double g = 0.0; g < static_cast<double>(kPlaybackFrames); g += advance) {
      info.readPos = static_cast<std::int32_t>(4 * (kPadding + static_cast<std::size_t>(g)));
      TimeStretch(song.data(), output.data(), &info, inputSpan, kOutputSpan, mode);
      benchmark::DoNotOptimize(output.data());
      ++blocks;
    }
    benchmark::ClobberMemory();
  }
  const double played = static_cast<double>(blocks * kBlock) / kPlaybackRate;
  state.counters["realtime_x"] = benchmark::Counter(
      played * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TimeStretch)
    ->ArgNames({"factor_pct", "mode"})
    ->ArgsProduct({{50, 125, 200}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

// Ten bands between 31 Hz and 16 kHz, all active, in blocks of 0.1 s.
void BM_Equalize(benchmark::State& state) {
  EqSettings settings{};
  settings.sampleRate = kPlaybackRate;
  settings.q = 2.0;
  for (int j = 0; j < 10; ++j) {
    settings.frequency[j] = 31.25 * std::pow(2.0, j);
    settings.gainDb[j] = (j % 2 == 0 ? 4.0 : -3.0);
  }
  EqBand bands[10];
  SetEqPrm(&settings, bands);
  const std::vector<std::int16_t> song = PlaybackSignal(0);
  std::vector<std::int16_t> block(2 * kBlock);
  std::vector<double> scratch(kBlock);
  for (auto _ : state) {
    for (std::size_t frame = 0; frame + kBlock <= kPlaybackFrames; frame += kBlock) {
      std::copy_n(song.begin() + static_cast<std::ptrdiff_t>(2 * frame), 2 * kBlock, block.begin());
      Equalize(bands, block.data(), scratch.data(), static_cast<std::int32_t>(4 * kBlock), 16, 2,
               0.9);
      benchmark::DoNotOptimize(block.data());
    }
    benchmark::ClobberMemory();
  }
  state.counters["realtime_x"] = benchmark::Counter(
      static_cast<double>(kPlaybackSeconds) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Equalize)->Unit(benchmark::kMillisecond);

}  // namespace
