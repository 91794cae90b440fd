/*
 * Checks a complex FFT that works in place on separate real and imaginary arrays: its scaling, its
 * sign, its precision and the sizes it takes. Direction 1 runs forward and divides by n, while -1
 * runs the inverse and leaves the sum unscaled. ComplexFFT takes either a size and direction or a
 * table that MakeTwiddleTable built for both beforehand, and one test runs the two on copies of
 * the same noise.
 */
#include "spectral/complex_fft.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace korimbal::spectral {
namespace {

TEST(ComplexFFT, ForwardDividesByNAndInverseDoesNot) {
  std::vector<double> re = {1, 0, 0, 0};
  std::vector<double> im = {0, 0, 0, 0};
  ASSERT_EQ(ComplexFFT(re.data(), im.data(), 4, 1), 0);
  for (int k = 0; k < 4; ++k) {
    EXPECT_DOUBLE_EQ(re[k], 0.25) << k;
    EXPECT_NEAR(im[k], 0.0, 1e-17) << k;
  }
  re = {1, 0, 0, 0};
  im = {0, 0, 0, 0};
  ASSERT_EQ(ComplexFFT(re.data(), im.data(), 4, -1), 0);
  for (int k = 0; k < 4; ++k) {
    EXPECT_DOUBLE_EQ(re[k], 1.0) << k;
    EXPECT_NEAR(im[k], 0.0, 1e-16) << k;
  }
}

TEST(ComplexFFT, ForwardBinOneOfAQuarterTurnSequenceIsOne) {
  // x_n = i^n = e^(2 pi i n / 4) is the pure tone of bin 1.
  std::vector<double> re = {1, 0, -1, 0};
  // The forward kernel e^(-2 pi i n k / 4) cancels this tone's turning at k = 1, so four ones add
  // up and divide to 1. The opposite sign would put the peak at bin 3.
  std::vector<double> im = {0, 1, 0, -1};
  ComplexFFT(re.data(), im.data(), 4, 1);
  const double expectedRe[] = {0, 1, 0, 0};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(re[k], expectedRe[k], 1e-16) << k;
    EXPECT_NEAR(im[k], 0.0, 1e-16) << k;
  }
}

// The table-driven transform must give exactly what the transform that
// evaluates every twiddle gives: same values, same bits.
TEST(ComplexFFT, TableTransformMatchesDirectTwiddlesBitForBit) {
  std::uint32_t noise = 12345;
  auto next = [&noise] {
    noise = noise * 1664525u + 1013904223u;
    return static_cast<double>(static_cast<std::int32_t>(noise)) / 65536.0;
  };
  for (std::int32_t n = 2; n <= 16384; n *= 2) {
    for (std::int32_t direction : {1, -1}) {
      std::vector<double> re(static_cast<std::size_t>(n));
      std::vector<double> im(re.size());
      for (std::size_t i = 0; i < re.size(); ++i) re[i] = next(), im[i] = next();
      std::vector<double> tableRe = re;
      std::vector<double> tableIm = im;
      ComplexFFT(re.data(), im.data(), n, direction);
      const TwiddleTable table = MakeTwiddleTable(n, direction);
      ASSERT_TRUE(table.ok());
      ComplexFFT(tableRe.data(), tableIm.data(), table);
      std::size_t mismatches = 0;
      for (std::size_t i = 0; i < re.size(); ++i) {
        // Comparing bit patterns also tells 0.0 from -0.0, which == would treat as equal.
        if (std::bit_cast<std::uint64_t>(re[i]) != std::bit_cast<std::uint64_t>(tableRe[i]) ||
            std::bit_cast<std::uint64_t>(im[i]) != std::bit_cast<std::uint64_t>(tableIm[i])) {
          ++mismatches;
        }
      }
      EXPECT_EQ(mismatches, 0u) << "n " << n << " direction " << direction;
    }
  }
}

TEST(IsTransformSize, AcceptsPowersOfTwoFromTwo) {
  for (std::int32_t n : {2, 4, 1024, 1 << 30}) EXPECT_TRUE(IsTransformSize(n)) << n;
  // INT32_MIN has a single bit set, so a bare one-bit test would accept it; the sign has to be
  // checked too.
  for (std::int32_t n : {-2, 0, 1, 3, 6, 1000, INT32_MIN}) EXPECT_FALSE(IsTransformSize(n)) << n;
}

}  // namespace
}  // namespace korimbal::spectral
