// Chord template scores against a pitch-class profile, with a bonus for
// templates that stay within the current major key.
#pragma once

#include <cstdint>

#include "korimbal.h"

namespace korimbal::spectrum {

// The diatonic bonus: the profile's largest entry (at least 0) times
// diatonicBonusPercent / 100, truncated toward zero, in 64 bits.
std::int64_t DiatonicBonus(const std::int32_t* profile, std::int32_t diatonicBonusPercent) noexcept;

// True when the template has no positive weight at the five pitch classes
// outside the major scale on keyTonic (0..11).
bool StaysInKey(const double* templateRow, std::int32_t keyTonic) noexcept;

// Writes scores[0..count-1], one per template row of twelve weights.
// Returns 0.
int ChordScores(const ChordParams& params, const std::int32_t* profile, const double* templates,
                std::int32_t* scores, std::int32_t count) noexcept;

}  // namespace korimbal::spectrum
