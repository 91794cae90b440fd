#include "korimbal/transcription/audio.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <system_error>

#include "korimbal/transcription/errors.h"

namespace korimbal::transcription {
namespace {

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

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

std::string Hours(std::int64_t frames, std::int32_t rate) {
  return std::to_string(static_cast<double>(frames) / rate / 3600.0).substr(0, 4) + " h";
}

// The bounds every recording is held to, whether it comes from a file or
// from a host's arrays.
void CheckBounds(const std::string& name, std::int32_t rate, std::int32_t channels,
                 std::int64_t frames) {
  if (channels < 1) throw InputError(name + ": not an audio file with samples");
  if (rate < kMinSampleRate || rate > kMaxSampleRate) {
    throw InputError(name + ": a sample rate of " + std::to_string(rate) + " Hz is outside " +
                     std::to_string(kMinSampleRate) + " .. " + std::to_string(kMaxSampleRate) +
                     " Hz");
  }
  if (channels > kMaxChannels) {
    throw InputError(name + ": " + std::to_string(channels) + " channels; at most " +
                     std::to_string(kMaxChannels) + " can be read");
  }
  if (frames > kMaxFrames) {
    throw InputError(name + ": too long to analyse (" + Hours(frames, rate) + "; at most " +
                     Hours(kMaxFrames, rate) + " at this rate)");
  }
}

// An open file whose header has passed the bounds.
struct OpenFile {
  SndfileHandle handle;
  AudioInfo info;
};

OpenFile Open(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) throw InputError(path + ": no such file");
  if (std::filesystem::is_directory(path, error)) throw InputError(path + ": is a folder, not a file");
  SF_INFO sf{};
  SndfileHandle file(sf_open(path.c_str(), SFM_READ, &sf));
  if (!file) {
    const int code = sf_error(nullptr);
    if (code == SF_ERR_UNRECOGNISED_FORMAT || code == SF_ERR_MALFORMED_FILE ||
        code == SF_ERR_UNSUPPORTED_ENCODING) {
      throw InputError(path + ": not an audio format that can be read (" + sf_strerror(nullptr) + ")");
    }
    throw InputError(path + ": cannot read audio: " + sf_strerror(nullptr));
  }
  AudioInfo info{FormatName(sf.format), sf.samplerate, sf.channels,
                 sf.frames >= 0 && sf.frames < SF_COUNT_MAX ? sf.frames : -1};
  CheckBounds(path, info.sampleRate, info.channels, info.frames);
  // 1.0 is full scale for every format (libsndfile's normalised reading).
  sf_command(file.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
  sf_command(file.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  return {std::move(file), std::move(info)};
}

// floor(x * 32768) limited to 16 bits: exact for 8- and 16-bit integer
// files, the upper 16 bits of wider ones; float files keep their level.
std::int16_t To16(double x) {
  if (std::isnan(x)) return 0;
  const double v = std::floor(x * 32768.0);
  if (!(v > -32768.0)) return -32768;
  if (v > 32767.0) return 32767;
  return static_cast<std::int16_t>(v);
}

// One frame of `channels` values to at most two: more than two channels
// are mixed down to stereo, the odd-numbered ones (1, 3, ...) to the left
// and the even ones to the right, each side their mean.
template <typename Sample>
int ToStereo(const Sample* frame, int channels, std::int16_t out[2]) {
  if (channels <= 2) {
    for (int c = 0; c < channels; ++c) out[c] = To16(static_cast<double>(frame[c]));
    return channels;
  }
  long sums[2] = {0, 0};
  int counts[2] = {0, 0};
  for (int c = 0; c < channels; ++c) {
    sums[c % 2] += To16(static_cast<double>(frame[c]));
    ++counts[c % 2];
  }
  out[0] = static_cast<std::int16_t>(sums[0] / counts[0]);
  out[1] = static_cast<std::int16_t>(sums[1] / counts[1]);
  return 2;
}

// The mono value of a frame of one or two 16-bit channels: their mean,
// truncated toward zero.
std::int16_t ToMono(const std::int16_t (&stereo)[2], int channels) {
  if (channels < 2) return stereo[0];
  return static_cast<std::int16_t>((std::int32_t{stereo[0]} + stereo[1]) / 2);
}

// Reads the file block by block, handing each frame's values to `take`;
// holds one block of doubles at a time.
template <typename Take>
void ReadFrames(OpenFile& file, const std::string& path, Take&& take) {
  const int channels = file.info.channels;
  const sf_count_t block = std::max<sf_count_t>(1024, (sf_count_t{1} << 19) / channels);
  std::vector<double> values(static_cast<size_t>(block) * static_cast<size_t>(channels));
  std::int64_t total = 0;
  for (;;) {
    const sf_count_t got = sf_readf_double(file.handle.get(), values.data(), block);
    if (got < 0) throw InputError(path + ": read error: " + sf_strerror(file.handle.get()));
    if (got == 0) break;
    total += got;
    // A stream that declared no length is held to the bound as it goes.
    if (total > kMaxFrames) CheckBounds(path, file.info.sampleRate, channels, total);
    for (sf_count_t i = 0; i < got; ++i) take(values.data() + i * channels);
  }
  if (sf_error(file.handle.get()) != SF_ERR_NO_ERROR) {
    throw InputError(path + ": read error: " + sf_strerror(file.handle.get()));
  }
}

size_t Reserve(std::int64_t frames, int valuesPerFrame) {
  return frames > 0 ? static_cast<size_t>(frames) * static_cast<size_t>(valuesPerFrame) : 0;
}

}  // namespace

AudioInfo ReadAudioInfo(const std::string& path) { return Open(path).info; }

Audio ReadAudio(const std::string& path) {
  OpenFile file = Open(path);
  Audio audio;
  audio.sampleRate = file.info.sampleRate;
  audio.channels = std::min(file.info.channels, 2);
  audio.samples.reserve(Reserve(file.info.frames, audio.channels));
  ReadFrames(file, path, [&](const double* frame) {
    std::int16_t stereo[2] = {0, 0};
    const int n = ToStereo(frame, file.info.channels, stereo);
    audio.samples.insert(audio.samples.end(), stereo, stereo + n);
  });
  audio.info = std::move(file.info);
  return audio;
}

Recording ReadRecording(const std::string& path) {
  OpenFile file = Open(path);
  Recording recording;
  recording.sampleRate = file.info.sampleRate;
  recording.channels = file.info.channels;
  recording.mono.reserve(Reserve(file.info.frames, 1));
  ReadFrames(file, path, [&](const double* frame) {
    std::int16_t stereo[2] = {0, 0};
    const int n = ToStereo(frame, file.info.channels, stereo);
    recording.mono.push_back(ToMono(stereo, n));
  });
  return recording;
}

FloatAudio ReadFloatAudio(const std::string& path) {
  OpenFile file = Open(path);
  const int channels = file.info.channels;
  std::vector<float> interleaved;
  interleaved.reserve(Reserve(file.info.frames, channels));
  ReadFrames(file, path, [&](const double* frame) {
    for (int c = 0; c < channels; ++c) interleaved.push_back(static_cast<float>(frame[c]));
  });
  FloatAudio audio;
  audio.sampleRate = file.info.sampleRate;
  audio.channels = channels;
  audio.frames = static_cast<std::int64_t>(interleaved.size()) / channels;
  audio.samples.resize(interleaved.size());
  for (std::int64_t i = 0; i < audio.frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      audio.samples[static_cast<size_t>(c * audio.frames + i)] =
          interleaved[static_cast<size_t>(i * channels + c)];
    }
  }
  return audio;
}

Recording RecordingFromPcm16(const std::int16_t* interleaved, std::int64_t frames,
                             std::int32_t channels, std::int32_t sampleRate,
                             const std::string& name) {
  CheckBounds(name, sampleRate, channels, frames);
  Recording recording;
  recording.sampleRate = sampleRate;
  recording.channels = channels;
  recording.mono.resize(static_cast<size_t>(frames));
  std::vector<double> frame(static_cast<size_t>(channels));
  for (std::int64_t i = 0; i < frames; ++i) {
    // 16-bit values on the full scale of 1.0 convert back to themselves.
    for (int c = 0; c < channels; ++c) {
      frame[static_cast<size_t>(c)] = interleaved[i * channels + c] / 32768.0;
    }
    std::int16_t stereo[2] = {0, 0};
    const int n = ToStereo(frame.data(), channels, stereo);
    recording.mono[static_cast<size_t>(i)] = ToMono(stereo, n);
  }
  return recording;
}

Recording RecordingFromFloat(const float* planar, std::int64_t frames, std::int32_t channels,
                             std::int32_t sampleRate, const std::string& name) {
  CheckBounds(name, sampleRate, channels, frames);
  Recording recording;
  recording.sampleRate = sampleRate;
  recording.channels = channels;
  recording.mono.resize(static_cast<size_t>(frames));
  std::vector<float> frame(static_cast<size_t>(channels));
  for (std::int64_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) frame[static_cast<size_t>(c)] = planar[c * frames + i];
    std::int16_t stereo[2] = {0, 0};
    const int n = ToStereo(frame.data(), channels, stereo);
    recording.mono[static_cast<size_t>(i)] = ToMono(stereo, n);
  }
  return recording;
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
  if (sf_close(file.release()) != 0) throw OutputError(path + ": write error");
}

}  // namespace korimbal::transcription
