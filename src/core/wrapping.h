// Counters that wrap around like 32-bit registers. The addition is done in
// unsigned arithmetic, where the wrap is defined, never as a signed overflow.
#pragma once

#include <cstdint>

namespace korimbal::core {

// value + 1; the largest int32 is followed by the smallest.
constexpr std::int32_t WrappingIncrement(std::int32_t value) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + 1u);
}

}  // namespace korimbal::core
