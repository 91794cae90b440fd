// The spectrum reduced to the picture's columns: each column the largest
// value of the frames it covers.
#include <algorithm>
#include <cmath>

#include "korimbal/transcription/transcription.h"
#include "overview.h"

namespace korimbal::transcription {
namespace {

// Automatic widths: a column a frame, within these.
constexpr int kFewestColumns = 1000;
constexpr int kMostColumns = 4000;

}  // namespace

// The wanted span is rounded to whole frames and kept inside the plane. An end that is not after
// the start means the plane's end, so 0 and 0 take the whole of it.
OverviewStage::OverviewStage(const AnalysisParams& p, double start, double end, int columns, double levelDb) {
  const double fps = p.framesPerSecond;
  const double length = p.frameCount / fps;
  start = std::clamp(start, 0.0, length);
  end = end > start ? std::min(end, length) : length;
  firstFrame_ = std::clamp<std::int64_t>(std::llround(start * fps), 0, p.frameCount);
  // Clamped from firstFrame_ up, so frames_ can be 0 but not negative.
  const std::int64_t lastFrame = std::clamp<std::int64_t>(std::llround(end * fps), firstFrame_, p.frameCount);
  frames_ = lastFrame - firstFrame_;

  SpectrumOverview& out = overview_;
  out.bins = p.semitoneCount * p.binsPerSemitone;
  out.lowestNote = p.lowestNote;
  out.binsPerSemitone = p.binsPerSemitone;
  out.levelDb = levelDb;
  out.start = static_cast<double>(firstFrame_) / fps;
  // Left to itself the width follows the frames: 300 frames give 1000 columns, 2500 give 2500,
  // 10000 give 4000.
  out.columns = columns > 0 ? columns
                            : static_cast<std::int32_t>(std::clamp<std::int64_t>(frames_, kFewestColumns, kMostColumns));
  // Counting at least one frame keeps the column width above 0 for an empty span.
  out.secondsPerColumn = std::max<double>(1, static_cast<double>(frames_)) / fps / out.columns;
  out.values.assign(static_cast<std::size_t>(out.columns) * static_cast<std::size_t>(out.bins), 0);
}

// column_ only moves forward from call to call, so frames must come in ascending order.
void OverviewStage::Frame(std::int32_t frame, const std::uint16_t* row) {
  SpectrumOverview& out = overview_;
  if (frames_ == 0) return;
  // The columns whose frames hold this one: from the first not yet past it.
  while (column_ < out.columns && To(column_) <= frame) ++column_;
  const auto bins = static_cast<std::size_t>(out.bins);
  // With more columns than frames, one frame fills several columns; c runs ahead while column_
  // stays for the next frame.
  for (std::int32_t c = column_; c < out.columns && From(c) <= frame; ++c) {
    std::uint16_t* values = out.values.data() + static_cast<std::size_t>(c) * bins;
    for (std::size_t b = 0; b < bins; ++b) values[b] = std::max(values[b], row[b]);
  }
}

SpectrumOverview ReduceSpectrum(const Spectrum& spectrum, double start, double end, int columns) {
  OverviewStage stage(spectrum.params, start, end, columns, spectrum.levelDb);
  // An empty plane is not fed, which leaves the values at 0.
  if (!spectrum.plane.empty()) FeedPlane(spectrum, {&stage});
  return stage.Take();
}

}  // namespace korimbal::transcription
