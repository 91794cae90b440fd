// Saturating conversions: values are limited to the target's range, never
// wrapped, and no conversion is undefined behaviour.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace korimbal::core {

// An integer limited to [lo, hi].
template <std::integral T>
constexpr T Clamp(T value, T lo, T hi) noexcept {
  return value < lo ? lo : (value > hi ? hi : value);
}

// An integer of any width limited to the range of To.
template <std::integral To, std::integral From>
constexpr To SaturateCast(From value) noexcept {
  using Lim = std::numeric_limits<To>;
  if constexpr (std::is_signed_v<From> == std::is_signed_v<To>) {
    if constexpr (sizeof(From) <= sizeof(To)) {
      return static_cast<To>(value);
    } else {
      if (value < static_cast<From>(Lim::min())) return Lim::min();
      if (value > static_cast<From>(Lim::max())) return Lim::max();
      return static_cast<To>(value);
    }
  } else if constexpr (std::is_signed_v<From>) {  // signed to unsigned
    if (value < 0) return 0;
    if (static_cast<std::make_unsigned_t<From>>(value) > Lim::max()) return Lim::max();
    return static_cast<To>(value);
  } else {  // unsigned to signed
    if (value > static_cast<std::make_unsigned_t<To>>(Lim::max())) return Lim::max();
    return static_cast<To>(value);
  }
}

// A double truncated toward zero and limited to the range of To; NaN gives 0.
// Inside the range this equals the plain conversion bit for bit.
template <std::integral To>
To SaturateFromDouble(double value) noexcept {
  using Lim = std::numeric_limits<To>;
  if (std::isnan(value)) return 0;
  // The bounds are exact doubles for every integer type up to 32 bits; for
  // 64-bit types max()+1 is the exact power of two above the range.
  constexpr double lo = static_cast<double>(Lim::min());
  constexpr double hiExclusive = static_cast<double>(Lim::max() / 2 + 1) * 2.0;
  if (value <= lo) return Lim::min();
  if (value >= hiExclusive) return Lim::max();
  return static_cast<To>(value);
}

}  // namespace korimbal::core
