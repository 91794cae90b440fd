#include "analysis/analysis_driver.h"

#include <cmath>
#include <cstddef>

#include "analysis/analysis_tables.h"
#include "analysis/band_analysis.h"
#include "analysis/band_lanes.h"
#include "analysis/instruction_sets.h"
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
  core::ScratchBuffer<std::int32_t> counts(binCount);
  core::ScratchBuffer<double> frequencies(binCount);
  // The harmonic peak's semitone values, taken once for the whole call so
  // that no allocation can fail after the first frame has been written.
  const bool pitch = (params.flags & ANA_PITCH) != 0;
  core::ScratchBuffer<std::int32_t> semitoneWork(
      pitch && params.semitoneCount > 0 ? static_cast<std::size_t>(params.semitoneCount) : 0);
  if (!counts.ok() || !frequencies.ok() || !semitoneWork.ok()) return -1;

  const WindowCounts windowCounts{counts.data()};
  ComputeWindowCounts(windowCounts, a4Frequency, params);
  BuildBinFrequencies(frequencies.data(), a4Frequency, params);
  BandLanes lanes;
  if (!lanes.Prepare(owner.levels, params, frequencies.data(), windowCounts, sineTable, windowTable,
                     ActiveIsa())) {
    return -1;
  }

  // Block by block: the planes of all its frames, then their pitch records,
  // each of which reads only its own frame.
  const std::size_t frameValues = static_cast<std::size_t>(kPlaneCount) * binCount;
  for (std::int64_t first = 0; first < params.frameCount; first += lanes.BlockFrames()) {
    const std::int64_t left = params.frameCount - first;
    const std::int64_t count = left < lanes.BlockFrames() ? left : lanes.BlockFrames();
    lanes.AnalyzeBlock(spectrum, first, count);
    if (!pitch) continue;
    for (std::int64_t k = first; k < first + count; ++k) {
      TrackFramePitch(params, pitchFrames[k], spectrum + frameValues * static_cast<std::size_t>(k),
                      owner.levels, sineTable, windowTable, k, a4Frequency, semitoneWork.data());
    }
  }
  return 0;
}

}  // namespace korimbal::analysis
