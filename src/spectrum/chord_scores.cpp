#include "spectrum/chord_scores.h"

#include <algorithm>
#include <cstddef>

#include "core/saturate.h"

namespace korimbal::spectrum {
namespace {

// Steps above the tonic of the pitch classes outside the major scale.
constexpr std::int64_t kOutsideMajorScale[] = {1, 3, 6, 8, 10};

}  // namespace

std::int64_t DiatonicBonus(const std::int32_t* profile,
                           std::int32_t diatonicBonusPercent) noexcept {
  std::int64_t largest = 0;
  for (int j = 0; j < 12; ++j) largest = std::max<std::int64_t>(largest, profile[j]);
  return largest * diatonicBonusPercent / 100;
}

bool StaysInKey(const double* templateRow, std::int32_t keyTonic) noexcept {
  for (const std::int64_t step : kOutsideMajorScale) {
    if (!(templateRow[(std::int64_t{keyTonic} + step) % 12] <= 0.0)) return false;
  }
  return true;
}

int ChordScores(const ChordParams& params, const std::int32_t* profile, const double* templates,
                std::int32_t* scores, std::int32_t count) noexcept {
  const std::int64_t bonus = DiatonicBonus(profile, params.diatonicBonusPercent);
  for (std::int64_t t = 0; t < count; ++t) {
    const double* row = templates + 12 * t;
    std::int64_t score = StaysInKey(row, params.keyTonic) ? bonus : 0;
    // Each product is truncated on its own; the sum is kept in 64 bits and
    // saturated into the score.
    for (int j = 0; j < 12; ++j) {
      score += core::SaturateFromDouble<std::int32_t>(static_cast<double>(profile[j]) * row[j]);
    }
    scores[t] = core::SaturateCast<std::int32_t>(score);
  }
  return 0;
}

}  // namespace korimbal::spectrum
