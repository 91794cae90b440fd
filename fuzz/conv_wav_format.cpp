// libFuzzer target for ConvWavFormat, the library's one file parser. Each
// input is written to a temporary file and converted. Beyond the sanitizers'
// findings, a conversion must return 0, -1 or -2; when it returns 0 the
// output is a 16-bit WAV file whose header sizes match its length, and when
// it returns -2 the output is empty. Anything else stops the run.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korimbal.h"
#include "wav_output_check.h"

namespace {

std::string g_folder;
std::string g_input;
std::string g_output;

void RemoveFolder() {
  std::error_code error;
  std::filesystem::remove_all(g_folder, error);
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
  if (result == 0 &&
      !korimbal::testing::IsSixteenBitWavOfItsLength(written.data(), written.size())) {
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
