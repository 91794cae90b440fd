// Display repaints of a 1920 x 1080 bitmap: DrawGraph5 of a 10 s spectrum
// (100 frames per second, 264 bins) with one spectrum (mode 0) and with two
// (blend mode 50, pitch-peak mode 100), opaque and at half opacity, and of
// a five-plane spectrum, by DrawGraph5 (row-wise strips) and by the
// column-by-column reference painter; DrawNote and ReplaceColor over the
// same bitmap. Counter: repaints per second on one thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_noise.h"
#include "korimbal.h"
#include "render/spectrum_display.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr int32_t kFrames = 1000, kBins = 264;

struct Bitmap {
  std::vector<uint8_t> pixels =
      std::vector<uint8_t>(static_cast<size_t>(kWidth) * 3 * kHeight, 0x40);
  BitmapDesc desc{0, kWidth, kHeight, kWidth * 3, 1, 24, pixels.data()};
};

std::vector<uint16_t> Spectrum(uint32_t seed, int32_t bins) {
  // Values of 0 .. 4095.
  return korimbal::bench::LcgNoise<uint16_t>(static_cast<size_t>(kFrames) * static_cast<size_t>(bins),
                                             20, seed);
}

std::vector<PixelColor> Palette(PixelColor tint) {
  std::vector<PixelColor> p;
  for (uint32_t i = 0; i < 192; ++i) p.push_back(tint | i << 16 | i << 8 | i);
  return p;
}

void SetFramesPerSecond(benchmark::State& state) {
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

using Painter = void (*)(const BitmapDesc&, const uint16_t*, const uint16_t*, const PixelColor*,
                         const PixelColor*, const SpectrumView&, int32_t*);

void PaintByDrawGraph5(const BitmapDesc& bitmap, const uint16_t* primary, const uint16_t* secondary,
                       const PixelColor* white, const PixelColor* black, const SpectrumView& view,
                       int32_t* work) {
  DrawGraph5(&bitmap, primary, secondary, white, black, &view, work);
}

// Arguments: mode, opacity percent, planes. One plane: 264 bins at 9 rows
// per 2 bins (1188 rows, cut at 1080). Five planes (a whole ToneSpectrum
// frame of 1320 values): one row per bin, cut at 1080. Across, 2 columns per
// frame (960 of the 1000 frames); both views scrolled a little so that the
// zooms start inside a frame and a bin.
void RunDrawGraph5(benchmark::State& state, Painter paint) {
  const int32_t planes = static_cast<int32_t>(state.range(2));
  const int32_t bins = kBins * planes;
  Bitmap bitmap;
  const std::vector<uint16_t> primary = Spectrum(1, bins), secondary = Spectrum(2, bins);
  const std::vector<PixelColor> white = Palette(0x000030), black = Palette(0x300000);
  std::vector<int32_t> work(static_cast<size_t>(bins));
  SpectrumView view{};
  view.frameCount = kFrames;
  view.valuesPerFrame = bins;
  view.binsPerSemitone = 3;
  view.scrollX = 41;
  view.scrollY = 23;
  view.viewWidth = kWidth;
  view.viewHeight = kHeight;
  view.zoomXNum = 2;
  view.zoomXDen = 1;
  view.zoomYNum = planes == 1 ? 9 : 1;
  view.zoomYDen = planes == 1 ? 2 : 1;
  view.gain = 1024;
  view.mode = static_cast<int32_t>(state.range(0));
  view.opacityPercent = static_cast<int32_t>(state.range(1));
  for (auto _ : state) {
    paint(bitmap.desc, primary.data(), secondary.data(), white.data(), black.data(), view,
          work.data());
    benchmark::ClobberMemory();
  }
  SetFramesPerSecond(state);
}

void BM_DrawGraph5(benchmark::State& state) { RunDrawGraph5(state, PaintByDrawGraph5); }
void BM_PaintByColumns(benchmark::State& state) {
  RunDrawGraph5(state, korimbal::render::PaintByColumns);
}

void DrawGraph5Views(benchmark::internal::Benchmark* b) {
  b->ArgNames({"mode", "opacity", "planes"})
      ->Args({0, 100, 1})
      ->Args({0, 50, 1})
      ->Args({50, 100, 1})
      ->Args({100, 100, 1})
      ->Args({0, 100, 5})
      ->Args({50, 50, 5})
      ->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_DrawGraph5)->Apply(DrawGraph5Views);
BENCHMARK(BM_PaintByColumns)->Apply(DrawGraph5Views);

// 2000 notes over the 10 s (120 bpm, 480 ticks per beat: 9600 ticks) on
// four tracks, in lanes of 12 rows for 90 notes, 1920 columns per 10 s.
void BM_DrawNote(benchmark::State& state) {
  Bitmap bitmap;
  std::vector<NoteEvent> notes;
  uint32_t seed = 7;
  for (int32_t k = 0; k < 2000; ++k) {
    seed = seed * 1664525u + 1013904223u;
    const int32_t note = 21 + static_cast<int32_t>(seed >> 24) % 88;
    const int32_t track = static_cast<int32_t>(seed >> 16) % 4;
    notes.push_back({k * 9600 / 2000, 60 + static_cast<int32_t>(seed >> 8) % 480, note << 8 | track,
                     static_cast<int32_t>(seed % 16 == 0)});
  }
  const std::vector<TrackColors> colors(16, TrackColors{0xFFC0C0, 0x400000, 0xC04040});
  const std::vector<int32_t> visible(16, 1);
  NoteView view{};
  view.noteCount = static_cast<int32_t>(notes.size());
  view.tickScale = 200;  // 9600 ticks * 200 / 1000 = 1920 columns
  view.laneCount = 90;
  view.lowestNote = 21;
  view.viewWidth = kWidth;
  view.viewHeight = kHeight;
  view.zoomPercent = 100;
  view.laneHeight = 12;
  for (auto _ : state) {
    DrawNote(&bitmap.desc, notes.data(), colors.data(), &view, visible.data());
    benchmark::ClobberMemory();
  }
  SetFramesPerSecond(state);
}
BENCHMARK(BM_DrawNote)->Unit(benchmark::kMillisecond);

// Four colours to find over the whole bitmap, one of which every pixel has.
void BM_ReplaceColor(benchmark::State& state) {
  Bitmap bitmap;
  const PixelColor map[] = {0x111111, 0x222222, 0x333333, 0x404040,
                            0x111111, 0x222222, 0x333333, 0x404040};
  for (auto _ : state) {
    ReplaceColor(&bitmap.desc, map, 4);
    benchmark::ClobberMemory();
  }
  SetFramesPerSecond(state);
}
BENCHMARK(BM_ReplaceColor)->Unit(benchmark::kMillisecond);

}  // namespace
