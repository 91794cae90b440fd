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

// Fills the channel's PairBuffer for frame k: per bin, c(i) sub-windows
// centred in the middles of c(i) equal parts of the hop that starts at the
// frame anchor, moved by sampleOffset; bins above half the sample rate get
// eight zeros. The correlator is the one windowShape selects. Returns 0.
int AnalyzeChannelFrame(const LevelGroup& levels, PairBuffer pairs, WindowCounts counts,
                        const AnalysisParams& params, const double* sineTable,
                        const double* windowTable, std::int64_t frame, double a4Frequency) noexcept;

}  // namespace korimbal::analysis
