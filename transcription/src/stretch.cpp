/*
 * Stretches PCM in time by outputSpan / inputSpan, one output block at a time. The input is first
 * copied into a buffer padded with silence at both ends; TimeStretch then makes each block from a
 * byte position in it, and the blocks are laid end to end and cut to the exact length. Settings or
 * lengths that do not fit throw InputError before a buffer is allocated.
 */
#include "korimbal/transcription/stretch.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "korimbal.h"
#include "korimbal/transcription/errors.h"

namespace korimbal::transcription {

std::vector<std::uint8_t> StretchPcm(const void* frames, std::int64_t frameCount, int channels, int bits,
                                     std::int32_t sampleRate, const StretchSettings& settings) {
  const double rate = sampleRate;
  // At 44100 Hz and an output span of 1, a block is 22050 frames and a segment 2205.
  const double m = std::trunc(settings.outputSpan * static_cast<double>(sampleRate / 2));
  const double e = std::trunc(rate * settings.outputSpan / 20.0);
  if (e < 1.0) {
    throw InputError("the sample rate (" + std::to_string(sampleRate) +
                     " Hz) times the output span must be at least 20 (one segment frame)");
  }
  if (m > 1 << 24) {
    throw InputError("at " + std::to_string(sampleRate) + " Hz a block of the output span is too long");
  }
  const double speed = settings.inputSpan / settings.outputSpan;  // input frames per output frame
  // For example, 1000 frames with an input span of 2 and an output span of 3 become 1500.
  const auto total = static_cast<std::int64_t>(static_cast<double>(frameCount) * settings.outputSpan /
                                               settings.inputSpan);
  const auto blockFrames = static_cast<std::int64_t>(m);
  const auto segment = static_cast<std::int64_t>(e);
  // Rounded up: a total of 50000 frames in blocks of 22050 takes 3 blocks, 66150 frames, cut back
  // at the end.
  const std::int64_t blocks = (total + blockFrames - 1) / blockFrames;

  // Silence before the signal for the segments that reach back from a
  // block's start, and after it for the last block's reach.
  const std::int64_t before = 2 * segment + 2;
  // This is where a block after the last would start. The blocks cover the whole output, so with
  // the room after it the buffer also holds every input frame copied in below.
  const double lastStart = static_cast<double>(blocks) * m * speed;
  const double after = std::ceil((m + e) * speed) + 3 * e + 2;
  const double bufferFrames = static_cast<double>(before) + lastStart + after;
  const int frameBytes = channels * bits / 8;
  // Read positions are 32-bit byte offsets into the buffer.
  if (bufferFrames * frameBytes > std::numeric_limits<std::int32_t>::max() ||
      static_cast<double>(frameCount) + bufferFrames > 1e9) {
    throw InputError("too long to stretch: the signal passes the 32-bit byte positions of its blocks");
  }
  // 8-bit PCM is unsigned and rests at 128; the other depths rest at 0.
  const int silence = bits == 8 ? 128 : 0;
  std::vector<std::uint8_t> input(static_cast<size_t>(bufferFrames) * static_cast<size_t>(frameBytes),
                                  static_cast<std::uint8_t>(silence));
  std::memcpy(input.data() + static_cast<size_t>(before) * static_cast<size_t>(frameBytes), frames,
              static_cast<size_t>(frameCount) * static_cast<size_t>(frameBytes));
  // Has room for one segment beyond the block; only the first blockFrames are copied out.
  std::vector<std::uint8_t> block(static_cast<size_t>(blockFrames + segment) * static_cast<size_t>(frameBytes));
  std::vector<std::uint8_t> out(static_cast<size_t>(blocks * blockFrames) * static_cast<size_t>(frameBytes),
                                static_cast<std::uint8_t>(silence));

  StretchInfo info{};
  info.sampleRate = sampleRate;
  info.bitsPerSample = bits;
  info.channels = channels;
  for (std::int64_t b = 0; b < blocks; ++b) {
    // The block's input position, from the block number so that no
    // rounding accumulates.
    const auto start = static_cast<std::int64_t>(static_cast<double>(b) * m * speed);
    // Counted past the leading silence: with 4-byte frames and a segment of 2205, the first block
    // reads from byte 4412 * 4 = 17648. The size check above keeps the cast in range.
    info.readPos = static_cast<std::int32_t>((before + start) * frameBytes);
    TimeStretch(input.data(), block.data(), &info, settings.inputSpan, settings.outputSpan, settings.mode);
    std::memcpy(out.data() + static_cast<size_t>(b * blockFrames) * static_cast<size_t>(frameBytes), block.data(),
                static_cast<size_t>(blockFrames) * static_cast<size_t>(frameBytes));
  }
  // The last block runs past the signal's end.
  out.resize(static_cast<size_t>(total) * static_cast<size_t>(frameBytes));
  return out;
}

}  // namespace korimbal::transcription
