/*
 * Turns the analysis parameters into a plan for each pitch bin and computes that bin's correlation
 * pairs frame by frame. Frequency, sub-window count and octave level depend only on the bin, so
 * they are settled before the frame work; ViewBin gathers them for AnalyzeBinFrame. A frame then
 * contributes just its base position, which is combined with the sub-window offsets and shifted
 * down to the bin's level. The functions keep no state between calls.
 */
#include "analysis/band_analysis.h"

#include <cmath>

#include "analysis/correlators.h"
#include "core/saturate.h"

namespace korimbal::analysis {

std::size_t BinCount(const AnalysisParams& params) noexcept {
  if (params.semitoneCount <= 0 || params.binsPerSemitone <= 0) return 0;
  // Widening before the multiplication keeps the product out of 32-bit arithmetic.
  return static_cast<std::size_t>(params.semitoneCount) *
         static_cast<std::size_t>(params.binsPerSemitone);
}

double BinFrequency(std::size_t bin, double a4Frequency, const AnalysisParams& params) noexcept {
  const std::int32_t b = params.binsPerSemitone;
  // The signed cast lets the first bins go below zero: with 3 bins per semitone, bins 0, 1 and 2
  // give -1, 0 and 1, so bin 1 sits exactly on lowestNote.
  const std::int64_t k = static_cast<std::int64_t>(bin) - b / 2;
  const double semitones = (static_cast<double>(k) / b + params.lowestNote - 69) / 12.0;
  return a4Frequency * std::pow(2.0, semitones);
}

bool AboveNyquist(double frequency, const AnalysisParams& params) noexcept {
  return static_cast<double>(params.sampleRate) < 2.0 * frequency;
}

std::int64_t FrameAnchor(std::int64_t frame, const AnalysisParams& params) noexcept {
  // Multiplying first stops rounding from building up: at 44100 Hz and 64 frames per second, frame
  // 16 lands on 11025, not 16 * 689 = 11024.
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
    // The Nyquist test above keeps length at 36 or more, so it cannot be zero here. At 44100 Hz
    // and 30 frames per second, 880 Hz has hop 1470 and length 893, giving 2.97 and so 2
    // sub-windows.
    const std::int32_t c = core::SaturateFromDouble<std::int32_t>(1.5 * hop / length + 0.5);
    counts.counts[i] = core::Clamp<std::int32_t>(c, 1, kMaxSubWindows);
  }
  return 0;
}

int SelectLevel(double frequency, const AnalysisParams& params) noexcept {
  const double threshold = params.samplesPerCycle * frequency;
  int j = 0;
  // With 44100 Hz, 10 samples per cycle and 440 Hz the threshold is 4400: 5512 at level 3 still
  // reaches it, 2756 does not, so level 4 is chosen.
  while (j < kOctaveLevelCount - 1 && static_cast<double>(params.sampleRate >> j) >= threshold) {
    ++j;
  }
  return j;
}

int BuildBinFrequencies(double* frequencies, double a4Frequency,
                        const AnalysisParams& params) noexcept {
  const std::size_t binCount = BinCount(params);
  for (std::size_t i = 0; i < binCount; ++i) frequencies[i] = BinFrequency(i, a4Frequency, params);
  return 0;
}

SubWindowOffsets ComputeSubWindowOffsets(const AnalysisParams& params) noexcept {
  const std::int64_t rate = params.sampleRate;
  const std::int64_t fps = params.framesPerSecond;
  SubWindowOffsets o;
  for (std::int64_t c = 1; c <= kMaxSubWindows; ++c) {
    // Each part is floored separately, in full-rate samples. For 48000 Hz, 50 frames per second
    // and c = 2 the centres are 240 and 720, the middles of the two halves of a 960-sample hop.
    for (std::int64_t m = 0; m < c; ++m) o.part[c][m] = m * rate / (c * fps) + rate / (2 * c * fps);
  }
  return o;
}

int CorrelateSubWindow(const BinWindows& bin, std::int64_t centre, std::int32_t m, double* l,
                       double* r, const AnalysisParams& params, const double* sineTable,
                       const double* windowTable) noexcept {
  double C[2] = {};
  double S[2] = {};
  const LevelView& level = bin.level;
  if (r == nullptr) {
    Correlate(params.windowShape, level.samples, level.length, centre, C[0], S[0], level.rate,
              bin.frequency, sineTable, windowTable);
  } else {
    CorrelatePair(params.windowShape, level.samples, bin.rightSamples, level.length, centre, C, S,
                  level.rate, bin.frequency, sineTable, windowTable);
    r[2 * m] = 2.0 * C[1];
    r[2 * m + 1] = 2.0 * S[1];
  }
  l[2 * m] = 2.0 * C[0];
  l[2 * m + 1] = 2.0 * S[0];
  return 0;
}

BinWindows ViewBin(const LevelGroup& left, const LevelGroup* right, double frequency,
                   std::int32_t count, const AnalysisParams& params) noexcept {
  BinWindows bin;
  bin.frequency = frequency;
  bin.count = count;
  // Leaves levelIndex at -1, which AnalyzeBinFrame must test before using it as a shift.
  if (AboveNyquist(frequency, params)) return bin;
  bin.levelIndex = SelectLevel(frequency, params);
  bin.level = ViewLevel(left, bin.levelIndex, params);
  if (right != nullptr) bin.rightSamples = (*right)[static_cast<std::size_t>(bin.levelIndex)];
  return bin;
}

int AnalyzeBinFrame(const BinWindows& bin, const SubWindowOffsets& offsets, std::int64_t base,
                    double* l, double* r, const AnalysisParams& params, const double* sineTable,
                    const double* windowTable) noexcept {
  if (bin.levelIndex < 0) {
    for (std::size_t v = 0; v < kPairValuesPerBin; ++v) l[v] = 0.0;
    if (r != nullptr) {
      for (std::size_t v = 0; v < kPairValuesPerBin; ++v) r[v] = 0.0;
    }
    return 0;
  }
  const std::int32_t c = bin.count;
  for (std::int32_t m = 0; m < c; ++m) {
    // Shifting only after the full-rate sum rounds once, and matches BandLanes::Centre so that
    // scalar and lane paths agree on the window.
    const std::int64_t centre = (offsets.part[c][m] + base) >> bin.levelIndex;
    CorrelateSubWindow(bin, centre, m, l, r, params, sineTable, windowTable);
  }
  return 0;
}

}  // namespace korimbal::analysis
