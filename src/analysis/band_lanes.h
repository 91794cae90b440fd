// The band analysis of a block of frames on lanes. On octave level j, frames
// m_j apart (m_j = 2^j at 44100 Hz and 100 frames per second) sit exactly
// D_j samples apart, so the windows of one bin and sub-window in the frames
// f, f + m_j, f + 2*m_j, ... start D_j samples apart: a transposed copy of
// the level (lane l of row r holding sample base + l*D_j + r, as a double)
// gives all their samples of one step in one load, and the weights, cosines
// and sines are the same for every lane. Windows cut at either end of the
// level, and bins whose level has no such stride, take the scalar path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "analysis/band_analysis.h"
#include "analysis/correlators.h"
#include "analysis/instruction_sets.h"
#include "analysis/lane_kernels.h"
#include "analysis/octave_levels.h"
#include "core/scratch_buffer.h"
#include "korimbal.h"

namespace korimbal::analysis {

class BandLanes {
 public:
  // Plans a call: which bins run on lanes, their weights, and every buffer
  // the blocks need. The tables, counts and frequencies stay the caller's
  // and must outlive the object. False when memory cannot be had.
  bool Prepare(const OctaveLevels& levels, const AnalysisParams& params, const double* frequencies,
               WindowCounts counts, const double* sineTable, const double* windowTable,
               Isa isa) noexcept;

  // Frames per block: the largest row width times frame stride m_j.
  std::int64_t BlockFrames() const noexcept { return blockFrames_; }

  // Writes the planes (as WriteSpectrumPlanes does) of frames [first, first
  // + count), count <= BlockFrames(), frame k at spectrum + k*5N.
  void AnalyzeBlock(std::uint16_t* spectrum, std::int64_t first, std::int64_t count) noexcept;

 private:
  struct BinPlan {
    BinWindows view;
    WindowPlan window;
    std::size_t weightsAt;
    bool onLanes;
    // Pair m of the window moved to start at 0, once bit m of headDone is set.
    std::uint32_t headDone;
    double head[kMaxLaneChannels][kPairValuesPerBin];
  };
  struct LevelPlan {
    bool onLanes = false;
    std::int64_t frameStride = 0;  // m_j
    std::int64_t laneStride = 0;   // D_j
    std::int64_t rowLanes = 0;     // lanes per transposed row
    std::size_t rowCapacity = 0;
    std::size_t firstBin = 0;  // bins on lanes of this level: order_[firstBin .. endBin)
    std::size_t endBin = 0;
  };

  std::int64_t Centre(const BinPlan& bin, std::int32_t m, std::int64_t frame) const noexcept;
  void AnalyzeScalarBins(std::uint16_t* spectrum, std::int64_t first, std::int64_t count) noexcept;
  void AnalyzeLaneLevel(int j, std::uint16_t* spectrum, std::int64_t first,
                        std::int64_t end) noexcept;
  // Stores pair m of the 8-value arrays l and r in result slot `slot`.
  void StorePair(std::int32_t m, std::int64_t slot, const double* l, const double* r) noexcept;
  void AnalyzeLaneBin(BinPlan& bin, const LevelPlan& level, std::int64_t subFirst,
                      std::int64_t end, std::int64_t rowBase) noexcept;

  const AnalysisParams* params_ = nullptr;
  const LevelGroup* left_ = nullptr;
  const LevelGroup* right_ = nullptr;
  const double* sine_ = nullptr;
  const double* window_ = nullptr;
  LanePath path_{};
  int groups_ = 0;  // registers per channel and kernel call
  int lanes_ = 0;   // the widest row
  std::size_t binCount_ = 0;
  std::int64_t blockFrames_ = 1;
  SubWindowOffsets offsets_{};
  LevelPlan levels_[kOctaveLevelCount];
  core::ScratchBuffer<BinPlan> bins_;
  core::ScratchBuffer<std::size_t> order_;  // lane bins by level, then the scalar ones
  std::size_t scalarBins_ = 0;              // order_[binCount_ - scalarBins_ ..]
  core::ScratchBuffer<double> weights_;
  core::ScratchBuffer<double> rows_[kMaxLaneChannels];
  // Sub-window m of result slot s: u at [2*m*B + s], v at [(2*m + 1)*B + s]
  // with B = pairStride_; AnalyzeLaneLevel tells the frame of a slot.
  core::ScratchBuffer<double> pairs_[kMaxLaneChannels];
  // The planes of a level's lane bins over a sub-block: bin b's plane q of
  // slot s at [(b*5 + q)*stageStride_ + s].
  core::ScratchBuffer<std::uint16_t> stage_;
  std::size_t pairStride_ = 0;
  std::size_t stageStride_ = 0;
};

}  // namespace korimbal::analysis
