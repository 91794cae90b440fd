// The auxiliary pitch pass: per frame and selected plane, the pitch of the
// dominant harmonic series, refined to one cent, and the plane's signal
// extremes and harmonic level around the frame.
#pragma once

#include <cstdint>

#include "analysis/octave_levels.h"
#include "korimbal.h"

namespace korimbal::analysis {

// f(P) = a4Frequency * 2^((P - 6900)/1200) Hz for a pitch of P cents.
double CentsFrequency(std::int32_t cents, double a4Frequency) noexcept;

// Runs TrackPlanePitch for each plane that the flags select, in the order
// side, mid, left, right, mix, writing sub-record q of `pitch` from plane q of
// the frame (frame[q*N]) and its octave levels: side, mid, left and right
// levels for planes 1 to 4, mid levels for plane 0. With ANA_MID set the mix
// sub-record is a copy of the mid one. Mono input has only left levels, which
// then serve every plane. `semitoneWork` holds semitoneCount values of
// scratch. Does nothing unless ANA_PITCH is set and N > 0. Returns 0.
int TrackFramePitch(const AnalysisParams& params, PitchFrame& pitch, const std::uint16_t* frame,
                    const OctaveLevels& levels, const double* sineTable, const double* windowTable,
                    std::int64_t frameIndex, double a4Frequency,
                    std::int32_t* semitoneWork) noexcept;

// Fills one PlanePitch from a plane and its eight octave levels: the
// harmonic peak, its spectral and period refinement, the amplitude
// measurements and the harmonic level. Returns 0.
int TrackPlanePitch(const AnalysisParams& params, PlanePitch& result, const std::uint16_t* plane,
                    const LevelGroup& levels, const double* sineTable, const double* windowTable,
                    std::int64_t frame, double a4Frequency, std::int32_t* semitoneWork) noexcept;

// The semitone index (0 to S - 1) of the best harmonic series in the centre
// bins (stride B) of a plane, and in `code` whether its fundamental (1),
// octave (2) or double octave (4) is the strongest. Semitones below 1 % of
// the largest count 0; a plane with no positive score gives 0 and code 1.
// `work` holds S values of scratch.
std::int32_t FindHarmonicPeak(std::int32_t binStride, const std::uint16_t* plane,
                              std::int32_t semitoneCount, std::int32_t& code,
                              std::int32_t* work) noexcept;

// The pitch near P whose correlator power at the frame is largest, searched
// in steps of 25, 5 and 1 cents on the level that f(P) selects.
std::int32_t RefinePitchSpectral(const AnalysisParams& params, const LevelGroup& levels,
                                 const double* sineTable, const double* windowTable,
                                 std::int32_t pitch, std::int64_t frame,
                                 double a4Frequency) noexcept;

// The pitch from P - 5 to P + 5 cents whose lag of five periods makes the
// full-rate stretch before the frame anchor most like itself.
std::int32_t RefinePitchPeriod(const AnalysisParams& params, const LevelGroup& levels,
                               std::int32_t pitch, std::int64_t frame, double a4Frequency) noexcept;

// Extremes of the full-rate samples over the frame's hop stretch, and the
// peak-to-peak value over it or, where a hop is shorter than two periods of
// P, over two periods. A stretch that starts before sample 0 moves right
// and keeps its length; it is cut at the end of the level. Returns 0.
int MeasureAmplitude(const AnalysisParams& params, std::int32_t pitch, const LevelGroup& levels,
                     std::int64_t frame, std::int32_t& minSample, std::int32_t& maxSample,
                     std::int32_t& peakToPeak, double a4Frequency) noexcept;

// Twice the summed correlator magnitudes of harmonics 1 to 8 of P on the
// level that f(P) selects, truncated and limited to 65535.
std::int32_t MeasureHarmonicLevel(const AnalysisParams& params, std::int32_t pitch,
                                  const LevelGroup& levels, const double* sineTable,
                                  const double* windowTable, std::int64_t frame,
                                  double a4Frequency) noexcept;

}  // namespace korimbal::analysis
