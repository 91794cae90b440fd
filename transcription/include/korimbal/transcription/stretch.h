// A recording stretched in time, its pitch kept: the library's TimeStretch
// driven block after block over the whole signal, as the command line's
// `stretch` and Python's korimbal.stretch() both do it.
#pragma once

#include <cstdint>
#include <vector>

namespace korimbal::transcription {

struct StretchSettings {
  // Half-seconds of input and of output per block: the result lasts
  // outputSpan / inputSpan times as long. A block is outputSpan *
  // (sampleRate / 2) frames.
  double inputSpan = 0.2;
  double outputSpan = 0.2;
  int mode = 1;  // TimeStretch's mode: alignment + 4 * cross-fade
};

// Interleaved frames of 8-bit (unsigned, 128 silence) or 16-bit samples,
// one or two channels, into int(frames * outputSpan / inputSpan) frames of
// the same form. The signal is taken as silent before and after its
// frames. Throws InputError for a rate and span whose segments would be
// shorter than a frame or whose blocks too long, and for a signal too long
// for TimeStretch's 32-bit byte positions.
std::vector<std::uint8_t> StretchPcm(const void* frames, std::int64_t frameCount, int channels, int bits,
                                     std::int32_t sampleRate, const StretchSettings& settings);

}  // namespace korimbal::transcription
