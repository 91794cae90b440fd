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

}  // namespace korimbal::analysis
