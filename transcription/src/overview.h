// The picture's view of the plane (SpectrumOverview), made as the plane
// streams: each column the largest value of every bin over the frames the
// column covers, of the time the options ask for.
#pragma once

#include "korimbal/transcription/transcription.h"
#include "plane_stream.h"

namespace korimbal::transcription {

class OverviewStage : public FrameStage {
 public:
  // As ReduceSpectrum(spectrum, start, end, columns) of the plane of
  // `params`, levelled by `levelDb`.
  OverviewStage(const AnalysisParams& params, double start, double end, int columns, double levelDb);
  SpectrumOverview Take() { return std::move(overview_); }

 protected:
  void Frame(std::int32_t frame, const std::uint16_t* row) override;

 private:
  SpectrumOverview overview_;
  std::int64_t firstFrame_ = 0;
  std::int64_t frames_ = 0;     // from firstFrame_ on
  std::int32_t column_ = 0;     // the first column that may still take a frame
  // Frames [From(c), To(c)) make column c: those whose start lies in it, and
  // at least the one under it.
  std::int64_t From(std::int32_t c) const { return firstFrame_ + frames_ * c / overview_.columns; }
  std::int64_t To(std::int32_t c) const { return std::max(From(c) + 1, From(c + 1)); }
};

}  // namespace korimbal::transcription
