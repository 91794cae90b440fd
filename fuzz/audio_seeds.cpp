// Writes the seed corpus of the transcription fuzzer into the folder given:
// a short tone in every format and encoding libsndfile writes, mono and
// stereo, each file small enough for the fuzzer's input limit.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: audio_seeds FOLDER\n");
    return 1;
  }
  const std::string folder = argv[1];
  int majors = 0;
  int subtypes = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &majors, sizeof majors);
  sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &subtypes, sizeof subtypes);
  int written = 0;
  for (int m = 0; m < majors; ++m) {
    SF_FORMAT_INFO major{};
    major.format = m;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &major, sizeof major);
    for (int s = 0; s < subtypes; ++s) {
      SF_FORMAT_INFO subtype{};
      subtype.format = s;
      sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &subtype, sizeof subtype);
      for (int channels = 1; channels <= 2; ++channels) {
        SF_INFO info{};
        info.samplerate = 8000;
        info.channels = channels;
        info.format = major.format | subtype.format;
        if (!sf_format_check(&info)) continue;
        const std::string path = folder + "/" + std::to_string(major.format >> 16) + "-" +
                                 std::to_string(subtype.format) + "-" + std::to_string(channels) +
                                 "." + major.extension;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        if (file == nullptr) continue;
        // 0.04 s of 440 Hz: at most 2.6 KB as 64-bit stereo.
        std::vector<double> tone(320 * static_cast<size_t>(channels));
        for (size_t i = 0; i < tone.size(); ++i) {
          tone[i] = 0.5 * std::sin(2 * M_PI * 440 * static_cast<double>(i / static_cast<size_t>(channels)) / 8000);
        }
        sf_writef_double(file, tone.data(), 320);
        sf_close(file);
        ++written;
      }
    }
  }
  std::printf("%d seed files in %s\n", written, folder.c_str());
  return written > 0 ? 0 : 1;
}
