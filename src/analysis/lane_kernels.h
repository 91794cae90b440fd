// Correlators on lanes: one bin's window run over many windows at once, one
// per lane. Every lane's window has the full length and the same weights
// and phase, so a lane adds its own sums sample by sample exactly as the
// scalar correlator adds them (weight * sample first, then times cosine and
// sine, no fused multiply-add): each lane's result is the scalar result bit
// for bit. Only independent sums run side by side; no sum is reassociated.
#pragma once

#include <cstdint>

#include "analysis/instruction_sets.h"

namespace korimbal::analysis {

inline constexpr int kMaxLaneChannels = 2;
inline constexpr int kMaxLaneGroups = 4;  // registers per channel

// One kernel call: `groups` registers of lanes per channel, 1 or 2
// channels. Register g of channel ch reads sample i of its lanes' windows at
// rows[ch][g] + i*rowStride (the lanes of a register adjacent).
struct LaneTask {
  const double* rows[kMaxLaneChannels][kMaxLaneGroups] = {};
  std::int64_t rowStride = 0;
  // Per window sample: weight, cosine and sine, three doubles.
  const double* weights = nullptr;
  std::int64_t length = 0;
  // Samples [flatBegin, flatEnd) have weight exactly 1 and are not weighted.
  std::int64_t flatBegin = 0;
  std::int64_t flatEnd = 0;
  double scale = 0.0;
  // The sums times scale, register after register.
  double* C[kMaxLaneChannels] = {};
  double* S[kMaxLaneChannels] = {};
};

using LaneKernel = void (*)(const LaneTask& task) noexcept;

// One bin's plane values over `count` frames from its lane results, as
// WriteBinPlanes forms them frame by frame: each sub-window magnitude
// sqrt(u^2 + v^2) truncated, their mean truncated and limited to 65535.
struct PlaneTask {
  // Sub-window m of frame k: u at pairs[ch][2*m*stride + k], v at
  // pairs[ch][(2*m + 1)*stride + k]; one channel for mono.
  const double* pairs[kMaxLaneChannels] = {};
  std::int64_t stride = 0;
  std::int64_t count = 0;
  std::int32_t subWindows = 0;  // c, 1 to 4
  std::int32_t flags = 0;
  bool stereo = false;
  // Plane q of frame k at planes[q*planeStride + k]: all five for mono,
  // those the flags select for stereo.
  std::uint16_t* planes = nullptr;
  std::int64_t planeStride = 0;
};

using PlaneKernel = void (*)(const PlaneTask& task) noexcept;

// The pitch pass's period comparison in integers: the sum over i < length of
// |phi*(later[i+1] - later[i]) + 256*(later[i] - earlier[i])|, each term at
// most 2^24 (samples on the 16-bit scale, 0 <= phi <= 256), in blocks of 64
// terms summed in 32 bits. Integer sums are exact in any order, so several
// terms may be added at once.
using PeriodKernel = std::int64_t (*)(const std::int32_t* later, const std::int32_t* earlier,
                                      std::int64_t length, std::int32_t phi) noexcept;

// An instruction set's kernels: registers of registerLanes lanes, 4 per
// call for mono, 2 per channel for stereo.
struct LanePath {
  int registerLanes;
  int monoGroups;
  int stereoGroups;
  LaneKernel mono;
  LaneKernel stereo;
  PlaneKernel planes;
  PeriodKernel periodSum;
};

// The kernels of `isa`, which must be supported.
const LanePath& LanePathFor(Isa isa) noexcept;

}  // namespace korimbal::analysis
