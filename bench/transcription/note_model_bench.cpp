// The note model's inference and decoding on 60 s of spectrum (6000 frames):
// the saved test input tiled, so the levels are those of real music. The
// time per iteration divided by 60 is the model's cost per second of audio.
#include "note_model.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using korimbal::transcription::DecodeNotes;
using korimbal::transcription::DecodeOptions;
using korimbal::transcription::NoteModel;

// 6000 frames for 60 s means 100 frames per second.
constexpr int kFrames = 6000;

std::vector<std::uint16_t> SixtySeconds() {
  std::ifstream f(KORIMBAL_NOTE_MODEL_FIXTURE, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  std::uint32_t frames = 0;
  if (bytes.size() > 24) std::memcpy(&frames, bytes.data() + 8, sizeof frames);
  std::vector<std::uint16_t> plane(static_cast<std::size_t>(kFrames) * NoteModel::kBins);
  if (frames == 0 || bytes.size() < 24 + frames * NoteModel::kBins * 2) return plane;
  const std::size_t frameBytes = NoteModel::kBins * sizeof(std::uint16_t);
  for (int t = 0; t < kFrames; ++t) {
    std::memcpy(plane.data() + static_cast<std::size_t>(t) * NoteModel::kBins,
                bytes.data() + 24 + static_cast<std::size_t>(t % static_cast<int>(frames)) * frameBytes, frameBytes);
  }
  return plane;
}

// Arguments: threads, and the kernel (NoteModel::Kernel: 0 the fastest, 1
// the plain one, the fast ones' faithful twin, 2 four lanes, 3 AVX).
void BM_NoteModelRun(benchmark::State& state) {
  NoteModel model = NoteModel::Load(KORIMBAL_NOTE_MODEL_FILE);
  const auto kernel = static_cast<NoteModel::Kernel>(state.range(1));
  if (!NoteModel::Runs(kernel)) {
    state.SkipWithError("this processor has no AVX");
    return;
  }
  model.UseKernel(kernel);
  const std::vector<std::uint16_t> plane = SixtySeconds();
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(model.Run(plane.data(), kFrames, NoteModel::kBins, threads));
  }
  state.counters["x_realtime"] =
      benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NoteModelRun)->Args({1, 1})->Args({1, 2})->Args({1, 3})->Args({4, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NoteModelDecode(benchmark::State& state) {
  const NoteModel model = NoteModel::Load(KORIMBAL_NOTE_MODEL_FILE);
  const std::vector<std::uint16_t> plane = SixtySeconds();
  // Inference runs once, before the loop, so only decoding is timed.
  const auto posteriors = model.Run(plane.data(), kFrames, NoteModel::kBins, 1);
  for (auto _ : state) benchmark::DoNotOptimize(DecodeNotes(posteriors, DecodeOptions{}));
}
BENCHMARK(BM_NoteModelDecode)->Unit(benchmark::kMillisecond);

}  // namespace
