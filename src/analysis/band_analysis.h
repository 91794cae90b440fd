// Per-frame band analysis: every pitch bin gets its own single-frequency
// correlator, run on the octave level where a cycle of the bin's frequency
// spans a bounded number of samples.
#pragma once

#include <cstddef>
#include <cstdint>

#include "analysis/octave_levels.h"
#include "korimbal.h"

namespace korimbal::analysis {

inline constexpr int kMaxSubWindows = 4;
inline constexpr std::size_t kPairValuesPerBin = 2 * kMaxSubWindows;

// Sub-window counts c(i) of the N bins, 0 to 4; 0 exactly for bins above
// half the sample rate.
struct WindowCounts {
  std::int32_t* counts = nullptr;
};

// One channel's correlator results of a frame: for bin i, four pairs
// (2*C, 2*S); pair m at values[8*i + 2*m] and values[8*i + 2*m + 1]. Pairs
// m >= c(i) are never written.
struct PairBuffer {
  double* values = nullptr;
};

// The samples of one octave level as a correlator reads them.
struct LevelView {
  const std::int32_t* samples = nullptr;  // null when the level holds no sample
  std::int32_t length = 0;                // sampleCount >> level
  double rate = 0.0;                      // sampleRate / 2^level
};

// N = semitoneCount * binsPerSemitone, 0 when either is 0 or less.
std::size_t BinCount(const AnalysisParams& params) noexcept;

// f(i) = a4Frequency * 2^(((i - floor(B/2))/B + lowestNote - 69)/12) Hz.
double BinFrequency(std::size_t bin, double a4Frequency, const AnalysisParams& params) noexcept;

// True when f lies above half the sample rate (sampleRate < 2*f).
bool AboveNyquist(double frequency, const AnalysisParams& params) noexcept;

// floor(k * sampleRate / framesPerSecond), formed in 64 bits.
std::int64_t FrameAnchor(std::int64_t frame, const AnalysisParams& params) noexcept;

// Level `level` of a group with its length and rate.
LevelView ViewLevel(const LevelGroup& group, int level, const AnalysisParams& params) noexcept;

// Fills c(i) for every bin: 0 above half the sample rate, otherwise
// trunc(1.5*H/L + 0.5) limited to 1..4, with L = trunc(17.82*sampleRate/f +
// 0.5) and H = sampleRate/framesPerSecond. Returns 0.
int ComputeWindowCounts(WindowCounts counts, double a4Frequency,
                        const AnalysisParams& params) noexcept;

// The octave level (0 to 7) on which f is analysed: the first whose rate
// (sampleRate >> j) is below samplesPerCycle*f, or 7.
int SelectLevel(double frequency, const AnalysisParams& params) noexcept;

// The N bin frequencies f(i), formed as BinFrequency forms them; the fast
// frame analysis reads them instead of evaluating the power function per bin
// and frame. Returns 0.
int BuildBinFrequencies(double* frequencies, double a4Frequency,
                        const AnalysisParams& params) noexcept;

// floor(m*rate/(c*F)) + floor(rate/(2*c*F)) for every count c (1 to 4) and
// sub-window m < c: the sub-window centres relative to the frame anchor
// moved by sampleOffset.
struct SubWindowOffsets {
  std::int64_t part[kMaxSubWindows + 1][kMaxSubWindows] = {};
};
SubWindowOffsets ComputeSubWindowOffsets(const AnalysisParams& params) noexcept;

// What every frame of one bin shares: its frequency, sub-window count and
// the level it is analysed on in both channels (levelIndex -1 above half
// the sample rate).
struct BinWindows {
  double frequency = 0.0;
  std::int32_t count = 0;
  int levelIndex = -1;
  LevelView level{};
  const std::int32_t* rightSamples = nullptr;  // the right level, stereo only
};
BinWindows ViewBin(const LevelGroup& left, const LevelGroup* right, double frequency,
                   std::int32_t count, const AnalysisParams& params) noexcept;

// One bin of AnalyzeFrameChannels: its eight pair values per channel (r null
// for mono) for the frame whose anchor moved by sampleOffset is `base`.
// Returns 0.
int AnalyzeBinFrame(const BinWindows& bin, const SubWindowOffsets& offsets, std::int64_t base,
                    double* l, double* r, const AnalysisParams& params, const double* sineTable,
                    const double* windowTable) noexcept;

// Sub-window m of a bin centred at `centre` on its level: pair m of l (and
// of r for stereo). Returns 0.
int CorrelateSubWindow(const BinWindows& bin, std::int64_t centre, std::int32_t m, double* l,
                       double* r, const AnalysisParams& params, const double* sineTable,
                       const double* windowTable) noexcept;

}  // namespace korimbal::analysis
