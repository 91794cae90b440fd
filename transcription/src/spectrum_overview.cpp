// The spectrum reduced to the picture's columns: each column the largest
// value of the frames it covers.
#include <algorithm>
#include <cmath>

#include "korimbal/transcription/transcription.h"

namespace korimbal::transcription {
namespace {

// Automatic widths: a column a frame, within these.
constexpr int kFewestColumns = 1000;
constexpr int kMostColumns = 4000;

}  // namespace

SpectrumOverview ReduceSpectrum(const Spectrum& spectrum, double start, double end, int columns) {
  const AnalysisParams& p = spectrum.params;
  const double fps = p.framesPerSecond;
  const double length = p.frameCount / fps;
  start = std::clamp(start, 0.0, length);
  end = end > start ? std::min(end, length) : length;
  const std::int64_t firstFrame = std::clamp<std::int64_t>(std::llround(start * fps), 0, p.frameCount);
  const std::int64_t lastFrame = std::clamp<std::int64_t>(std::llround(end * fps), firstFrame, p.frameCount);
  const std::int64_t frames = lastFrame - firstFrame;

  SpectrumOverview out;
  out.bins = p.semitoneCount * p.binsPerSemitone;
  out.lowestNote = p.lowestNote;
  out.binsPerSemitone = p.binsPerSemitone;
  out.levelDb = spectrum.levelDb;
  out.start = static_cast<double>(firstFrame) / fps;
  out.columns = columns > 0 ? columns
                            : static_cast<std::int32_t>(std::clamp<std::int64_t>(frames, kFewestColumns, kMostColumns));
  out.secondsPerColumn = std::max<double>(1, static_cast<double>(frames)) / fps / out.columns;
  const auto bins = static_cast<std::size_t>(out.bins);
  out.values.assign(static_cast<std::size_t>(out.columns) * bins, 0);
  if (frames == 0 || spectrum.plane.empty()) return out;
  for (std::int32_t c = 0; c < out.columns; ++c) {
    // The frames whose start lies in the column, and at least the one under it.
    const std::int64_t from = firstFrame + frames * c / out.columns;
    const std::int64_t to = std::max(from + 1, firstFrame + frames * (c + 1) / out.columns);
    std::uint16_t* column = out.values.data() + static_cast<std::size_t>(c) * bins;
    for (std::int64_t f = from; f < to; ++f) {
      const std::uint16_t* frame = spectrum.plane.data() + static_cast<std::size_t>(f) * bins;
      for (std::size_t b = 0; b < bins; ++b) column[b] = std::max(column[b], frame[b]);
    }
  }
  return out;
}

}  // namespace korimbal::transcription
