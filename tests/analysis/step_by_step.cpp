/*
 * Analyses PCM one frame at a time, by either of two paths that feed the same output stage. The
 * driver builds the tables, octave levels, bin frequencies and sub-window counts once. For every
 * frame it then fills the left and, for stereo, the right pair buffer, turns the pairs into
 * spectrum planes and, on request, tracks pitch from them. The pair buffers are reused from frame
 * to frame, so the counts decide which pairs are current.
 */
#include "step_by_step.h"

#include <cstddef>
#include <vector>

#include "analysis/analysis_tables.h"
#include "analysis/correlators.h"
#include "analysis/pitch_pass.h"
#include "analysis/spectrum_planes.h"

namespace korimbal::analysis {

// Works out the frequency, level and window centres of each bin afresh. A bin has room for four
// pairs, so its count must not exceed 4; below half the sample rate, pairs past the count keep
// their old values.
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
      // The two quotients are truncated separately, and the shift to level j comes last, on the
      // whole sum. At 44100 Hz, 100 frames per second, c = 2 and no offset, the centres lie 110
      // and 220 + 110 = 330 samples past the anchor; with anchor 441 and j = 1 they become 551 >>
      // 1 = 275 and 771 >> 1 = 385. The loop runs only for c of at least 1, so c never divides as
      // zero.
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

int AnalyzeFrameChannels(const LevelGroup& left, const LevelGroup* right, PairBuffer leftPairs,
                         PairBuffer rightPairs, WindowCounts counts, const double* frequencies,
                         const AnalysisParams& params, const double* sineTable,
                         const double* windowTable, std::int64_t frame) noexcept {
  const std::size_t binCount = BinCount(params);
  const SubWindowOffsets offsets = ComputeSubWindowOffsets(params);
  const std::int64_t base = FrameAnchor(frame, params) + params.sampleOffset;
  for (std::size_t i = 0; i < binCount; ++i) {
    double* l = leftPairs.values + kPairValuesPerBin * i;
    // For mono a null pointer is handed on, and rightPairs is not touched.
    double* r = right != nullptr ? rightPairs.values + kPairValuesPerBin * i : nullptr;
    const BinWindows bin = ViewBin(left, right, frequencies[i], counts.counts[i], params);
    AnalyzeBinFrame(bin, offsets, base, l, r, params, sineTable, windowTable);
  }
  return 0;
}

int AnalyzeFrameByFrame(FramePath path, const void* pcm, std::uint16_t* spectrum,
                        PitchFrame* pitchFrames, const AnalysisParams& params,
                        double a4Frequency) noexcept {
  double sineTable[kSineTableSize];
  double windowTable[kWindowTableSize];
  BuildSineTable(sineTable);
  BuildWindowTable(windowTable);
  OctaveLevels levels{};
  if (LoadOctaveLevels(pcm, levels, params) != 0) return -1;
  const std::size_t binCount = BinCount(params);
  std::vector<double> left(binCount * kPairValuesPerBin);
  std::vector<double> right(binCount * kPairValuesPerBin);
  std::vector<std::int32_t> counts(binCount);
  std::vector<double> frequencies(binCount);
  BuildBinFrequencies(frequencies.data(), a4Frequency, params);
  // A negative count becomes an empty buffer; cast directly to size_t it would turn into a huge
  // size.
  std::vector<std::int32_t> semitones(
      static_cast<std::size_t>(params.semitoneCount > 0 ? params.semitoneCount : 0));
  ComputeWindowCounts(WindowCounts{counts.data()}, a4Frequency, params);
  const std::size_t frameValues = static_cast<std::size_t>(kPlaneCount) * binCount;
  for (std::int64_t k = 0; k < params.frameCount; ++k) {
    if (path == FramePath::kBothChannels) {
      AnalyzeFrameChannels(levels.left, params.channels == 2 ? &levels.right : nullptr,
                           PairBuffer{left.data()}, PairBuffer{right.data()},
                           WindowCounts{counts.data()}, frequencies.data(), params, sineTable,
                           windowTable, k);
    } else {
      AnalyzeChannelFrame(levels.left, PairBuffer{left.data()}, WindowCounts{counts.data()},
                          params, sineTable, windowTable, k, a4Frequency);
    }
    // For mono the right buffer keeps the zeros it was created with.
    if (path == FramePath::kStepByStep && params.channels == 2) {
      AnalyzeChannelFrame(levels.right, PairBuffer{right.data()}, WindowCounts{counts.data()},
                          params, sineTable, windowTable, k, a4Frequency);
    }
    std::uint16_t* frame = spectrum + frameValues * static_cast<std::size_t>(k);
    WriteSpectrumPlanes(frame, PairBuffer{left.data()}, PairBuffer{right.data()},
                        WindowCounts{counts.data()}, params);
    // Has to follow WriteSpectrumPlanes, since it is given the frame just written. pitchFrames is
    // indexed only here, so it may be null when ANA_PITCH is not set.
    if ((params.flags & ANA_PITCH) != 0) {
      TrackFramePitch(params, pitchFrames[k], frame, levels, sineTable, windowTable, k,
                      a4Frequency, semitones.data());
    }
  }
  FreeOctaveLevels(levels);
  return 0;
}

}  // namespace korimbal::analysis
