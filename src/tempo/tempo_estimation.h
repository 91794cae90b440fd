// Tempo, beat phase and first downbeat of an onset curve, by Fourier sums at
// the beat frequency and twice the beat frequency of candidate tempos.
#pragma once

#include <cstdint>

#include "korimbal.h"

namespace korimbal::tempo {

inline constexpr std::int32_t kTableSize = 4096;
inline constexpr std::int32_t kFullScanCount = KORIMBAL_TEMPO_CURVE_SIZE;  // 60 .. 239 bpm
inline constexpr std::int32_t kFineScanCount = KORIMBAL_FINE_TEMPO_CURVE_SIZE;  // hint -0.50 .. +0.50 bpm

// sine[k] = sin(2*pi*k/4096), cosine[k] likewise, with 2*pi written as
// 6.28318530717958; kTableSize entries each.
void BuildTables(double* sine, double* cosine) noexcept;

// The two table indices of a running phase phi >= 0 (finite): the
// double-rate index trunc(phi) mod 4096 and the beat index
// (trunc(phi) div 2) mod 4096. Exact for every finite phi, however large.
struct TableIndex {
  std::uint32_t doubleRate;
  std::uint32_t beat;
};
TableIndex PhaseIndex(double phi) noexcept;

// Fourier sums of the onset samples at one candidate tempo.
struct FourierSums {
  double beatSin, beatCos, doubleSin, doubleCos;
};
FourierSums ScanTempo(const std::int32_t* onset, std::int32_t sampleCount,
                      std::int32_t samplesPerSecond, double tempo, const double* sine,
                      const double* cosine) noexcept;

// The grid offset off0 in seconds for a beat phase in -pi .. pi.
double BeatGridOffset(double phase, double bestTempo, std::int32_t samplesPerSecond) noexcept;

// Group g (0..3) of the four-beat bar whose samples are loudest on average,
// with beats on the grid off0 + k * period. Group sums are 64-bit, the
// levels their truncating quotients.
std::int32_t DownbeatGroup(const std::int32_t* onset, std::int32_t sampleCount,
                           std::int32_t samplesPerSecond, double off0, double period) noexcept;

// The full export. Returns 0, or -1 (nothing written) when samplesPerSecond
// is below 1, tempoHint is negative or the tables cannot be had.
std::int32_t dfttempo_awd(double* tempoCurve, const std::int32_t* onset,
                          std::int32_t sampleCount, std::int32_t samplesPerSecond,
                          std::int32_t tempoHint, double* bestTempo,
                          std::int32_t* firstDownbeatMs) noexcept;

}  // namespace korimbal::tempo
