// PCM intake: the block converted once into signed 32-bit streams and halved
// in rate seven times, eight octave levels per channel.
#pragma once

#include <array>
#include <cstdint>

#include "korimbal.h"

namespace korimbal::analysis {

inline constexpr int kOctaveLevelCount = 8;

// Level j of a group holds sampleCount >> j samples at sampleRate / 2^j.
using LevelGroup = std::array<std::int32_t*, kOctaveLevelCount>;

// Four groups of eight optional buffers, in this order: side, mid, left,
// right. Absent buffers are null; so is a present level of 0 samples.
struct OctaveLevels {
  LevelGroup side{};
  LevelGroup mid{};
  LevelGroup left{};
  LevelGroup right{};
};

// Samples in level j of a block of sampleCount sample frames.
constexpr std::int32_t LevelLength(std::int32_t sampleCount, int level) noexcept {
  return sampleCount > 0 ? sampleCount >> level : 0;
}

// Fills `levels` (all absent on entry) from the PCM block: left always, right
// for stereo; side for stereo with ANA_PITCH and ANA_SIDE; mid for stereo
// with ANA_PITCH and ANA_MIX or ANA_MID. Returns 0, or -1 when a buffer could
// not be allocated, in which case everything taken has been released.
int LoadOctaveLevels(const void* pcm, OctaveLevels& levels, const AnalysisParams& params) noexcept;

// Releases every present buffer and sets it to null; for each level j it
// releases mid, right, side and left buffer j in that order. Returns 0.
int FreeOctaveLevels(OctaveLevels& levels) noexcept;

}  // namespace korimbal::analysis
