// Reading and writing audio files through libsndfile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korimbal::cli {

// Interleaved 16-bit PCM at the file's own rate.
struct Audio {
  std::int32_t sampleRate = 0;
  std::int32_t channels = 0;
  std::vector<std::int16_t> samples;  // frames * channels values

  std::int64_t frames() const {
    return channels > 0 ? static_cast<std::int64_t>(samples.size()) / channels : 0;
  }
  double seconds() const { return sampleRate > 0 ? static_cast<double>(frames()) / sampleRate : 0; }
};

// What a file holds, without its samples.
struct AudioInfo {
  std::string format;  // such as "WAV (Microsoft), Signed 24 bit PCM"
  std::int32_t sampleRate = 0;
  std::int32_t channels = 0;
  std::int64_t frames = 0;
};

// Reads any file libsndfile reads (WAV, FLAC, OGG, MP3 ...), converted to
// 16-bit values at the same rate. Files of more than two channels are mixed
// down to stereo (channel 1 and the mean of the odd channels on the left,
// channel 2 and the even ones on the right). Throws InputError.
Audio ReadAudio(const std::string& path);

AudioInfo ReadAudioInfo(const std::string& path);

// Writes 16-bit PCM WAV. Throws OutputError.
void WriteWav16(const std::string& path, const Audio& audio);

}  // namespace korimbal::cli
