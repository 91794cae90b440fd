// ConvWavFormat on a 60 s 24-bit stereo 48 kHz file (17.3 MB of samples).
// The files live in the system's temporary folder, so after the first pass
// the input comes from the page cache: the figure is the converter's own
// speed, in bytes of input per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_noise.h"
#include "effects/wave_file.h"

namespace {

namespace fs = std::filesystem;

void PutLe(std::vector<char>& bytes, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
}

// Writes the input file and returns its size in bytes.
std::uintmax_t WriteInput(const fs::path& path) {
  constexpr std::uint32_t kRate = 48000;
  constexpr std::uint32_t kFrames = 60 * kRate;
  constexpr std::uint32_t kDataBytes = kFrames * 2 * 3;
  std::vector<char> bytes;
  bytes.reserve(44 + kDataBytes);
  bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
  PutLe(bytes, 36 + kDataBytes, 4);
  bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLe(bytes, 16, 4);
  PutLe(bytes, 1, 2);
  PutLe(bytes, 2, 2);
  PutLe(bytes, kRate, 4);
  PutLe(bytes, kRate * 6, 4);
  PutLe(bytes, 6, 2);
  PutLe(bytes, 24, 2);
  bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
  PutLe(bytes, kDataBytes, 4);
  for (const std::uint32_t sample : korimbal::bench::LcgNoise<std::uint32_t>(2 * kFrames, 8)) {
    PutLe(bytes, sample, 3);
  }
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return fs::file_size(path);
}

void BM_ConvWavFormat(benchmark::State& state) {
  const fs::path dir =
      fs::temp_directory_path() / ("korimbal_bench_wav_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string input = (dir / "in.wav").string();
  const std::string output = (dir / "out.wav").string();
  const std::uintmax_t inputBytes = WriteInput(input);
  for (auto _ : state) {
    if (korimbal::effects::ConvWavFormat(input.c_str(), output.c_str()) != 0) {
      state.SkipWithError("conversion failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inputBytes));
  fs::remove_all(dir);
}
BENCHMARK(BM_ConvWavFormat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
