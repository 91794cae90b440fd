// Reading audio: files through libsndfile (WAV, FLAC, OGG, MP3, AIFF ...)
// and arrays from a host, into the forms the engine and the tools use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korimbal::transcription {

// The recordings the engine accepts; anything outside is refused before its
// samples are read, so that the cost of a file follows what it holds.
inline constexpr std::int32_t kMinSampleRate = 1000;     // Hz
inline constexpr std::int32_t kMaxSampleRate = 768000;   // Hz
inline constexpr std::int32_t kMaxChannels = 64;
// The analysis counts samples in 32 bits, with room to spare: at most
// 2^30 - 1 of them (6.7 hours at 44.1 kHz).
inline constexpr std::int64_t kMaxFrames = (std::int64_t{1} << 30) - 1;

// What a file holds, without its samples.
struct AudioInfo {
  std::string format;  // such as "WAV (Microsoft), Signed 24 bit PCM"
  std::int32_t sampleRate = 0;
  std::int32_t channels = 0;
  std::int64_t frames = 0;  // as the header declares it; -1 when unknown (a pipe)
};

// Interleaved 16-bit PCM at the file's own rate, one or two channels: the
// form of the library's effects and meters.
struct Audio {
  AudioInfo info;  // the file's own format and channel count
  std::int32_t sampleRate = 0;
  std::int32_t channels = 0;
  std::vector<std::int16_t> samples;  // frames * channels values

  std::int64_t frames() const {
    return channels > 0 ? static_cast<std::int64_t>(samples.size()) / channels : 0;
  }
  double seconds() const { return sampleRate > 0 ? static_cast<double>(frames()) / sampleRate : 0; }
};

// Every channel as 32-bit floats, full scale 1.0, channel by channel.
struct FloatAudio {
  std::int32_t sampleRate = 0;
  std::int32_t channels = 0;
  std::int64_t frames = 0;
  std::vector<float> samples;  // channel c's frame i at c * frames + i
};

// The transcription's input: the recording mixed to one channel of 16-bit
// samples (the mean of the stereo mix-down below, truncated), at its rate.
// Where the mean cancels (left = -right: it holds less than a hundredth of
// the energy of half the channels' difference), mono is that half
// difference, truncated, instead: what the channels carry.
struct Recording {
  std::int32_t sampleRate = 0;
  std::int32_t channels = 0;        // of the source
  std::vector<std::int16_t> mono;
  bool fromDifference = false;      // mono is (left - right) / 2: the mean cancels
  bool cancels = false;             // the mean cancels, and a stream could not be read again

  std::int64_t frames() const { return static_cast<std::int64_t>(mono.size()); }
  double seconds() const { return sampleRate > 0 ? static_cast<double>(frames()) / sampleRate : 0; }
};

// One sample x on the scale where 1.0 is full scale as 16 bits: floor(x *
// 32768) limited to -32768..32767, NaN as 0. The rule of every reading below.
std::int16_t SampleTo16(double x);

// Every sample becomes floor(x * 32768) of its value x on the scale where
// 1.0 is full scale, limited to -32768..32767 (8- and 16-bit files exactly,
// wider ones to their upper 16 bits, float files at their level; NaN is 0).
// More than two channels are mixed down to stereo: the odd-numbered channels
// (1, 3, ...) as their mean on the left, the even ones on the right.
// Throws InputError naming the file: missing, a folder, not audio, a rate
// or channel count outside the bounds above, too long, a read error.
Audio ReadAudio(const std::string& path);
AudioInfo ReadAudioInfo(const std::string& path);
// The same samples, mixed to mono as they are read, for the transcription;
// a long PCM file is read on up to `threads` threads.
Recording ReadRecording(const std::string& path, int threads = 1);
// What ReadRecording would read, read the same way but not held: the
// largest magnitude of the mono samples, and whether they are the half
// difference of channels that cancel.
struct MonoScan {
  std::int32_t peak = 0;
  bool fromDifference = false;
};
MonoScan ScanMono(const std::string& path, int threads = 1);

// The samples ReadRecording reads, in order, a block at a time: a long
// recording is analysed as it is read.
class MonoFileReader {
 public:
  // Throws InputError as ReadAudio does. `difference`: the half difference
  // of the channels (see Recording), as ScanMono found.
  explicit MonoFileReader(const std::string& path, bool difference = false);
  ~MonoFileReader();
  const AudioInfo& info() const;
  bool seekable() const;  // a file, not a stream
  // From the `frame`th frame on; InputError where the file cannot seek.
  void Seek(std::int64_t frame);
  // The next `count` frames' mono samples; InputError when the file ends
  // before them or cannot be read.
  void Read(std::int64_t count, std::int16_t* out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Every channel unconverted (NaN stays NaN).
FloatAudio ReadFloatAudio(const std::string& path);

// The same from the bytes of a file in memory (a host's file object),
// through libsndfile's virtual I/O; `name` stands for the file in errors.
Recording ReadRecordingFromBytes(std::string bytes, const std::string& name);
FloatAudio ReadFloatAudioFromBytes(std::string bytes, const std::string& name);

// A host's samples as a recording, by the rules above: interleaved 16-bit
// frames, or floats channel by channel. Throws InputError (with `name` in
// the message) for a rate, channel count or length outside the bounds.
Recording RecordingFromPcm16(const std::int16_t* interleaved, std::int64_t frames,
                             std::int32_t channels, std::int32_t sampleRate,
                             const std::string& name);
Recording RecordingFromFloat(const float* planar, std::int64_t frames, std::int32_t channels,
                             std::int32_t sampleRate, const std::string& name);

// Writes 16-bit PCM WAV. Throws OutputError.
void WriteWav16(const std::string& path, const Audio& audio);

}  // namespace korimbal::transcription
