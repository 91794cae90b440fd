// The same stretching through SoundTouch, as a yardstick: 60 s of 44.1 kHz
// 16-bit stereo, fed and drained in blocks of 0.1 s of input, its default
// settings. The library stores float samples, so the conversion of each
// block from and to 16 bits is part of the timed work.
#include <benchmark/benchmark.h>
#include <soundtouch/SoundTouch.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "playback_signal.h"

namespace {

using korimbal::bench::kPlaybackFrames;
using korimbal::bench::kPlaybackRate;
using korimbal::bench::PlaybackSignal;
constexpr std::size_t kBlock = 4410;

// state.range(0): the length factor in hundredths, as in BM_TimeStretch.
void BM_SoundTouchStretch(benchmark::State& state) {
  const double factor = static_cast<double>(state.range(0)) / 100.0;
  static const std::vector<std::int16_t> song = PlaybackSignal(0);
  std::vector<float> in(2 * kBlock);
  std::vector<float> out(2 * 4 * kBlock);
  std::vector<std::int16_t> back(out.size());
  std::size_t produced = 0;
  for (auto _ : state) {
    soundtouch::SoundTouch touch;
    touch.setSampleRate(static_cast<unsigned>(kPlaybackRate));
    touch.setChannels(2);
    touch.setTempo(1.0 / factor);
    produced = 0;
    for (std::size_t frame = 0; frame < kPlaybackFrames; frame += kBlock) {
      for (std::size_t i = 0; i < 2 * kBlock; ++i) {
        in[i] = static_cast<float>(song[2 * frame + i]) * (1.0f / 32768.0f);
      }
      touch.putSamples(in.data(), kBlock);
      std::size_t got;
      while ((got = touch.receiveSamples(out.data(), 4 * kBlock)) != 0) {
        for (std::size_t i = 0; i < 2 * got; ++i) {
          const float v = std::fmin(std::fmax(out[i] * 32768.0f, -32768.0f), 32767.0f);
          back[i] = static_cast<std::int16_t>(v);
        }
        benchmark::DoNotOptimize(back.data());
        produced += got;
      }
    }
    benchmark::ClobberMemory();
  }
  state.counters["realtime_x"] = benchmark::Counter(
      static_cast<double>(produced) / kPlaybackRate * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoundTouchStretch)
    ->ArgName("factor_pct")
    ->Arg(50)
    ->Arg(125)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);

}  // namespace
