// AnalyzeWaveData2 on 10 s of 44.1 kHz stereo 16-bit music-like audio:
// lowestNote 21, 88 semitones of 3 bins, samplesPerCycle 8, 100 frames per
// second, all five planes. Arguments: windowShape (0 trapezoid, 1 Hamming)
// and whether ANA_PITCH is set.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "core/scratch_buffer.h"
#include "korimbal.h"

namespace {

constexpr std::int32_t kRate = 44100;
constexpr std::int32_t kSeconds = 10;
constexpr std::int32_t kSamples = kRate * kSeconds;
constexpr std::int32_t kFps = 100;

// A sum of harmonic tones with onsets: every quarter second a note starts in
// one channel or both (a small melody over a slower bass line), eight
// harmonics falling as 1/h, each note decaying over about a second.
std::vector<std::int16_t> MusicLikeSignal() {
  std::vector<double> left(kSamples, 0.0);
  std::vector<double> right(kSamples, 0.0);
  const int melody[] = {64, 67, 71, 72, 74, 71, 67, 69, 76, 74, 72, 71, 69, 67, 65, 64};
  const int bass[] = {40, 45, 43, 38};
  const int noteLength = kRate * 2;
  auto addNote = [&](int note, int start, double amplitude, double pan) {
    const double f = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    for (int n = 0; n < noteLength && start + n < kSamples; ++n) {
      const double t = static_cast<double>(n) / kRate;
      const double envelope = amplitude * std::exp(-2.5 * t) * std::min(1.0, t * 200.0);
      double v = 0.0;
      for (int h = 1; h <= 8 && h * f < kRate / 2.0; ++h) {
        v += std::sin(2.0 * std::numbers::pi * f * h * t) / h;
      }
      left[static_cast<std::size_t>(start + n)] += (1.0 - pan) * envelope * v;
      right[static_cast<std::size_t>(start + n)] += pan * envelope * v;
    }
  };
  for (int step = 0; step < kSeconds * 4; ++step) {
    addNote(melody[step % 16], step * kRate / 4, 5000.0, 0.3 + 0.4 * ((step / 3) % 2));
    if (step % 4 == 0) addNote(bass[(step / 4) % 4], step * kRate / 4, 7000.0, 0.5);
  }
  std::vector<std::int16_t> pcm(2 * static_cast<std::size_t>(kSamples));
  for (std::size_t i = 0; i < left.size(); ++i) {
    pcm[2 * i] = static_cast<std::int16_t>(std::lround(std::clamp(left[i], -32768.0, 32767.0)));
    pcm[2 * i + 1] =
        static_cast<std::int16_t>(std::lround(std::clamp(right[i], -32768.0, 32767.0)));
  }
  return pcm;
}

// Every scratch buffer of a call stays taken until the call returns, so the
// bytes requested during one call are its peak heap.
std::atomic<std::size_t> requestedBytes{0};

void* CountingAllocator(std::size_t count, std::size_t size) {
  requestedBytes.fetch_add(count * size);
  return std::calloc(count, size);
}

void BM_AnalyzeWaveData2(benchmark::State& state) {
  static const std::vector<std::int16_t> pcm = MusicLikeSignal();
  AnalysisParams params{};
  params.sampleCount = kSamples;
  params.sampleRate = kRate;
  params.bitsPerSample = 16;
  params.channels = 2;
  params.lowestNote = 21;
  params.semitoneCount = 88;
  params.binsPerSemitone = 3;
  params.samplesPerCycle = 8;
  params.flags = ANA_MIX | ANA_SIDE | ANA_MID | ANA_LEFT | ANA_RIGHT |
                 (state.range(1) != 0 ? ANA_PITCH : 0);
  params.frameCount = kSeconds * kFps;
  params.framesPerSecond = kFps;
  params.windowShape = static_cast<std::int32_t>(state.range(0));
  const std::size_t binCount = 88 * 3;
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
  state.counters["peak_heap_bytes"] = static_cast<double>(requestedBytes.load()) /
                                      static_cast<double>(state.iterations());
}
BENCHMARK(BM_AnalyzeWaveData2)
    ->ArgNames({"shape", "pitch"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseRealTime()  // realtime_factor: seconds of audio per second of wall time
    ->Unit(benchmark::kMillisecond);

}  // namespace
