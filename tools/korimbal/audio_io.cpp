/*
 * Reads audio files through libsndfile into interleaved 16-bit samples of one or two channels, and
 * writes such samples as 16-bit WAV. Both readers open through OpenForReading, which rejects
 * unusable files before any sample is touched; ReadAudioInfo stops at the header, while ReadAudio
 * decodes to the end. Handles close themselves on every path, including exceptions. Failures
 * surface as InputError when reading and OutputError when writing, with the path in front.
 */
#include "audio_io.h"

#include <sndfile.h>

#include <memory>

#include "errors.h"

namespace korimbal::cli {
namespace {

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

SndfileHandle OpenForReading(const std::string& path, SF_INFO& info) {
  // libsndfile wants the format field zero when opening for reading, so whatever the caller left
  // in info is cleared.
  info = SF_INFO{};
  SndfileHandle file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) {
    // There is no handle after a failed open; a null argument asks for the library's last open
    // error.
    throw InputError(path + ": cannot read audio: " + sf_strerror(nullptr));
  }
  if (info.channels < 1 || info.samplerate < 1) {
    throw InputError(path + ": not an audio file with samples");
  }
  return file;
}

// The format word packs container and sample encoding; each part is masked out and looked up
// alone, and sf_command returns 0 when it knows the value.
std::string FormatName(int format) {
  SF_FORMAT_INFO major{};
  major.format = format & SF_FORMAT_TYPEMASK;
  SF_FORMAT_INFO minor{};
  minor.format = format & SF_FORMAT_SUBMASK;
  std::string name;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0) name = major.name;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &minor, sizeof minor) == 0) {
    name += std::string(", ") + minor.name;
  }
  return name.empty() ? "unknown" : name;
}

}  // namespace

AudioInfo ReadAudioInfo(const std::string& path) {
  SF_INFO info;
  SndfileHandle file = OpenForReading(path, info);
  return AudioInfo{FormatName(info.format), info.samplerate, info.channels, info.frames};
}

Audio ReadAudio(const std::string& path) {
  SF_INFO info;
  SndfileHandle file = OpenForReading(path, info);
  // Float files are scaled to the full 16-bit range, not clipped at +-1.
  sf_command(file.get(), SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);

  const int channels = info.channels;
  const int outChannels = channels > 2 ? 2 : channels;
  Audio audio;
  audio.sampleRate = info.samplerate;
  audio.channels = outChannels;

  constexpr sf_count_t kChunk = 65536;
  std::vector<short> chunk(static_cast<size_t>(kChunk) * static_cast<size_t>(channels));
  for (;;) {
    // Counts here are frames, not samples, hence a buffer of kChunk times channels.
    const sf_count_t got = sf_readf_short(file.get(), chunk.data(), kChunk);
    if (got < 0) throw InputError(path + ": read error: " + sf_strerror(file.get()));
    if (got == 0) break;
    for (sf_count_t i = 0; i < got; ++i) {
      const short* frame = chunk.data() + i * channels;
      if (channels <= 2) {
        for (int c = 0; c < channels; ++c) audio.samples.push_back(frame[c]);
        continue;
      }
      // Odd-numbered channels (1, 3, ...) to the left, even ones to the right.
      long sums[2] = {0, 0};
      int counts[2] = {0, 0};
      for (int c = 0; c < channels; ++c) {
        sums[c % 2] += frame[c];
        ++counts[c % 2];
      }
      audio.samples.push_back(static_cast<std::int16_t>(sums[0] / counts[0]));
      audio.samples.push_back(static_cast<std::int16_t>(sums[1] / counts[1]));
    }
  }
  // A read of 0 frames can mean the end or an error; only the handle's error state tells them
  // apart.
  if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
    throw InputError(path + ": read error: " + sf_strerror(file.get()));
  }
  return audio;
}

void WriteWav16(const std::string& path, const Audio& audio) {
  SF_INFO info{};
  info.samplerate = audio.sampleRate;
  info.channels = audio.channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SndfileHandle file(sf_open(path.c_str(), SFM_WRITE, &info));
  if (!file) throw OutputError(path + ": cannot write: " + sf_strerror(nullptr));
  const sf_count_t frames = audio.frames();
  if (sf_writef_short(file.get(), audio.samples.data(), frames) != frames) {
    throw OutputError(path + ": write error: " + sf_strerror(file.get()));
  }
  // Closing can still fail while finishing the file, and the deleter would drop that result.
  // release() gives up ownership first, so the handle is not closed twice.
  if (sf_close(file.release()) != 0) throw OutputError(path + ": write error");
}

}  // namespace korimbal::cli
