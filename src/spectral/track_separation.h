// Per-track harmonic weights from one note-grid step, and their use as a
// spectral mask.
#pragma once

#include <cstdint>

namespace korimbal::spectral {

inline constexpr std::int32_t kTrackCount = 16;
inline constexpr std::int32_t kGridPitches = 128;
// Harmonics beyond this one get no weight.
inline constexpr double kHighestHarmonic = 32.0;

// Fundamental of MIDI pitch p in Hz, 440 Hz at pitch 69.
double PitchFrequency(std::int32_t pitch) noexcept;

// Weight of a bin at r fundamentals from 0 Hz, for a fundamental of f0 Hz:
// 1 near a harmonic, a linear slope, then 0.
double HarmonicBandWeight(double r, double f0) noexcept;

// Weights (16 rows of n/2 + 1 doubles) and coverage (n/2 + 1 doubles) of
// step `step` of a note grid. Returns 0; -1 with nothing written when n <= 0
// or step < 0.
int SetSsWeight(const std::uint16_t* grid, double* weights, double* coverage, std::int32_t step,
                std::int32_t sampleRate, std::int32_t n) noexcept;

// Multiplies `rows` rows of n/2 + 1 doubles by weight row `track`. Returns
// 0; -1 with nothing changed when track is outside 0 ... 15.
int SpcFilter(double* spectrum, const double* weights, std::int32_t n, std::int32_t rows,
              std::int32_t track) noexcept;

}  // namespace korimbal::spectral
