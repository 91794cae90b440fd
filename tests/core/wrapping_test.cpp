/*
 * Checks an increment that steps by one over the whole int32 range and wraps at its top.
 */
#include "core/wrapping.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace korimbal::core {
namespace {

TEST(WrappingIncrement, CountsUpAndWrapsAtTheEndOfTheInt32Range) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(WrappingIncrement(0), 1);
  EXPECT_EQ(WrappingIncrement(-1), 0);
  EXPECT_EQ(WrappingIncrement(kMax - 1), kMax);
  // A plain signed increment would be undefined behaviour here; the result must be -2147483648.
  EXPECT_EQ(WrappingIncrement(kMax), kMin);
  EXPECT_EQ(WrappingIncrement(kMin), kMin + 1);
}

}  // namespace
}  // namespace korimbal::core
