#include "analysis/octave_levels.h"

#include <cstddef>

#include "core/scratch_buffer.h"

namespace korimbal::analysis {
namespace {

// A zero-filled level of `length` samples. A level of 0 samples holds no
// memory and is not a failure.
bool AllocateLevel(std::int32_t*& level, std::int32_t length) noexcept {
  if (length <= 0) return true;
  level = static_cast<std::int32_t*>(
      core::AllocateZeroed(static_cast<std::size_t>(length), sizeof(std::int32_t)));
  return level != nullptr;
}

// Levels 1..7 of a group whose level 0 is filled. The halving is an
// arithmetic shift, so the pairwise mean rounds toward minus infinity; an odd
// last sample takes no part in the next level.
bool Decimate(LevelGroup& group, std::int32_t sampleCount) noexcept {
  for (int j = 1; j < kOctaveLevelCount; ++j) {
    const std::int32_t n = LevelLength(sampleCount, j);
    if (!AllocateLevel(group[j], n)) return false;
    const std::int32_t* previous = group[j - 1];
    std::int32_t* level = group[j];
    for (std::int32_t i = 0; i < n; ++i) {
      level[i] = (previous[2 * i] + previous[2 * i + 1]) >> 1;
    }
  }
  return true;
}

// out_j[i] = (a_j[i] + sign * b_j[i]) >> 1 for every level j: the side
// (sign -1) or mid (sign +1) levels from the decimated left and right ones.
bool Combine(LevelGroup& out, const LevelGroup& a, const LevelGroup& b, std::int32_t sign,
             std::int32_t sampleCount) noexcept {
  for (int j = 0; j < kOctaveLevelCount; ++j) {
    const std::int32_t n = LevelLength(sampleCount, j);
    if (!AllocateLevel(out[j], n)) return false;
    for (std::int32_t i = 0; i < n; ++i) out[j][i] = (a[j][i] + sign * b[j][i]) >> 1;
  }
  return true;
}

// Sign-extended 16-bit little-endian value at sample index i.
std::int32_t Read16(const unsigned char* bytes, std::size_t i) noexcept {
  const auto low = static_cast<unsigned>(bytes[2 * i]);
  const auto high = static_cast<unsigned>(bytes[2 * i + 1]);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
}

// An unsigned 8-bit value at sample index i on the 16-bit scale.
std::int32_t Read8(const unsigned char* bytes, std::size_t i) noexcept {
  return (static_cast<std::int32_t>(bytes[i]) - 128) * 256;
}

bool Load(const void* pcm, OctaveLevels& levels, const AnalysisParams& params) noexcept {
  const std::int32_t count = LevelLength(params.sampleCount, 0);
  const bool stereo = params.channels == 2;
  if (!AllocateLevel(levels.left[0], count)) return false;
  if (stereo && !AllocateLevel(levels.right[0], count)) return false;

  const auto* bytes = static_cast<const unsigned char*>(pcm);
  const std::size_t stride = stereo ? 2 : 1;
  const bool sixteen = params.bitsPerSample == 16;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::size_t at = static_cast<std::size_t>(i) * stride;
    levels.left[0][i] = sixteen ? Read16(bytes, at) : Read8(bytes, at);
    if (stereo) levels.right[0][i] = sixteen ? Read16(bytes, at + 1) : Read8(bytes, at + 1);
  }

  if (!Decimate(levels.left, params.sampleCount)) return false;
  if (!stereo) return true;
  if (!Decimate(levels.right, params.sampleCount)) return false;
  if ((params.flags & ANA_PITCH) == 0) return true;
  if ((params.flags & ANA_SIDE) != 0 &&
      !Combine(levels.side, levels.left, levels.right, -1, params.sampleCount)) {
    return false;
  }
  if ((params.flags & (ANA_MIX | ANA_MID)) != 0 &&
      !Combine(levels.mid, levels.left, levels.right, 1, params.sampleCount)) {
    return false;
  }
  return true;
}

}  // namespace

int LoadOctaveLevels(const void* pcm, OctaveLevels& levels, const AnalysisParams& params) noexcept {
  if (Load(pcm, levels, params)) return 0;
  FreeOctaveLevels(levels);
  return -1;
}

int FreeOctaveLevels(OctaveLevels& levels) noexcept {
  for (int j = 0; j < kOctaveLevelCount; ++j) {
    for (LevelGroup* group : {&levels.mid, &levels.right, &levels.side, &levels.left}) {
      core::ReleaseZeroed((*group)[j]);
      (*group)[j] = nullptr;
    }
  }
  return 0;
}

}  // namespace korimbal::analysis
