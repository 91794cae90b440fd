// The picture's view of the plane, made as the plane streams: per column of
// the picture the largest value of each bin over the column's frames, the
// column's first frame, and how many values of each level the plane holds
// (from which the picture sets its gain).
#pragma once

#include "korimbal/transcription/transcription.h"
#include "plane_stream.h"

namespace korimbal::transcription {

// Recordings of more frames than this are drawn reduced, a column for
// every framesPerColumn frames.
inline constexpr std::int32_t kOverviewColumns = 4000;

class OverviewStage : public FrameStage {
 public:
  explicit OverviewStage(const AnalysisParams& params);
  SpectrumOverview Take() { return std::move(overview_); }

 protected:
  void Frame(std::int32_t frame, const std::uint16_t* row) override;

 private:
  SpectrumOverview overview_;
};

}  // namespace korimbal::transcription
