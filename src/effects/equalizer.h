// Ten-band parametric equalizer: peaking sections in direct form I, with a
// history per band and channel that carries a stream from block to block.
#pragma once

#include <cstdint>

#include "korimbal.h"

namespace korimbal::effects {

constexpr int kEqBandCount = 10;

// History slots of one channel within EqBand::history.
constexpr int kPreviousInput = 0;   // x[n-1]
constexpr int kInputBefore = 1;     // x[n-2]
constexpr int kPreviousOutput = 3;  // y[n-1]
constexpr int kOutputBefore = 4;    // y[n-2]

// Builds the ten bands from the settings and clears every history. Returns 0.
int SetEqPrm(const EqSettings* settings, EqBand* bands) noexcept;

// Runs the block through the enabled bands in place, then applies gain.
// Returns 0, or -1 for channels outside 1..2 or bits below 8 (nothing
// written).
int Equalize(EqBand* bands, void* samples, double* scratch, std::int32_t length, std::int32_t bits,
             std::int32_t channels, double gain) noexcept;

}  // namespace korimbal::effects
