// libFuzzer target for ConvWavFormat, the library's one file parser. Each
// input is written to a temporary file and converted. Beyond the sanitizers'
// findings, a conversion must return 0, -1 or -2; when it returns 0 the
// output is a 16-bit WAV file whose header sizes match its length, and when
// it returns -2 the output is empty. Anything else stops the run.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korimbal.h"

namespace {

std::string g_folder;
std::string g_input;
std::string g_output;

void RemoveFolder() {
  std::error_code error;
  std::filesystem::remove_all(g_folder, error);
}

std::uint32_t Le32(const std::vector<unsigned char>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

std::uint16_t Le16(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

bool IsSixteenBitWavOfItsLength(const std::vector<unsigned char>& file) {
  if (file.size() < 44) return false;
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(file.size() - 44);
  const std::uint16_t channels = Le16(file, 22);
  return std::memcmp(file.data(), "RIFF", 4) == 0 && Le32(file, 4) == 36 + dataBytes &&
         std::memcmp(file.data() + 8, "WAVEfmt ", 8) == 0 && Le32(file, 16) == 16 &&
         Le16(file, 20) == 1 && (channels == 1 || channels == 2) &&
         Le32(file, 28) == Le32(file, 24) * channels * 2u && Le16(file, 32) == channels * 2 &&
         Le16(file, 34) == 16 && std::memcmp(file.data() + 36, "data", 4) == 0 &&
         Le32(file, 40) == dataBytes && dataBytes % (2u * channels) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "korimbal_fuzz_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  g_folder = pattern;
  g_input = g_folder + "/in.wav";
  g_output = g_folder + "/out.wav";
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream input(g_input, std::ios::binary | std::ios::trunc);
    input.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!input) std::abort();
  }
  const std::int32_t result = ConvWavFormat(g_input.c_str(), g_output.c_str());
  std::ifstream output(g_output, std::ios::binary);
  const std::vector<unsigned char> written((std::istreambuf_iterator<char>(output)),
                                           std::istreambuf_iterator<char>());
  if (result == 0 && !IsSixteenBitWavOfItsLength(written)) {
    std::fprintf(stderr, "result 0 with an output whose sizes do not match its length\n");
    std::abort();
  }
  if (result == -2 && !written.empty()) {
    std::fprintf(stderr, "result -2 with a non-empty output\n");
    std::abort();
  }
  if (result != 0 && result != -1 && result != -2) {
    std::fprintf(stderr, "result %d\n", static_cast<int>(result));
    std::abort();
  }
  return 0;
}
