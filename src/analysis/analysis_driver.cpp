#include "analysis/analysis_driver.h"

#include <cmath>
#include <cstddef>

#include "analysis/analysis_tables.h"
#include "analysis/band_analysis.h"
#include "analysis/octave_levels.h"
#include "analysis/pitch_pass.h"
#include "analysis/spectrum_planes.h"
#include "core/scratch_buffer.h"

namespace korimbal::analysis {
namespace {

// Releases the octave levels however the call ends.
struct LevelsOwner {
  OctaveLevels levels{};
  ~LevelsOwner() { FreeOctaveLevels(levels); }
};

}  // namespace

int AnalyzeWaveData2(const void* pcm, std::uint16_t* spectrum, PitchFrame* pitchFrames,
                     const AnalysisParams& params, double a4Frequency) noexcept {
  // Bin frequencies of 0, infinity or NaN would divide by zero or poison
  // every window length.
  if (!(a4Frequency > 0.0) || !std::isfinite(a4Frequency)) return -1;

  double sineTable[kSineTableSize];
  double windowTable[kWindowTableSize];
  BuildSineTable(sineTable);
  BuildWindowTable(windowTable);

  LevelsOwner owner;
  if (LoadOctaveLevels(pcm, owner.levels, params) != 0) return -1;

  const std::size_t binCount = BinCount(params);
  core::ScratchBuffer<double> leftPairs(binCount * kPairValuesPerBin);
  core::ScratchBuffer<double> rightPairs(binCount * kPairValuesPerBin);
  core::ScratchBuffer<std::int32_t> counts(binCount);
  // The harmonic peak's semitone values, taken once for the whole call so
  // that no allocation can fail after the first frame has been written.
  const bool pitch = (params.flags & ANA_PITCH) != 0;
  core::ScratchBuffer<std::int32_t> semitoneWork(
      pitch && params.semitoneCount > 0 ? static_cast<std::size_t>(params.semitoneCount) : 0);
  if (!leftPairs.ok() || !rightPairs.ok() || !counts.ok() || !semitoneWork.ok()) return -1;

  const WindowCounts windowCounts{counts.data()};
  const PairBuffer left{leftPairs.data()};
  const PairBuffer right{rightPairs.data()};
  ComputeWindowCounts(windowCounts, a4Frequency, params);

  const bool stereo = params.channels == 2;
  const std::size_t frameValues = static_cast<std::size_t>(kPlaneCount) * binCount;
  for (std::int64_t k = 0; k < params.frameCount; ++k) {
    AnalyzeChannelFrame(owner.levels.left, left, windowCounts, params, sineTable, windowTable, k,
                        a4Frequency);
    if (stereo) {
      AnalyzeChannelFrame(owner.levels.right, right, windowCounts, params, sineTable, windowTable,
                          k, a4Frequency);
    }
    std::uint16_t* frame = spectrum + frameValues * static_cast<std::size_t>(k);
    WriteSpectrumPlanes(frame, left, right, windowCounts, params);
    if (pitch) {
      TrackFramePitch(params, pitchFrames[k], frame, owner.levels, sineTable, windowTable, k,
                      a4Frequency, semitoneWork.data());
    }
  }
  return 0;
}

}  // namespace korimbal::analysis
