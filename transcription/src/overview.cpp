/*
 * Folds a stream of spectrum frames into picture columns: the constructor fixes how many frames
 * share a column, then each Frame call raises that column's maxima and counts the row's values by
 * level.
 */
#include "overview.h"

#include <algorithm>

namespace korimbal::transcription {

OverviewStage::OverviewStage(const AnalysisParams& params) {
  SpectrumOverview& o = overview_;
  o.params = params;
  o.bins = params.semitoneCount * params.binsPerSemitone;
  const std::int32_t frames = std::max(0, params.frameCount);
  o.framesPerColumn = std::max(1, (frames + kOverviewColumns - 1) / kOverviewColumns);
  // The last column also takes the remainder: 10 frames at 3 per column give 3 columns, and Frame
  // puts frame 9 into column 2.
  o.columns = std::max(1, frames / o.framesPerColumn);
  o.secondsPerColumn = params.framesPerSecond > 0 ? static_cast<double>(o.framesPerColumn) / params.framesPerSecond : 0;
  const auto cells = static_cast<std::size_t>(o.columns) * static_cast<std::size_t>(o.bins);
  o.maxima.assign(cells, 0);
  o.sampled.assign(cells, 0);
  o.levels.assign(65536, 0);
}

void OverviewStage::Frame(std::int32_t frame, const std::uint16_t* row) {
  SpectrumOverview& o = overview_;
  const std::int32_t column = std::min(o.columns - 1, frame / o.framesPerColumn);
  std::uint16_t* maxima = o.maxima.data() + static_cast<std::size_t>(column) * static_cast<std::size_t>(o.bins);
  for (std::int32_t j = 0; j < o.bins; ++j) {
    maxima[j] = std::max(maxima[j], row[j]);
    ++o.levels[row[j]];
  }
  // Samples a column's first frame; frame 9 above would begin column 3, so it must not overwrite
  // column 2's sample.
  if (frame % o.framesPerColumn == 0 && frame / o.framesPerColumn < o.columns) {
    std::copy(row, row + o.bins, o.sampled.data() + static_cast<std::size_t>(column) * static_cast<std::size_t>(o.bins));
  }
}

}  // namespace korimbal::transcription
