/*
 * Checks that narrowing conversions stop at the limits of the target type instead of wrapping,
 * first from integers, then from doubles, where fractions and NaN matter too.
 */
#include "core/saturate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace korimbal::core {
namespace {

TEST(SaturateCast, LimitsWiderIntegersToTheTargetRange) {
  EXPECT_EQ(SaturateCast<std::uint16_t>(std::int64_t{70000}), 65535);
  EXPECT_EQ(SaturateCast<std::uint16_t>(std::int64_t{-1}), 0);
  EXPECT_EQ(SaturateCast<std::uint16_t>(std::int32_t{65535}), 65535);
  EXPECT_EQ(SaturateCast<std::int16_t>(std::int32_t{40000}), 32767);
  EXPECT_EQ(SaturateCast<std::int16_t>(std::int32_t{-40000}), -32768);
  EXPECT_EQ(SaturateCast<std::int16_t>(std::int32_t{-1234}), -1234);
  // The value is 2147483648, one above the int32 maximum; taken over bit for bit it would turn
  // negative.
  EXPECT_EQ(SaturateCast<std::int32_t>(std::uint32_t{0x80000000u}), 2147483647);
  EXPECT_EQ(SaturateCast<std::int32_t>(std::int64_t{-5000000000}), -2147483647 - 1);
}

TEST(SaturateFromDouble, TruncatesTowardZeroInsideTheRange) {
  EXPECT_EQ(SaturateFromDouble<std::int32_t>(2.9), 2);
  EXPECT_EQ(SaturateFromDouble<std::int32_t>(-2.9), -2);
  // Above the int16 maximum as a double, yet in range once truncated; 32768.0 in the next test is
  // the first value that has to be limited.
  EXPECT_EQ(SaturateFromDouble<std::int16_t>(32767.99), 32767);
  EXPECT_EQ(SaturateFromDouble<std::uint16_t>(65535.5), 65535);
}

TEST(SaturateFromDouble, LimitsOutOfRangeValuesAndMapsNanToZero) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(SaturateFromDouble<std::int16_t>(32768.0), 32767);
  EXPECT_EQ(SaturateFromDouble<std::int16_t>(-1e300), -32768);
  EXPECT_EQ(SaturateFromDouble<std::int32_t>(2147483648.0), 2147483647);
  EXPECT_EQ(SaturateFromDouble<std::int32_t>(-inf), -2147483647 - 1);
  EXPECT_EQ(SaturateFromDouble<std::uint16_t>(-0.5), 0);
  // NaN compares false with every limit, so range checks alone do not settle its result.
  EXPECT_EQ(SaturateFromDouble<std::int32_t>(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(SaturateFromDouble<std::int64_t>(1e30), std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace korimbal::core
