/*
 * Checks the sine and window tables against landmarks, closed formulas and symmetry. Each test
 * builds its own table in a vector of the declared size, so the tests share no state. Values that
 * follow from symmetry are compared exactly, while values computed from a formula get a tolerance
 * of 1e-13.
 */
#include "analysis/analysis_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace korimbal::analysis {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Agreement to 13 significant digits, relative to the table's scale of 1.
void ExpectAgreesTo13Digits(double actual, double expected, std::size_t k) {
  EXPECT_NEAR(actual, expected, 1e-13) << "entry " << k;
}

TEST(SineTable, HoldsSineLandmarksExactly) {
  // The 99.0 fill makes an unwritten entry fail, above all where 0.0 is expected.
  std::vector<double> table(kSineTableSize, 99.0);
  ASSERT_EQ(BuildSineTable(table.data()), 0);
  EXPECT_EQ(table[0], 0.0);
  EXPECT_EQ(table[256], 1.0);
  EXPECT_EQ(table[512], 0.0);
  EXPECT_EQ(table[768], -1.0);
  EXPECT_EQ(table[1024], 0.0);
}

TEST(SineTable, EqualsTheFormulaAndReadsCosinesAQuarterLater) {
  std::vector<double> table(kSineTableSize);
  BuildSineTable(table.data());
  for (std::size_t k = 0; k < kSineTableSize; ++k) {
    ExpectAgreesTo13Digits(table[k], std::sin(kTwoPi * static_cast<double>(k) / 1024.0), k);
  }
  // The table runs at least a quarter cycle past 1024, so p + 256 needs no wrap: p = 1023 reads
  // entry 1279.
  for (std::size_t p = 0; p < 1024; ++p) {
    ExpectAgreesTo13Digits(table[p + 256], std::cos(kTwoPi * static_cast<double>(p) / 1024.0), p);
  }
}

TEST(SineTable, IsBuiltBySymmetryFromTheQuarterCycle) {
  std::vector<double> table(kSineTableSize);
  BuildSineTable(table.data());
  for (std::size_t k = 1; k < 256; ++k) {
    EXPECT_EQ(table[512 - k], table[k]) << k;
    EXPECT_EQ(table[512 + k], -table[k]) << k;
    EXPECT_EQ(table[1024 + k], table[k]) << k;
  }
}

TEST(WindowTable, HasTwinPeaksAndASingleMinimum) {
  std::vector<double> table(kWindowTableSize, 99.0);
  ASSERT_EQ(BuildWindowTable(table.data()), 0);
  // Entry 511 is the formula's peak, where the cosine is -1. Entry 513 mirrors it, leaving a
  // slight dip at 512.
  EXPECT_DOUBLE_EQ(table[511], 1.0 / 0.54);
  EXPECT_EQ(table[511], table[513]);
  EXPECT_EQ(table[512], table[510]);
  EXPECT_EQ(table[1023], table[1]);
  ExpectAgreesTo13Digits(table[0], (0.54 - 0.46 * std::cos(kTwoPi / 1024.0)) / 0.54, 0);
  for (std::size_t k = 1; k < kWindowTableSize; ++k) EXPECT_GT(table[k], table[0]) << k;
}

TEST(WindowTable, EqualsTheShiftedHammingFormulaAndItsMirror) {
  std::vector<double> table(kWindowTableSize);
  BuildWindowTable(table.data());
  const auto formula = [](std::size_t k) {
    return (0.54 - 0.46 * std::cos(kTwoPi * static_cast<double>(k + 1) / 1024.0)) / 0.54;
  };
  for (std::size_t k = 0; k <= 512; ++k) ExpectAgreesTo13Digits(table[k], formula(k), k);
  for (std::size_t k = 513; k < 1024; ++k) EXPECT_EQ(table[k], table[1024 - k]) << k;
}

// The mirror repeats near-peak entries in place of two near the minimum, adding about 3.4 to the
// sum: 3.4 / 1024 puts the mean near 1.0033.
TEST(WindowTable, MeanIsSlightlyAboveOne) {
  std::vector<double> table(kWindowTableSize);
  BuildWindowTable(table.data());
  double sum = 0.0;
  for (double w : table) sum += w;
  const double mean = sum / 1024.0;
  EXPECT_GT(mean, 1.0);
  EXPECT_LT(mean, 1.005);
}

}  // namespace
}  // namespace korimbal::analysis
