// Tempo and bar offset from the times of key presses that the user taps in
// time with the music.
#pragma once

#include <cstdint>

#include "korimbal.h"

namespace korimbal::tempo {

inline constexpr std::int32_t kKeyCurveCount = KORIMBAL_TEMPO_CURVE_SIZE;  // 60 .. 239 bpm

// The mean beat offset of the presses reduced modulo one bar of beatsPerBar
// beats at tempo (bpm), in ms. Returns 0 when pressCount or beatsPerBar is
// below 1 or tempo is not positive.
std::int32_t MeasKeyTime(const std::int32_t* pressTimes, std::int32_t pressCount,
                         std::int32_t beatsPerBar, double tempo) noexcept;

// Key tempo curve, its combination with the audio tempo curve and the bar
// offset. Returns 0 when measured, 1 when the presses allow no measurement.
std::int32_t MeasKeyTempo(double* keyCurve, const double* audioCurve,
                          const std::int32_t* pressTimes, std::int32_t pressCount,
                          std::int32_t beatsPerBar, KeyTempoResult* result) noexcept;

}  // namespace korimbal::tempo
