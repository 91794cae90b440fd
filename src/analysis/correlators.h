// Single-frequency correlators: the cosine and sine sums of a window of level
// samples against the analysed frequency, read through fixed-point phase and
// window accumulators from the sine and window tables.
#pragma once

#include <cstdint>

namespace korimbal::analysis {

// trunc(f * 2^26 / r + 0.5) formed in 64 bits and reduced modulo 2^32: the
// per-sample step of a phase accumulator that counts 2^26 per cycle.
std::uint32_t PhaseIncrement(double frequency, double rate) noexcept;

// Trapezoid window of trunc(23.76*r/f + 0.5) samples centred on sample
// `centre` of the n samples x, with linear ramps of a quarter of its length.
// A window starting before sample 0 moves right and keeps its length; one
// reaching past the end is cut, and its ramps follow the cut length. C and S
// are scaled by (pi/2)/(0.75*d), so a steady sine of amplitude A at f gives
// C^2 + S^2 of about (pi*A/4)^2. A window without samples gives C = S = 0.
// Returns 0.
int CorrelateTrapezoid(const std::int32_t* x, std::int32_t n, std::int64_t centre, double& C,
                       double& S, double rate, double frequency, const double* sineTable) noexcept;

// Hamming-shaped window of trunc(30*r/f + 0.5) samples read from the window
// table, placed and cut like the trapezoid; C and S are scaled by (pi/2)/c.
// A window without samples gives C = S = 0. Returns 0.
int CorrelateHamming(const std::int32_t* x, std::int32_t n, std::int64_t centre,
                     const double* windowTable, double& C, double& S, double rate, double frequency,
                     const double* sineTable) noexcept;

// The correlator that windowShape selects: 1 Hamming, any other value the
// trapezoid.
int Correlate(std::int32_t windowShape, const std::int32_t* x, std::int32_t n, std::int64_t centre,
              double& C, double& S, double rate, double frequency, const double* sineTable,
              const double* windowTable) noexcept;

// Correlate on two channels of equal length at once (the left and right
// levels of a stereo bin): C[0], S[0] from `left`, C[1], S[1] from `right`,
// each bit for bit what Correlate gives for that channel alone. The two
// channels share the window's place, weights and phase, and their sums run
// side by side, so one pass costs less than two.
int CorrelatePair(std::int32_t windowShape, const std::int32_t* left, const std::int32_t* right,
                  std::int32_t n, std::int64_t centre, double C[2], double S[2], double rate,
                  double frequency, const double* sineTable, const double* windowTable) noexcept;

// A full-length window as the lane kernels read it (lane_kernels.h): the
// samples [flatBegin, flatEnd) unweighted, the sums times scale.
struct WindowPlan {
  std::int64_t length = 0;
  std::int64_t flatBegin = 0;
  std::int64_t flatEnd = 0;
  double scale = 0.0;
};

// The length of the window that windowShape selects at this rate and
// frequency before any cut: trunc(30*r/f + 0.5) for Hamming, trunc(23.76*r/f
// + 0.5) for the trapezoid.
std::int64_t WindowLength(std::int32_t windowShape, double rate, double frequency) noexcept;

// The uncut window of `length` (at least 1) samples: fills weights with
// weight, cosine and sine per sample, the very values the scalar loops of
// Correlate form (the trapezoid's ramps by the same running sums), and
// returns the rest of the plan.
WindowPlan PlanWindow(std::int32_t windowShape, std::int64_t length, double rate, double frequency,
                      const double* sineTable, const double* windowTable,
                      double* weights) noexcept;

}  // namespace korimbal::analysis
