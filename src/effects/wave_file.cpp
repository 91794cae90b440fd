// ConvWavFormat: a RIFF WAVE chunk scan and the conversion of its samples to
// 16-bit integer PCM. Input and output go through buffered C streams, a block
// of whole frames at a time.
#include "effects/wave_file.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/saturate.h"
#include "core/scratch_buffer.h"

namespace korimbal::effects {
namespace {

constexpr std::uint64_t kFirstChunkPosition = 12;
constexpr std::size_t kRiffHeaderSize = 12;
constexpr std::size_t kChunkHeaderSize = 8;
constexpr std::size_t kFmtFieldsSize = 16;  // the leading part of "fmt " that is read
constexpr std::uint16_t kTagInteger = 1;
constexpr std::uint16_t kTagFloat = 3;
constexpr double kFloatScale = 32767.0;
// Input bytes read at a time; a block holds whole frames of every format.
constexpr std::size_t kBlockBytes = std::size_t{1} << 16;

enum class SampleFormat { kInt24, kInt32, kFloat32, kFloat64 };

// What the chunk scan learns from an input file.
struct WavInput {
  std::uint16_t formatTag = 0;
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint32_t dataLength = 0;  // as the "data" chunk claims it
  std::uint64_t dataStart = 0;   // file position of the "data" body
};

std::uint16_t ReadLe16(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t ReadLe32(const std::uint8_t* p) noexcept {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

std::uint64_t ReadLe64(const std::uint8_t* p) noexcept {
  return std::uint64_t{ReadLe32(p)} | std::uint64_t{ReadLe32(p + 4)} << 32;
}

void WriteLe16(std::uint8_t* p, std::uint16_t value) noexcept {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

void WriteLe32(std::uint8_t* p, std::uint32_t value) noexcept {
  WriteLe16(p, static_cast<std::uint16_t>(value));
  WriteLe16(p + 2, static_cast<std::uint16_t>(value >> 16));
}

bool HasId(const std::uint8_t* p, const char* id) noexcept { return std::memcmp(p, id, 4) == 0; }

// Owns an open C stream.
class File {
 public:
  File(const char* path, const char* mode) noexcept : file_(std::fopen(path, mode)) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Close(); }

  explicit operator bool() const noexcept { return file_ != nullptr; }
  std::FILE* get() const noexcept { return file_; }

  // Closes the stream; false when flushing what was buffered failed.
  bool Close() noexcept {
    if (file_ == nullptr) return true;
    const bool flushed = std::fclose(file_) == 0;
    file_ = nullptr;
    return flushed;
  }

 private:
  std::FILE* file_;
};

// Seeks from the start; positions the platform's offset cannot hold fail.
bool SeekTo(std::FILE* file, std::uint64_t position) noexcept {
#if defined(_WIN32)
  if (position > static_cast<std::uint64_t>(std::numeric_limits<__int64>::max())) return false;
  return _fseeki64(file, static_cast<__int64>(position), SEEK_SET) == 0;
#else
  if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
  return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
}

bool ReadAt(std::FILE* file, std::uint64_t position, std::uint8_t* bytes,
            std::size_t count) noexcept {
  return SeekTo(file, position) && std::fread(bytes, 1, count, file) == count;
}

// Reads the format and finds the data of a RIFF WAVE file. False when the
// file is not one, has a "fmt " chunk too short for its fields, or ends
// before a "data" chunk.
bool ScanWavChunks(std::FILE* file, WavInput& input) noexcept {
  std::uint8_t riff[kRiffHeaderSize];
  if (!ReadAt(file, 0, riff, sizeof riff) || !HasId(riff, "RIFF") || !HasId(riff + 8, "WAVE")) {
    return false;
  }
  // Every step reads a chunk header and moves the 64-bit position past it,
  // so no size can hold the scan in place and it ends with the file.
  std::uint64_t position = kFirstChunkPosition;
  for (;;) {
    std::uint8_t header[kChunkHeaderSize];
    if (!ReadAt(file, position, header, sizeof header)) return false;
    const std::uint32_t size = ReadLe32(header + 4);
    if (HasId(header, "fmt ")) {
      std::uint8_t fields[kFmtFieldsSize];
      if (size < kFmtFieldsSize || std::fread(fields, 1, sizeof fields, file) != sizeof fields) {
        return false;
      }
      // Byte rate (offset 8) and block alignment (offset 12) are not used.
      input.formatTag = ReadLe16(fields);
      input.channels = ReadLe16(fields + 2);
      input.sampleRate = ReadLe32(fields + 4);
      input.bitsPerSample = ReadLe16(fields + 14);
    } else if (HasId(header, "data")) {
      input.dataLength = size;
      input.dataStart = position + kChunkHeaderSize;
      return true;
    }
    // A chunk of odd size is followed by a pad byte.
    position += kChunkHeaderSize + std::uint64_t{size} + (size & 1u);
  }
}

bool AcceptedFormat(const WavInput& input, SampleFormat& format) noexcept {
  if (input.sampleRate == 0 || input.dataLength == 0) return false;
  if (input.channels != 1 && input.channels != 2) return false;
  if (input.formatTag == kTagInteger && input.bitsPerSample == 24) {
    format = SampleFormat::kInt24;
  } else if (input.formatTag == kTagInteger && input.bitsPerSample == 32) {
    format = SampleFormat::kInt32;
  } else if (input.formatTag == kTagFloat && input.bitsPerSample == 32) {
    format = SampleFormat::kFloat32;
  } else if (input.formatTag == kTagFloat && input.bitsPerSample == 64) {
    format = SampleFormat::kFloat64;
  } else {
    return false;  // 8 and 16 bits, 64-bit integers, 24-bit floats, other tags
  }
  return true;
}

// The 44-byte header of a 16-bit integer PCM file of sampleCount samples.
void WriteWavHeader(std::uint8_t* header, std::uint16_t channels, std::uint32_t sampleRate,
                    std::uint32_t sampleCount) noexcept {
  const std::uint32_t dataBytes = 2u * sampleCount;
  std::memcpy(header, "RIFF", 4);
  WriteLe32(header + 4, 36u + dataBytes);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  WriteLe32(header + 16, 16);
  WriteLe16(header + 20, kTagInteger);
  WriteLe16(header + 22, channels);
  WriteLe32(header + 24, sampleRate);
  // Unsigned arithmetic: a rate above 2^31 / 4 wraps around instead of overflowing.
  WriteLe32(header + 28, sampleRate * std::uint32_t{channels} * 2u);
  WriteLe16(header + 32, static_cast<std::uint16_t>(channels * 2u));
  WriteLe16(header + 34, 16);
  std::memcpy(header + 36, "data", 4);
  WriteLe32(header + 40, dataBytes);
}

std::uint16_t ScaledFloatSample(double value) noexcept {
  return static_cast<std::uint16_t>(core::SaturateFromDouble<std::int16_t>(value * kFloatScale));
}

// count samples of the input format into 16-bit little-endian samples.
void ConvertSamples(SampleFormat format, const std::uint8_t* input, std::uint8_t* output,
                    std::size_t count) noexcept {
  switch (format) {
    case SampleFormat::kInt24:  // the sample shifted right by 8: its upper two bytes
      for (std::size_t i = 0; i < count; ++i) {
        output[2 * i] = input[3 * i + 1];
        output[2 * i + 1] = input[3 * i + 2];
      }
      break;
    case SampleFormat::kInt32:  // the sample shifted right by 16
      for (std::size_t i = 0; i < count; ++i) {
        output[2 * i] = input[4 * i + 2];
        output[2 * i + 1] = input[4 * i + 3];
      }
      break;
    case SampleFormat::kFloat32:
      for (std::size_t i = 0; i < count; ++i) {
        const float value = std::bit_cast<float>(ReadLe32(input + 4 * i));
        WriteLe16(output + 2 * i, ScaledFloatSample(static_cast<double>(value)));
      }
      break;
    case SampleFormat::kFloat64:
      for (std::size_t i = 0; i < count; ++i) {
        const double value = std::bit_cast<double>(ReadLe64(input + 8 * i));
        WriteLe16(output + 2 * i, ScaledFloatSample(value));
      }
      break;
  }
}

// Writes the header and the converted samples of the whole frames present;
// false on a read or write error.
bool WriteConverted(std::FILE* in, std::FILE* out, const WavInput& input, SampleFormat format,
                    std::uint8_t* inBlock, std::uint8_t* outBlock) noexcept {
  const std::size_t channels = input.channels;
  const std::size_t frameBytes = std::size_t{input.bitsPerSample} / 8 * channels;
  const std::uint32_t frames = static_cast<std::uint32_t>(input.dataLength / frameBytes);
  const std::uint32_t claimedSamples = frames * static_cast<std::uint32_t>(channels);

  std::uint8_t header[kWavHeaderSize];
  WriteWavHeader(header, input.channels, input.sampleRate, claimedSamples);
  if (std::fwrite(header, 1, sizeof header, out) != sizeof header) return false;

  // The data chunk may claim more than the file holds: whole frames are
  // converted until the file ends, and the sizes are rewritten to match.
  const std::size_t blockBytes = kBlockBytes / frameBytes * frameBytes;
  std::uint64_t remaining = SeekTo(in, input.dataStart) ? std::uint64_t{frames} * frameBytes : 0;
  std::uint32_t written = 0;
  while (remaining > 0) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining, blockBytes));
    const std::size_t got = std::fread(inBlock, 1, wanted, in);
    const std::size_t samples = got / frameBytes * channels;
    ConvertSamples(format, inBlock, outBlock, samples);
    if (std::fwrite(outBlock, 2, samples, out) != samples) return false;
    written += static_cast<std::uint32_t>(samples);
    if (got < wanted) {
      if (std::ferror(in) != 0) return false;
      break;
    }
    remaining -= wanted;
  }
  if (written != claimedSamples) {
    WriteWavHeader(header, input.channels, input.sampleRate, written);
    if (!SeekTo(out, 0) || std::fwrite(header, 1, sizeof header, out) != sizeof header) {
      return false;
    }
  }
  return true;
}

// True when both paths name one existing file, by the same name or another
// (a relative path, a symbolic or hard link). True as well when this cannot
// be told for want of memory, so that the input is never put at risk.
bool SameFile(const char* first, const char* second) noexcept {
  try {
    std::error_code error;
    return std::filesystem::equivalent(first, second, error);
  } catch (...) {
    return true;
  }
}

// Removes a partly written output; devices and other special files stay.
void RemoveOutput(const char* path) noexcept {
  try {
    std::error_code error;
    if (std::filesystem::is_regular_file(std::filesystem::status(path, error))) {
      std::filesystem::remove(path, error);
    }
  } catch (...) {
  }
}

}  // namespace

std::int32_t ConvWavFormat(const char* inputPath, const char* outputPath) noexcept {
  if (inputPath == nullptr || outputPath == nullptr) return kWavCannotOpen;
  core::ScratchBuffer<std::uint8_t> inBlock(kBlockBytes);
  core::ScratchBuffer<std::uint8_t> outBlock(kBlockBytes);
  if (!inBlock.ok() || !outBlock.ok()) return kWavCannotOpen;

  File input(inputPath, "rb");
  if (!input) return kWavCannotOpen;
  // Opening the output empties it, so it must not be the input by any name.
  if (SameFile(inputPath, outputPath)) return kWavCannotOpen;
  File output(outputPath, "wb");
  if (!output) return kWavCannotOpen;

  WavInput wav;
  SampleFormat format = SampleFormat::kInt24;
  if (!ScanWavChunks(input.get(), wav) || !AcceptedFormat(wav, format)) return kWavRefused;

  const bool written =
      WriteConverted(input.get(), output.get(), wav, format, inBlock.data(), outBlock.data());
  if (!output.Close() || !written) {
    RemoveOutput(outputPath);
    return kWavCannotOpen;
  }
  return kWavConverted;
}

}  // namespace korimbal::effects
