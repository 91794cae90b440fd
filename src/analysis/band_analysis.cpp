#include "analysis/band_analysis.h"

#include <cmath>

#include "analysis/correlators.h"
#include "core/saturate.h"

namespace korimbal::analysis {

std::size_t BinCount(const AnalysisParams& params) noexcept {
  if (params.semitoneCount <= 0 || params.binsPerSemitone <= 0) return 0;
  return static_cast<std::size_t>(params.semitoneCount) *
         static_cast<std::size_t>(params.binsPerSemitone);
}

double BinFrequency(std::size_t bin, double a4Frequency, const AnalysisParams& params) noexcept {
  const std::int32_t b = params.binsPerSemitone;
  const std::int64_t k = static_cast<std::int64_t>(bin) - b / 2;
  const double semitones = (static_cast<double>(k) / b + params.lowestNote - 69) / 12.0;
  return a4Frequency * std::pow(2.0, semitones);
}

bool AboveNyquist(double frequency, const AnalysisParams& params) noexcept {
  return static_cast<double>(params.sampleRate) < 2.0 * frequency;
}

std::int64_t FrameAnchor(std::int64_t frame, const AnalysisParams& params) noexcept {
  return frame * params.sampleRate / params.framesPerSecond;
}

LevelView ViewLevel(const LevelGroup& group, int level, const AnalysisParams& params) noexcept {
  return {group[static_cast<std::size_t>(level)], LevelLength(params.sampleCount, level),
          static_cast<double>(params.sampleRate) / static_cast<double>(1 << level)};
}

int ComputeWindowCounts(WindowCounts counts, double a4Frequency,
                        const AnalysisParams& params) noexcept {
  const std::size_t binCount = BinCount(params);
  const std::int32_t hop = params.sampleRate / params.framesPerSecond;
  for (std::size_t i = 0; i < binCount; ++i) {
    const double f = BinFrequency(i, a4Frequency, params);
    if (AboveNyquist(f, params)) {
      counts.counts[i] = 0;
      continue;
    }
    // The effective length of a window of 17.82 cycles in full-rate samples.
    const std::int32_t length =
        core::SaturateFromDouble<std::int32_t>(17.82 * params.sampleRate / f + 0.5);
    const std::int32_t c = core::SaturateFromDouble<std::int32_t>(1.5 * hop / length + 0.5);
    counts.counts[i] = core::Clamp<std::int32_t>(c, 1, kMaxSubWindows);
  }
  return 0;
}

int SelectLevel(double frequency, const AnalysisParams& params) noexcept {
  const double threshold = params.samplesPerCycle * frequency;
  int j = 0;
  while (j < kOctaveLevelCount - 1 && static_cast<double>(params.sampleRate >> j) >= threshold) {
    ++j;
  }
  return j;
}

int AnalyzeChannelFrame(const LevelGroup& levels, PairBuffer pairs, WindowCounts counts,
                        const AnalysisParams& params, const double* sineTable,
                        const double* windowTable, std::int64_t frame,
                        double a4Frequency) noexcept {
  const std::size_t binCount = BinCount(params);
  const std::int64_t rate = params.sampleRate;
  const std::int64_t fps = params.framesPerSecond;
  const std::int64_t anchor = FrameAnchor(frame, params);
  for (std::size_t i = 0; i < binCount; ++i) {
    double* binPairs = pairs.values + kPairValuesPerBin * i;
    const double f = BinFrequency(i, a4Frequency, params);
    if (AboveNyquist(f, params)) {
      for (std::size_t v = 0; v < kPairValuesPerBin; ++v) binPairs[v] = 0.0;
      continue;
    }
    const int j = SelectLevel(f, params);
    const LevelView level = ViewLevel(levels, j, params);
    const std::int64_t c = counts.counts[i];
    for (std::int64_t m = 0; m < c; ++m) {
      const std::int64_t centre =
          (m * rate / (c * fps) + anchor + rate / (2 * c * fps) + params.sampleOffset) >> j;
      double C = 0.0;
      double S = 0.0;
      Correlate(params.windowShape, level.samples, level.length, centre, C, S, level.rate, f,
                sineTable, windowTable);
      binPairs[2 * m] = 2.0 * C;
      binPairs[2 * m + 1] = 2.0 * S;
    }
  }
  return 0;
}

}  // namespace korimbal::analysis
