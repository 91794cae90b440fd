// Spectrum refinement and chords on a spectrum of 1000 frames of five planes
// of 88 semitones at 3 bins each (20 s at 50 frames per second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_noise.h"
#include "korimbal.h"

namespace {

// These sizes multiply out to 264 values per plane, 1320 per frame and 1,320,000 in the whole
// spectrum.
constexpr std::int32_t kSemitones = 88;
constexpr std::int32_t kBins = 3;
constexpr std::int32_t kPlaneValues = kSemitones * kBins;
constexpr std::int32_t kFrameValues = 5 * kPlaneValues;
constexpr std::int32_t kFrames = 1000;

// Values of 0 .. 4095.
std::vector<std::uint16_t> NoiseSpectrum() {
  return korimbal::bench::LcgNoise<std::uint16_t>(static_cast<std::size_t>(kFrames) * kFrameValues,
                                                  20);
}

void BM_SmoothSndSpc(benchmark::State& state) {
  const std::vector<std::uint16_t> original = NoiseSpectrum();
  std::vector<std::uint16_t> spectrum;
  const SmoothParams params{kFrames, kFrameValues, 0, kFrames};
  for (auto _ : state) {
    state.PauseTiming();  // every run on the same unfiltered input
    // The filter works in place, so the input is restored each time. After the first pass the
    // vector already has the capacity, and the copy reuses its storage.
    spectrum = original;
    state.ResumeTiming();
    benchmark::DoNotOptimize(SmoothSndSpc(spectrum.data(), &params));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_SmoothSndSpc)->Unit(benchmark::kMillisecond);

void BM_SharpSndSpc(benchmark::State& state) {
  const std::vector<std::uint16_t> original = NoiseSpectrum();
  std::vector<std::uint16_t> spectrum;
  // The field order differs from SmoothParams: the row width comes first and there is no total
  // frame count. With 3 bins per semitone, the look-backs of 12 and 19 semitones are 36 and 57
  // bins.
  const SharpParams params{kFrameValues, 0, kFrames, kBins};
  for (auto _ : state) {
    state.PauseTiming();
    spectrum = original;
    state.ResumeTiming();
    benchmark::DoNotOptimize(SharpSndSpc(spectrum.data(), &params));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_SharpSndSpc)->Unit(benchmark::kMillisecond);

void BM_AnlChord1(benchmark::State& state) {
  const std::vector<std::uint16_t> spectrum = NoiseSpectrum();
  ChordParams params{};
  params.semitoneCount = kSemitones;
  // The stride spans all five planes, so with byte offset 0 each step lands on plane 0 of the next
  // frame.
  params.frameStride = kFrameValues;
  params.lowestNote = 21;
  params.spectrumBase = spectrum.data();
  params.binsPerSemitone = kBins;
  // The first 1024 doubles are for peak-picked values, and one accumulator per semitone follows
  // them.
  std::vector<double> work(1024 + kSemitones);
  // Weights are indexed by (lowestNote + i) / 12. The top semitone gives (21 + 87) / 12 = 9, so
  // ten entries are needed.
  const std::vector<double> octaveWeights(10, 1.0);
  std::int32_t profile[12];
  for (auto _ : state) {
    // The final 1 turns decay on: frame k weighs (1000 - k / 2) / 1000, falling from 1 to 0.501 at
    // frame 999.
    benchmark::DoNotOptimize(
        AnlChord1(0, &params, profile, work.data(), octaveWeights.data(), 0, kFrames, 1));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_AnlChord1)->Unit(benchmark::kMillisecond);

void BM_AnlChord2(benchmark::State& state) {
  // The 24 major and minor triads.
  std::vector<double> templates(24 * 12, 0.0);
  for (int root = 0; root < 12; ++root) {
    for (const int step : {0, 4, 7})
      templates[static_cast<std::size_t>(root * 12 + (root + step) % 12)] = 1.0;
    // Minor triads fill rows 12 to 23. Root 9 goes to row 21 with ones in columns 9, 0 and 4, the
    // modulo wrapping the upper notes.
    for (const int step : {0, 3, 7}) {
      templates[static_cast<std::size_t>((12 + root) * 12 + (root + step) % 12)] = 1.0;
    }
  }
  // Row 0 matches the three large entries: 1333 + 1600 + 1499 = 4432. Its notes all lie in the
  // scale on tonic 0, so it also gains 10 percent of 1600, giving 4592.
  const std::int32_t profile[12] = {1333, 0, 0, 0, 1600, 0, 0, 1499, 0, 0, 0, 157};
  ChordParams params{};
  params.diatonicBonusPercent = 10;
  std::int32_t scores[24];
  for (auto _ : state) {
    benchmark::DoNotOptimize(AnlChord2(&params, profile, templates.data(), scores, 24));
    benchmark::ClobberMemory();
  }
  // An item here is one template scored, not a frame.
  state.SetItemsProcessed(state.iterations() * 24);
}
BENCHMARK(BM_AnlChord2);

}  // namespace
