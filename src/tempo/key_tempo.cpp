#include "tempo/key_tempo.h"

#include <cmath>
#include <numbers>

#include "core/saturate.h"

namespace korimbal::tempo {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr std::int32_t kLowestTempo = 60;
constexpr std::int32_t kTempoLimit = 240;  // first tempo past the curve

}  // namespace

std::int32_t MeasKeyTime(const std::int32_t* pressTimes, std::int32_t pressCount,
                         std::int32_t beatsPerBar, double tempo) noexcept {
  // Each of these would divide by zero (or by a negative bar).
  if (pressCount < 1 || beatsPerBar < 1 || !(tempo > 0.0)) return 0;
  const double P = 60000.0 / tempo;
  // Press i marks beat i: each press implies its first beat at time_i - i * P.
  double sum = 0.0;
  for (std::int32_t i = 0; i < pressCount; ++i) {
    sum += static_cast<double>(pressTimes[i]) - i * P;
  }
  const double m = sum / pressCount;
  const double L = P * beatsPerBar;
  // q truncated in double: exact, and defined however large m / L is.
  const double q = std::trunc(m / L);
  return core::SaturateFromDouble<std::int32_t>(m - q * L);
}

std::int32_t MeasKeyTempo(double* keyCurve, const double* audioCurve,
                          const std::int32_t* pressTimes, std::int32_t pressCount,
                          std::int32_t beatsPerBar, KeyTempoResult* result) noexcept {
  result->tempo = 120;
  result->barOffsetMs = 0;
  result->keyTempo = 120;
  if (pressCount < 2) return 1;
  // The span of the presses can exceed 32 bits.
  const std::int64_t d = (static_cast<std::int64_t>(pressTimes[pressCount - 1]) - pressTimes[0]) /
                         (pressCount - 1);
  if (d <= 0) return 1;
  const std::int64_t B = (60000 + d / 2) / d;  // whole bpm nearest to 60000 / d
  std::int64_t span = B / 8;
  std::int64_t lo = B - span / 2;
  if (lo < kLowestTempo) lo = kLowestTempo;
  if (lo + span >= kTempoLimit) span = kTempoLimit - lo;
  if (span < 0) return 1;

  for (std::int32_t k = 0; k < kKeyCurveCount; ++k) keyCurve[k] = 0.0;
  for (std::int64_t j = lo; j < lo + span; ++j) {
    const double P = 60000.0 / static_cast<double>(j);
    double C = 0.0;
    double S = 0.0;
    for (std::int32_t i = 0; i < pressCount; ++i) {
      const double angle = kTwoPi * pressTimes[i] / P;
      C += std::cos(angle);
      S += std::sin(angle);
    }
    keyCurve[j - kLowestTempo] = C * C + S * S;
  }
  double largest = 0.0;
  for (std::int32_t k = 0; k < kKeyCurveCount; ++k) {
    if (keyCurve[k] > largest) largest = keyCurve[k];
  }
  const double divisor = largest == 0.0 ? 1.0 : largest;
  for (std::int32_t k = 0; k < kKeyCurveCount; ++k) keyCurve[k] /= divisor;

  double combinedBest = 0.0;
  double keyBest = 0.0;
  for (std::int32_t k = 0; k < kKeyCurveCount; ++k) {
    const double v = 2.0 * keyCurve[k] + audioCurve[k];
    if (v > combinedBest) {
      combinedBest = v;
      result->tempo = kLowestTempo + k;
    }
    if (keyCurve[k] > keyBest) {
      keyBest = keyCurve[k];
      result->keyTempo = kLowestTempo + k;
    }
  }
  result->barOffsetMs = MeasKeyTime(pressTimes, pressCount, beatsPerBar, result->tempo);
  return 0;
}

}  // namespace korimbal::tempo
