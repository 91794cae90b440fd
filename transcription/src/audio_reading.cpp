#include "korimbal/transcription/audio.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>
#include <type_traits>

#include "korimbal/transcription/errors.h"
#include "memory_sound_file.h"
#include "worker_pool.h"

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
  int format = 0;         // libsndfile's format word
  bool seekable = false;  // a file, not a stream
  std::unique_ptr<MemorySoundFile> memory;  // the bytes read, for a file in memory
};

// The file opened by `open` (a path's or memory's), its header checked.
template <typename OpenWith>
OpenFile OpenAs(const std::string& path, OpenWith&& open, std::unique_ptr<MemorySoundFile> memory = {}) {
  SF_INFO sf{};
  SndfileHandle file(open(sf));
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
  return {std::move(file), std::move(info), sf.format, sf.seekable != 0, std::move(memory)};
}

OpenFile Open(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) throw InputError(path + ": no such file");
  if (std::filesystem::is_directory(path, error)) throw InputError(path + ": is a folder, not a file");
  return OpenAs(path, [&](SF_INFO& sf) { return sf_open(path.c_str(), SFM_READ, &sf); });
}

// Bytes in memory (a host's file object), read as libsndfile reads a file.
OpenFile OpenBytes(std::string bytes, const std::string& name) {
  auto memory = std::make_unique<MemorySoundFile>();
  memory->bytes = std::move(bytes);
  MemorySoundFile* user = memory.get();
  return OpenAs(name, [&](SF_INFO& sf) {
    SF_VIRTUAL_IO io = MemorySoundFile::Io();
    return sf_open_virtual(&io, SFM_READ, &sf, user);
  }, std::move(memory));
}

// Exact for 8- and 16-bit integer files, the upper 16 bits of wider ones;
// float files keep their level.
std::int16_t To16(double x) { return SampleTo16(x); }

// Whether libsndfile's integer reading gives a file's samples exactly:
// plain PCM, whose values it shifts into the top of 32 bits, so that the
// upper 16 bits are floor(x * 32768) of the normalised value x (a test holds
// the two readings together). Everything else is read as doubles.
bool ReadsExactIntegers(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
      return true;
    default:
      return false;
  }
}

std::int16_t To16(std::int32_t x) { return static_cast<std::int16_t>(x >> 16); }

// Frames of `channels` values to at most two, 16-bit: more than two
// channels are mixed down to stereo, the odd-numbered ones (1, 3, ...) to
// the left and the even ones to the right, each side their mean.
template <typename Sample>
int ToStereo(const Sample* values, sf_count_t frames, int channels, std::int16_t* out) {
  if (channels <= 2) {
    for (sf_count_t i = 0; i < frames * channels; ++i) out[i] = To16(values[i]);
    return channels;
  }
  for (sf_count_t f = 0; f < frames; ++f) {
    const Sample* frame = values + f * channels;
    long sums[2] = {0, 0};
    int counts[2] = {0, 0};
    for (int c = 0; c < channels; ++c) {
      sums[c % 2] += To16(frame[c]);
      ++counts[c % 2];
    }
    out[2 * f] = static_cast<std::int16_t>(sums[0] / counts[0]);
    out[2 * f + 1] = static_cast<std::int16_t>(sums[1] / counts[1]);
  }
  return 2;
}

// A raw block of the file's values, as integers or doubles.
template <typename Sample>
sf_count_t ReadBlock(SNDFILE* file, Sample* values, sf_count_t frames) {
  if constexpr (std::is_same_v<Sample, double>) {
    return sf_readf_double(file, values, frames);
  } else {
    return sf_readf_int(file, values, frames);
  }
}

// Reads the file block by block, every frame 16-bit and folded to at most
// two channels, handing each block (frames of `out` channels) to `take`;
// holds one block at a time.
// At most `limit` frames when it is not negative.
template <typename Sample, typename Take>
void ReadFoldedAs(OpenFile& file, const std::string& path, Take&& take, std::int64_t limit = -1) {
  const int channels = file.info.channels;
  const sf_count_t block = std::max<sf_count_t>(1024, (sf_count_t{1} << 19) / channels);
  std::vector<Sample> values(static_cast<size_t>(block) * static_cast<size_t>(channels));
  std::vector<std::int16_t> folded(static_cast<size_t>(block) * 2);
  std::int64_t total = 0;
  for (;;) {
    const sf_count_t wanted = limit < 0 ? block : std::min<sf_count_t>(block, limit - total);
    if (wanted == 0) break;
    const sf_count_t got = ReadBlock(file.handle.get(), values.data(), wanted);
    if (got < 0) throw InputError(path + ": read error: " + sf_strerror(file.handle.get()));
    if (got == 0) break;
    total += got;
    // A stream that declared no length is held to the bound as it goes.
    if (total > kMaxFrames) CheckBounds(path, file.info.sampleRate, channels, total);
    const int out = ToStereo(values.data(), got, channels, folded.data());
    take(folded.data(), got, out);
  }
  if (sf_error(file.handle.get()) != SF_ERR_NO_ERROR) {
    throw InputError(path + ": read error: " + sf_strerror(file.handle.get()));
  }
}

// How two channels become one: their mean, or half their difference for a
// recording whose mean cancels.
enum class Fold { Mean, Difference };

// The mono value of a frame of one or two 16-bit channels, truncated toward
// zero.
std::int16_t ToMono(const std::int16_t* stereo, int channels, Fold fold = Fold::Mean) {
  if (channels < 2) return stereo[0];
  const std::int32_t second = fold == Fold::Mean ? stereo[1] : -std::int32_t{stereo[1]};
  return static_cast<std::int16_t>((std::int32_t{stereo[0]} + second) / 2);
}

// The energies of a recording's mean and half difference, as it is read.
struct FoldEnergy {
  std::uint64_t mean = 0, difference = 0;

  void Add(const std::int16_t* stereo, sf_count_t frames, int channels) {
    if (channels < 2) return;
    for (sf_count_t i = 0; i < frames; ++i) {
      const std::int64_t m = ToMono(stereo + 2 * i, 2, Fold::Mean);
      const std::int64_t d = ToMono(stereo + 2 * i, 2, Fold::Difference);
      mean += static_cast<std::uint64_t>(m * m);
      difference += static_cast<std::uint64_t>(d * d);
    }
  }
  void Add(const FoldEnergy& other) {
    mean += other.mean;
    difference += other.difference;
  }
  // The mean holds less than a hundredth (-20 dB) of the difference's
  // energy: the channels cancel, as in an antiphase recording. Ordinary
  // stereo holds about as much in each.
  bool Cancels() const { return difference > 0 && mean < difference / 100; }
};

// A host's frames, `Sample` values channel after channel, to mono by the
// rules of the files, a block at a time.
template <typename Sample, typename Value>
Recording MonoOf(std::int64_t frames, std::int32_t channels, std::int32_t sampleRate,
                 Value&& value) {
  Recording recording;
  recording.sampleRate = sampleRate;
  recording.channels = channels;
  recording.mono.resize(static_cast<size_t>(frames));
  constexpr std::int64_t kBlock = 4096;
  std::vector<Sample> values(static_cast<size_t>(kBlock * channels));
  std::int16_t folded[2 * kBlock];
  const auto fold = [&](Fold how, FoldEnergy* energy) {
    for (std::int64_t first = 0; first < frames; first += kBlock) {
      const std::int64_t count = std::min(kBlock, frames - first);
      for (std::int64_t i = 0; i < count; ++i) {
        for (int c = 0; c < channels; ++c) {
          values[static_cast<size_t>(i * channels + c)] = value(first + i, c);
        }
      }
      const int out = ToStereo(values.data(), count, channels, folded);
      if (energy != nullptr) energy->Add(folded, count, out);
      for (std::int64_t i = 0; i < count; ++i) {
        recording.mono[static_cast<size_t>(first + i)] = ToMono(folded + i * out, out, how);
      }
    }
  };
  FoldEnergy energy;
  fold(Fold::Mean, &energy);
  if (energy.Cancels()) {
    fold(Fold::Difference, nullptr);
    recording.fromDifference = true;
  }
  return recording;
}

template <typename Take>
void ReadFolded(OpenFile& file, const std::string& path, Take&& take) {
  if (ReadsExactIntegers(file.format)) {
    ReadFoldedAs<std::int32_t>(file, path, take);
  } else {
    ReadFoldedAs<double>(file, path, take);
  }
}

// A piece of a file read on a thread of its own: at least this many frames.
constexpr std::int64_t kFramesPerReadPiece = 1 << 18;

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
  ReadFolded(file, path, [&](const std::int16_t* frames, sf_count_t count, int channels) {
    audio.samples.insert(audio.samples.end(), frames, frames + count * channels);
  });
  audio.info = std::move(file.info);
  return audio;
}

namespace {

// The file's mono samples, folded as `fold` says, in pieces: plain PCM of a
// known length on up to `threads` threads, each piece with its own handle on
// the file, since its frames can be sought; other files and streams in one
// go. take(first, mono, count) receives every block, from whichever thread
// read it; each piece's blocks in order. The channels' energies are added
// to `energy` (when given). The first piece's failure is the one reported.
template <typename Take>
void ReadMonoPieces(OpenFile& file, const std::string& path, int threads, Fold fold, FoldEnergy* energy,
                    Take&& take) {
  const std::int64_t frames = file.info.frames;
  const std::int64_t pieces = std::min<std::int64_t>(threads, frames / kFramesPerReadPiece);
  if (pieces < 2 || !file.seekable || !ReadsExactIntegers(file.format)) {
    std::int64_t done = 0;
    std::vector<std::int16_t> mono;
    ReadFolded(file, path, [&](const std::int16_t* folded, sf_count_t count, int channels) {
      if (energy != nullptr) energy->Add(folded, count, channels);
      mono.resize(static_cast<size_t>(count));
      for (sf_count_t i = 0; i < count; ++i) {
        mono[static_cast<size_t>(i)] = ToMono(folded + i * channels, channels, fold);
      }
      take(done, mono.data(), static_cast<std::int64_t>(count));
      done += count;
    });
    return;
  }
  std::vector<std::exception_ptr> failures(static_cast<size_t>(pieces));
  std::vector<FoldEnergy> energies(static_cast<size_t>(pieces));
  const auto readPiece = [&](std::int64_t k) {
    try {
      OpenFile own = k == 0 ? std::move(file) : Open(path);
      const std::int64_t first = frames * k / pieces;
      const std::int64_t count = frames * (k + 1) / pieces - first;
      if (own.info.frames != frames || sf_seek(own.handle.get(), first, SEEK_SET) != first) {
        throw InputError(path + ": read error: the file changed while it was read");
      }
      std::int64_t done = 0;
      std::vector<std::int16_t> mono;
      ReadFoldedAs<std::int32_t>(own, path, [&](const std::int16_t* folded, sf_count_t got, int channels) {
        energies[static_cast<size_t>(k)].Add(folded, got, channels);
        mono.resize(static_cast<size_t>(got));
        for (sf_count_t i = 0; i < got; ++i) {
          mono[static_cast<size_t>(i)] = ToMono(folded + i * channels, channels, fold);
        }
        take(first + done, mono.data(), static_cast<std::int64_t>(got));
        done += got;
      }, count);
      if (done != count) throw InputError(path + ": read error: the file ends before its declared length");
    } catch (...) {
      failures[static_cast<size_t>(k)] = std::current_exception();
    }
  };
  ForEachTogether(static_cast<int>(pieces), static_cast<size_t>(pieces),
                  [&](size_t k) { readPiece(static_cast<std::int64_t>(k)); });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  if (energy != nullptr) {
    for (const FoldEnergy& e : energies) energy->Add(e);
  }
}

// The file mixed to mono as `fold` says, its energies into `energy` (when
// given).
Recording ReadRecordingAs(OpenFile& file, const std::string& path, int threads, Fold fold, FoldEnergy* energy) {
  Recording recording;
  recording.sampleRate = file.info.sampleRate;
  recording.channels = file.info.channels;
  const std::int64_t frames = file.info.frames;
  if (frames >= 0) recording.mono.resize(static_cast<size_t>(frames));
  std::atomic<std::int64_t> read{0};  // as far as the file held frames
  ReadMonoPieces(file, path, threads, fold, energy,
                 [&](std::int64_t first, const std::int16_t* mono, std::int64_t count) {
                   if (first + count > recording.frames()) recording.mono.resize(static_cast<size_t>(first + count));
                   std::copy(mono, mono + count, recording.mono.begin() + first);
                   for (std::int64_t seen = read.load();
                        first + count > seen && !read.compare_exchange_weak(seen, first + count);) {
                   }
                 });
  recording.mono.resize(static_cast<size_t>(read.load()));
  return recording;
}

// The largest magnitude of the file's mono samples folded as `fold` says.
std::int32_t PeakAs(OpenFile& file, const std::string& path, int threads, Fold fold, FoldEnergy* energy) {
  std::atomic<std::int32_t> peak{0};
  ReadMonoPieces(file, path, threads, fold, energy, [&](std::int64_t, const std::int16_t* mono, std::int64_t count) {
    std::int32_t most = 0;
    for (std::int64_t i = 0; i < count; ++i) most = std::max<std::int32_t>(most, std::abs(mono[i]));
    for (std::int32_t seen = peak.load(); most > seen && !peak.compare_exchange_weak(seen, most);) {
    }
  });
  return peak.load();
}

}  // namespace

Recording ReadRecording(const std::string& path, int threads) {
  OpenFile file = Open(path);
  const bool seekable = file.seekable;
  FoldEnergy energy;
  Recording recording = ReadRecordingAs(file, path, threads, Fold::Mean, &energy);
  if (!energy.Cancels()) return recording;
  // The channels cancel in their mean: read again as half their
  // difference, where a stream allows it.
  if (!seekable) {
    recording.cancels = true;
    return recording;
  }
  OpenFile again = Open(path);
  recording = ReadRecordingAs(again, path, threads, Fold::Difference, nullptr);
  recording.fromDifference = true;
  return recording;
}

MonoScan ScanMono(const std::string& path, int threads) {
  OpenFile file = Open(path);
  FoldEnergy energy;
  MonoScan scan;
  scan.peak = PeakAs(file, path, threads, Fold::Mean, &energy);
  if (energy.Cancels() && file.seekable) {
    OpenFile again = Open(path);
    scan.peak = PeakAs(again, path, threads, Fold::Difference, nullptr);
    scan.fromDifference = true;
  }
  return scan;
}

// The reader's open file and the block it reads into.
struct MonoFileReader::State {
  OpenFile file;
  std::string path;
  std::vector<std::int32_t> integers;
  std::vector<double> reals;
  std::vector<std::int16_t> folded;
  Fold fold = Fold::Mean;
};

MonoFileReader::MonoFileReader(const std::string& path, bool difference) : state_(std::make_unique<State>()) {
  state_->file = Open(path);
  state_->path = path;
  state_->fold = difference ? Fold::Difference : Fold::Mean;
}

MonoFileReader::~MonoFileReader() = default;

const AudioInfo& MonoFileReader::info() const { return state_->file.info; }

bool MonoFileReader::seekable() const { return state_->file.seekable; }

void MonoFileReader::Seek(std::int64_t frame) {
  State& s = *state_;
  if (!s.file.seekable || sf_seek(s.file.handle.get(), frame, SEEK_SET) != frame) {
    throw InputError(s.path + ": read error: cannot read again from frame " + std::to_string(frame));
  }
}

void MonoFileReader::Read(std::int64_t count, std::int16_t* out) {
  State& s = *state_;
  const int channels = s.file.info.channels;
  const bool integers = ReadsExactIntegers(s.file.format);
  const sf_count_t block = std::max<sf_count_t>(1024, (sf_count_t{1} << 19) / channels);
  for (std::int64_t at = 0; at < count;) {
    const sf_count_t wanted = std::min<sf_count_t>(block, count - at);
    const size_t values = static_cast<size_t>(wanted) * static_cast<size_t>(channels);
    s.folded.resize(static_cast<size_t>(wanted) * 2);
    sf_count_t got = 0;
    int folded = 0;
    if (integers) {
      s.integers.resize(values);
      got = ReadBlock(s.file.handle.get(), s.integers.data(), wanted);
      if (got > 0) folded = ToStereo(s.integers.data(), got, channels, s.folded.data());
    } else {
      s.reals.resize(values);
      got = ReadBlock(s.file.handle.get(), s.reals.data(), wanted);
      if (got > 0) folded = ToStereo(s.reals.data(), got, channels, s.folded.data());
    }
    if (got < 0 || sf_error(s.file.handle.get()) != SF_ERR_NO_ERROR) {
      throw InputError(s.path + ": read error: " + sf_strerror(s.file.handle.get()));
    }
    if (got == 0) throw InputError(s.path + ": read error: the file ends before its declared length");
    for (sf_count_t i = 0; i < got; ++i) out[at + i] = ToMono(s.folded.data() + i * folded, folded, s.fold);
    at += got;
  }
}

Recording ReadRecordingFromBytes(std::string bytes, const std::string& name) {
  OpenFile file = OpenBytes(std::move(bytes), name);
  Recording recording;
  recording.sampleRate = file.info.sampleRate;
  recording.channels = file.info.channels;
  recording.mono.reserve(Reserve(file.info.frames, 1));
  ReadFolded(file, name, [&](const std::int16_t* frames, sf_count_t count, int channels) {
    for (sf_count_t i = 0; i < count; ++i) recording.mono.push_back(ToMono(frames + i * channels, channels));
  });
  return recording;
}

namespace {

FloatAudio ReadFloatAudioOf(OpenFile& file, const std::string& path) {
  const int channels = file.info.channels;
  std::vector<float> interleaved;
  interleaved.reserve(Reserve(file.info.frames, channels));
  const sf_count_t block = std::max<sf_count_t>(1024, (sf_count_t{1} << 19) / channels);
  std::vector<double> values(static_cast<size_t>(block) * static_cast<size_t>(channels));
  for (;;) {
    const sf_count_t got = sf_readf_double(file.handle.get(), values.data(), block);
    if (got < 0 || sf_error(file.handle.get()) != SF_ERR_NO_ERROR) {
      throw InputError(path + ": read error: " + sf_strerror(file.handle.get()));
    }
    if (got == 0) break;
    if (static_cast<std::int64_t>(interleaved.size() / static_cast<size_t>(channels)) + got > kMaxFrames) {
      CheckBounds(path, file.info.sampleRate, channels, kMaxFrames + 1);
    }
    for (sf_count_t i = 0; i < got * channels; ++i) {
      interleaved.push_back(static_cast<float>(values[static_cast<size_t>(i)]));
    }
  }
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

}  // namespace

FloatAudio ReadFloatAudio(const std::string& path) {
  OpenFile file = Open(path);
  return ReadFloatAudioOf(file, path);
}

FloatAudio ReadFloatAudioFromBytes(std::string bytes, const std::string& name) {
  OpenFile file = OpenBytes(std::move(bytes), name);
  return ReadFloatAudioOf(file, name);
}

Recording RecordingFromPcm16(const std::int16_t* interleaved, std::int64_t frames,
                             std::int32_t channels, std::int32_t sampleRate,
                             const std::string& name) {
  CheckBounds(name, sampleRate, channels, frames);
  // A 16-bit value v reads as the file's integer v << 16 would.
  return MonoOf<std::int32_t>(frames, channels, sampleRate, [&](std::int64_t i, int c) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(interleaved[i * channels + c]) << 16);
  });
}

Recording RecordingFromFloat(const float* planar, std::int64_t frames, std::int32_t channels,
                             std::int32_t sampleRate, const std::string& name) {
  CheckBounds(name, sampleRate, channels, frames);
  return MonoOf<double>(frames, channels, sampleRate, [&](std::int64_t i, int c) {
    return static_cast<double>(planar[c * frames + i]);
  });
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

std::int16_t SampleTo16(double x) {
  if (std::isnan(x)) return 0;
  const double v = std::floor(x * 32768.0);
  if (!(v > -32768.0)) return -32768;
  if (v > 32767.0) return 32767;
  return static_cast<std::int16_t>(v);
}

}  // namespace korimbal::transcription
