// FFTWave and InvFFTWave through the exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "failing_allocator.h"
#include "korimbal.h"

namespace {

// The double nearest pi: its cosine is exactly -1 in double, so a phase of kPi negates a magnitude
// without a rounding error in the real part.
constexpr double kPi = std::numbers::pi;
// No magnitude is negative and no phase lies outside -pi to pi, so this value cannot be mistaken
// for a computed result.
constexpr double kSentinel = -777.0;
// Every 16-bit pattern is a valid sample, so this marks an untouched one only where the expected
// samples differ from 23130.
constexpr std::int16_t kSampleSentinel = 0x5A5A;

// A real frame of n samples has n / 2 + 1 distinct bins, and the channels follow one another
// whole: bin k of channel c is at c * (n / 2 + 1) + k. Rows(16, 2) holds 18 values, channel 1
// starting at index 9.
std::vector<double> Rows(std::int32_t n, std::int32_t channels) {
  return std::vector<double>(static_cast<std::size_t>(channels * (n / 2 + 1)), kSentinel);
}

// A NaN in the values makes this false, -0.0 matches 0.0, and an empty vector gives true.
bool AllEqual(const std::vector<double>& values, double expected) {
  for (double v : values) {
    if (!(v == expected)) return false;
  }
  return true;
}

TEST(FFTWave, AllZeroFrameGivesZeroMagnitudeAndPhaseInEveryBin) {
  const std::vector<std::int16_t> frame(2 * 16, 0);
  std::vector<double> magnitudes = Rows(16, 2);
  std::vector<double> phases = Rows(16, 2);
  ASSERT_EQ(FFTWave(frame.data(), magnitudes.data(), phases.data(), 16, 2), 0);
  EXPECT_TRUE(AllEqual(magnitudes, 0.0));
  // A zero bin has no direction, yet its phase must be 0: atan2 would give pi for a real part of
  // -0.0.
  EXPECT_TRUE(AllEqual(phases, 0.0));
}

TEST(FFTWave, ConstantFrameGivesItsValueAtBinZero) {
  const std::vector<std::int16_t> frame(32, 1234);
  std::vector<double> magnitudes = Rows(32, 1);
  std::vector<double> phases = Rows(32, 1);
  ASSERT_EQ(FFTWave(frame.data(), magnitudes.data(), phases.data(), 32, 1), 0);
  EXPECT_DOUBLE_EQ(magnitudes[0], 1234.0);
  EXPECT_EQ(phases[0], 0.0);
  // The phases of these bins go unchecked, since the angle of a rounding residue near zero is
  // arbitrary.
  for (std::size_t k = 1; k < magnitudes.size(); ++k) EXPECT_NEAR(magnitudes[k], 0.0, 1e-9) << k;
}

TEST(FFTWave, AlternatingFrameGivesItsAmplitudeAtTheTopBin) {
  std::vector<std::int16_t> frame(64);
  // The sequence (-1)^j is cos(pi j), the tone of bin n / 2 = 32. That bin is its own mirror
  // image, so it reads the full 3000, not half as for a tone on an inner bin.
  for (std::size_t j = 0; j < frame.size(); ++j) frame[j] = j % 2 == 0 ? 3000 : -3000;
  std::vector<double> magnitudes = Rows(64, 1);
  std::vector<double> phases = Rows(64, 1);
  ASSERT_EQ(FFTWave(frame.data(), magnitudes.data(), phases.data(), 64, 1), 0);
  EXPECT_NEAR(magnitudes[32], 3000.0, 1e-9);
  EXPECT_NEAR(phases[32], 0.0, 1e-12);
  for (std::size_t k = 0; k < 32; ++k) EXPECT_NEAR(magnitudes[k], 0.0, 1e-9) << k;
}

// A cosine of amplitude A on bin k reads A/2 there, with its phase; the
// rounding of the samples to integers moves each bin by at most 0.5.
TEST(FFTWave, ToneOnABinPeaksThereWithHalfItsAmplitudeAndItsPhase) {
  constexpr std::int32_t n = 1024;
  std::vector<std::int16_t> frame(2 * n);
  for (std::int32_t j = 0; j < n; ++j) {
    const double x = 2.0 * kPi * j / n;
    frame[2 * j] = static_cast<std::int16_t>(std::lround(10000.0 * std::cos(37.0 * x + 0.5)));
    // A sin(x) equals A cos(x - pi / 2), hence the expected phase of -pi / 2 and magnitude of 4000
    // at bin 100 of channel 1. Different bins in the two channels expose any mixing of the
    // interleaved samples.
    frame[2 * j + 1] = static_cast<std::int16_t>(std::lround(8000.0 * std::sin(100.0 * x)));
  }
  std::vector<double> magnitudes = Rows(n, 2);
  std::vector<double> phases = Rows(n, 2);
  ASSERT_EQ(FFTWave(frame.data(), magnitudes.data(), phases.data(), n, 2), 0);
  // Bins per channel, 513 here, and so the offset of channel 1 in both result arrays.
  constexpr std::size_t h = n / 2 + 1;
  EXPECT_NEAR(magnitudes[37], 5000.0, 0.5);
  // A bin error of 0.5 against a magnitude of 5000 turns the phase by about 0.5 / 5000 = 1e-4.
  EXPECT_NEAR(phases[37], 0.5, 1e-4);
  EXPECT_NEAR(magnitudes[h + 100], 4000.0, 0.5);
  EXPECT_NEAR(phases[h + 100], -kPi / 2, 1e-4);
  for (std::size_t k = 0; k < h; ++k) {
    if (k != 37) {
      EXPECT_LT(magnitudes[k], 0.5) << "channel 0 bin " << k;
    }
    if (k != 100) {
      EXPECT_LT(magnitudes[h + k], 0.5) << "channel 1 bin " << k;
    }
  }
}

TEST(FFTWave, TwoPointFrameYieldsTwoBinsPerChannel) {
  // Channel 0 holds 3, 1; channel 1 holds 1, 3.
  const std::vector<std::int16_t> frame = {3, 1, 1, 3};
  // Two channels of two bins fill four entries; the fifth catches a write past the end.
  std::vector<double> magnitudes(5, kSentinel);
  std::vector<double> phases(5, kSentinel);
  ASSERT_EQ(FFTWave(frame.data(), magnitudes.data(), phases.data(), 2, 2), 0);
  EXPECT_EQ(magnitudes[0], 2.0);
  EXPECT_EQ(magnitudes[1], 1.0);
  EXPECT_EQ(magnitudes[2], 2.0);
  EXPECT_EQ(magnitudes[3], 1.0);
  EXPECT_EQ(phases[0], 0.0);
  EXPECT_EQ(phases[1], 0.0);
  EXPECT_EQ(phases[2], 0.0);
  // Bin 1 of channel 1 is (1 - 3) / 2 = -1, which is magnitude 1 at angle pi. Channel 0 has (3 -
  // 1) / 2 = 1 and phase 0. These small halves are exact in double, so no tolerance is needed.
  EXPECT_EQ(phases[3], kPi);
  EXPECT_EQ(magnitudes[4], kSentinel);
  EXPECT_EQ(phases[4], kSentinel);
}

// x_j = (7919 j mod 2001) - 1000, n = 32: the magnitudes and phases that the
// documented steps give in IEEE double arithmetic (running-sum twiddle
// angles, the butterflies in their order, division by n), evaluated
// independently. Two magnitudes and one phase differ when the angles are
// formed as k times the step instead.
TEST(FFTWave, MatchesTheDocumentedTransformToTheLastBit) {
  constexpr std::int32_t n = 32;
  std::vector<std::int16_t> frame(n);
  // The product peaks at 31 * 7919 = 245489, well inside int, and the result stays within -1000 to
  // 1000. For j = 1, 7919 mod 2001 is 1916, giving the sample 916.
  for (std::int32_t j = 0; j < n; ++j) frame[j] = static_cast<std::int16_t>(j * 7919 % 2001 - 1000);
  // Hexadecimal literals state each double exactly, as the comparison without tolerance requires.
  // The first is 121.21875, or 3879 / 32: the mean of the frame.
  const double expectedMagnitudes[] = {
      0x1.e4e0000000000p+6, 0x1.16baf70b6b261p+8, 0x1.0471cdee90cf5p+7, 0x1.519a1313dc582p+7,
      0x1.a22a1d7e106f8p+6, 0x1.90b744dd9a85bp+3, 0x1.5f58dcd47afacp+6, 0x1.903eaaec4f01ep+6,
      0x1.77df55bae3e7ep+5, 0x1.0e80f411544d0p+5, 0x1.4e8fbacefacecp+6, 0x1.3635000ad0c03p+6,
      0x1.aaadff5ea25f6p+4, 0x1.91f14f882b741p+5, 0x1.4aa2652f5c8ddp+6, 0x1.fa437e97a5e51p+5,
      0x1.4080000000000p+4,
  };
  // Bins 0 and 16 of a real frame are real, so their phases can only be 0 or pi; the last entry is
  // pi, a negative top bin.
  const double expectedPhases[] = {
      0x0.0p+0,
      -0x1.34d919fac0f84p-2,
      0x1.20f6a2c3844abp+1,
      -0x1.5ccdba6a4df7ap+1,
      -0x1.c37b47197e23ap+0,
      0x1.eac341726a6e6p-1,
      0x1.658a8d0e8ea2dp+1,
      -0x1.567b6d9c9b8f4p+1,
      -0x1.01705602ce689p+1,
      0x1.37378dcb51009p+1,
      0x1.7d8d679d232a8p+1,
      -0x1.51f43fc324885p+1,
      -0x1.35d62105629bfp+1,
      0x1.46e56ff808cf9p+1,
      0x1.8bf38d306d71ap+1,
      -0x1.4d63dd518af24p+1,
      0x1.921fb54442d18p+1,
  };
  std::vector<double> magnitudes = Rows(n, 1);
  std::vector<double> phases = Rows(n, 1);
  ASSERT_EQ(FFTWave(frame.data(), magnitudes.data(), phases.data(), n, 1), 0);
  for (std::size_t k = 0; k < magnitudes.size(); ++k) {
    EXPECT_EQ(magnitudes[k], expectedMagnitudes[k]) << k;
    EXPECT_EQ(phases[k], expectedPhases[k]) << k;
  }

  // Back again: half the samples come back a hair below their value and
  // are truncated to the integer next toward zero.
  const std::vector<std::int16_t> expectedSamples = {
      -1000, 915,  830,  745,  661,  575,  491,  405,  321, 235, 151, 65,  -18, -104, -189, -274,
      -358,  -443, -528, -614, -699, -783, -869, -953, 961, 877, 791, 707, 621, 537,  452,  367,
  };
  std::vector<std::int16_t> back(n, kSampleSentinel);
  // The inverse reads the magnitudes and phases just computed. Sample 1 went in as 916 and returns
  // as 915, because a value slightly under 916 loses its fraction.
  ASSERT_EQ(InvFFTWave(back.data(), magnitudes.data(), phases.data(), n, 1), 0);
  EXPECT_EQ(back, expectedSamples);
}

TEST(FFTWave, RoundTripReturnsEverySampleWithinOne) {
  std::uint32_t noise = 99;
  for (std::int32_t n = 256; n <= 8192; n *= 2) {
    std::vector<std::int16_t> frame(static_cast<std::size_t>(2 * n));
    for (std::int16_t& s : frame) {
      noise = noise * 1664525u + 1013904223u;
      // The upper half of the generator's state is taken because its low bits repeat after short
      // periods. The cast covers the whole sample range, including -32768.
      s = static_cast<std::int16_t>(noise >> 16);
    }
    std::vector<double> magnitudes = Rows(n, 2);
    std::vector<double> phases = Rows(n, 2);
    ASSERT_EQ(FFTWave(frame.data(), magnitudes.data(), phases.data(), n, 2), 0);
    std::vector<std::int16_t> back(frame.size(), kSampleSentinel);
    ASSERT_EQ(InvFFTWave(back.data(), magnitudes.data(), phases.data(), n, 2), 0);
    int worst = 0;
    for (std::size_t i = 0; i < frame.size(); ++i) {
      worst = std::max(worst, std::abs(static_cast<int>(back[i]) - frame[i]));
    }
    // The inverse truncates instead of rounding, so a tiny error below a whole number costs a full
    // unit; demanding equality would fail.
    EXPECT_LE(worst, 1) << "n " << n;
  }
}

TEST(InvFFTWave, WritesOnlyItsOwnChannelsSamples) {
  // Three interleaved channels: a constant 100, 200 and 300 each.
  std::vector<double> magnitudes = {100, 0, 0, 200, 0, 0, 300, 0, 0};
  const std::vector<double> phases(9, 0.0);
  // Four samples in each of three channels make 12, plus one guard. Each channel has only bin 0
  // set, and as the inverse does not divide by n, that value appears unchanged in all its samples.
  std::vector<std::int16_t> samples(13, kSampleSentinel);
  ASSERT_EQ(InvFFTWave(samples.data(), magnitudes.data(), phases.data(), 4, 3), 0);
  const std::vector<std::int16_t> expected = {
      100, 200, 300, 100, 200, 300, 100, 200, 300, 100, 200, 300, kSampleSentinel};
  EXPECT_EQ(samples, expected);
}

TEST(InvFFTWave, FullScaleFrameSaturatesRatherThanWraps) {
  std::vector<std::int16_t> frame(64);
  for (std::size_t j = 0; j < frame.size(); ++j) frame[j] = j % 4 < 2 ? 32767 : -32768;
  std::vector<double> magnitudes = Rows(64, 1);
  std::vector<double> phases = Rows(64, 1);
  ASSERT_EQ(FFTWave(frame.data(), magnitudes.data(), phases.data(), 64, 1), 0);
  // Doubling the magnitudes doubles the samples to about 65534 and -65536. Keeping only their low
  // 16 bits would give values near -2 and 0 instead of the limits.
  for (double& m : magnitudes) m *= 2.0;
  std::vector<std::int16_t> back(frame.size(), kSampleSentinel);
  ASSERT_EQ(InvFFTWave(back.data(), magnitudes.data(), phases.data(), 64, 1), 0);
  for (std::size_t j = 0; j < frame.size(); ++j) {
    EXPECT_EQ(back[j], j % 4 < 2 ? 32767 : -32768) << j;
  }
}

// Two-point spectra whose inverse is plain: sample 0 = X0 + X1 and
// sample 1 = X0 - X1, each X = magnitude * (cos phase + i sin phase).
struct TwoPointCase {
  // Becomes the last part of the test's name, so it must be unique among the cases and hold only
  // letters, digits or underscores.
  const char* name;
  double magnitude0, phase0, magnitude1, phase1;
  std::int16_t sample0, sample1;
};

class InvFFTWaveTwoPoint : public ::testing::TestWithParam<TwoPointCase> {};

TEST_P(InvFFTWaveTwoPoint, LimitsEveryValueBeforeItBecomesASample) {
  const TwoPointCase& c = GetParam();
  const std::vector<double> magnitudes = {c.magnitude0, c.magnitude1};
  const std::vector<double> phases = {c.phase0, c.phase1};
  // Two samples plus a guard for a write past the end.
  std::vector<std::int16_t> samples(3, kSampleSentinel);
  ASSERT_EQ(InvFFTWave(samples.data(), magnitudes.data(), phases.data(), 2, 1), 0);
  EXPECT_EQ(samples[0], c.sample0);
  EXPECT_EQ(samples[1], c.sample1);
  EXPECT_EQ(samples[2], kSampleSentinel);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Finite, but its double is not: kMax + kMax is infinity in sample 0, while kMax - kMax is 0 in
// sample 1.
constexpr double kMax = std::numeric_limits<double>::max();

// TruncatesTowardZero has X0 = 2.75 and X1 = -0.5, so 2.25 and 3.25 become 2 and 3; its negative
// twin gives -2 and -3, where rounding down would give -3 and -4. Values such as 1e12 must be
// limited while still double, since converting them to an integer type that cannot hold them is
// undefined. NaN fails every ordered comparison and can slip through a plain clamp, so it needs
// its own answer, 0. An infinite phase ends there too, as its cosine is NaN.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvFFTWaveTwoPoint,
    ::testing::Values(
        TwoPointCase{"Plain", 3, 0, 1, 0, 4, 2},
        TwoPointCase{"TruncatesTowardZero", 2.75, 0, 0.5, kPi, 2, 3},
        TwoPointCase{"NegativeTruncatesTowardZero", 2.75, kPi, 0.5, 0, -2, -3},
        TwoPointCase{"AboveRangeGivesTheTop", 40000, 0, 0, 0, 32767, 32767},
        TwoPointCase{"BelowRangeGivesTheBottom", 40000, kPi, 0, 0, -32768, -32768},
        TwoPointCase{"BeyondIntRangeStaysPositive", 1e12, 0, 0, 0, 32767, 32767},
        TwoPointCase{"BeyondIntRangeStaysNegative", 1e12, kPi, 0, 0, -32768, -32768},
        TwoPointCase{"OverflowToInfinityGivesTheTop", kMax, 0, kMax, 0, 32767, 0},
        TwoPointCase{"OverflowToMinusInfinityGivesTheBottom", kMax, kPi, kMax, kPi, -32768, 0},
        TwoPointCase{"InfiniteMagnitudeGivesTheTop", kInf, 0, 0, 0, 32767, 32767},
        TwoPointCase{"InfiniteMagnitudeAtPiGivesTheBottom", kInf, kPi, 0, 0, -32768, -32768},
        TwoPointCase{"NaNMagnitudeGivesZero", kNaN, 0, 5, 0, 0, 0},
        TwoPointCase{"NaNPhaseGivesZero", 4, kNaN, 0, 0, 0, 0},
        TwoPointCase{"InfinitePhaseGivesZero", 4, kInf, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<TwoPointCase>& param) {
      return std::string(param.param.name);
    });

// Every sample is a sum over all bins, so the one NaN reaches all eight, and none keeps a share of
// the valid 100 and 50.
TEST(InvFFTWave, NaNInOneBinSpreadsToZeroInEverySample) {
  std::vector<double> magnitudes = {100, 50, 0, kNaN, 0};
  const std::vector<double> phases(5, 0.0);
  std::vector<std::int16_t> samples(8, kSampleSentinel);
  ASSERT_EQ(InvFFTWave(samples.data(), magnitudes.data(), phases.data(), 8, 1), 0);
  EXPECT_EQ(samples, std::vector<std::int16_t>(8, 0));
}

// Sizes that are not a power of two of at least 2 are refused.
TEST(FFTWave, RefusesSizesThatAreNotAPowerOfTwoFromTwo) {
  for (std::int32_t n : {-4, 0, 1, 3, 6, 12, 1000}) {
    // The buffers would hold even n = 1000 with two channels: 2000 samples and 2 * 501 = 1002
    // bins. A size accepted by mistake therefore shows up as changed sentinels, not as an overrun.
    const std::vector<std::int16_t> frame(2048, 100);
    std::vector<double> magnitudes(1100, kSentinel);
    std::vector<double> phases(1100, kSentinel);
    EXPECT_EQ(FFTWave(frame.data(), magnitudes.data(), phases.data(), n, 2), -1) << n;
    EXPECT_TRUE(AllEqual(magnitudes, kSentinel)) << n;
    EXPECT_TRUE(AllEqual(phases, kSentinel)) << n;

    std::vector<std::int16_t> samples(2048, kSampleSentinel);
    // Ordinary finite input leaves the size as the only ground for refusing the inverse.
    magnitudes.assign(1100, 1.0);
    phases.assign(1100, 0.0);
    EXPECT_EQ(InvFFTWave(samples.data(), magnitudes.data(), phases.data(), n, 2), -1) << n;
    EXPECT_EQ(samples, std::vector<std::int16_t>(2048, kSampleSentinel)) << n;
  }
}

TEST(FFTWave, NoChannelsWritesNothingAndSucceeds) {
  // The size 8 is valid and the buffers have room for one channel, so a loop that ran once by
  // mistake would be seen in the sentinels.
  for (std::int32_t channels : {0, -1}) {
    const std::vector<std::int16_t> frame(8, 100);
    std::vector<double> magnitudes = Rows(8, 1);
    std::vector<double> phases = Rows(8, 1);
    EXPECT_EQ(FFTWave(frame.data(), magnitudes.data(), phases.data(), 8, channels), 0);
    EXPECT_TRUE(AllEqual(magnitudes, kSentinel));
    EXPECT_TRUE(AllEqual(phases, kSentinel));
    std::vector<std::int16_t> samples(8, kSampleSentinel);
    EXPECT_EQ(InvFFTWave(samples.data(), magnitudes.data(), phases.data(), 8, channels), 0);
    EXPECT_EQ(samples, std::vector<std::int16_t>(8, kSampleSentinel));
  }
}

// Every scratch request that fails, whichever it is, refuses the call.
TEST(FFTWave, ScratchFailureWritesNothingAndReturnsMinusOne) {
  const std::vector<std::int16_t> frame(2 * 64, 100);
  int requests = 0;
  {
    // A first run with an ample allowance succeeds and counts the scratch requests, so the loop
    // below needs no fixed number.
    korimbal::testing::FailingAllocator counting(1000);
    std::vector<double> magnitudes = Rows(64, 2);
    std::vector<double> phases = Rows(64, 2);
    ASSERT_EQ(FFTWave(frame.data(), magnitudes.data(), phases.data(), 64, 2), 0);
    requests = counting.requests();
  }
  // Without this check a count of zero would skip the loop and the test would pass having tried no
  // failure.
  ASSERT_GE(requests, 2);
  // With a count of 3, succeed takes 0, 1 and 2, making the first, second and third request fail
  // in turn.
  for (int succeed = 0; succeed < requests; ++succeed) {
    std::vector<double> magnitudes = Rows(64, 2);
    std::vector<double> phases = Rows(64, 2);
    {
      korimbal::testing::FailingAllocator failing(succeed);
      EXPECT_EQ(FFTWave(frame.data(), magnitudes.data(), phases.data(), 64, 2), -1) << succeed;
    }
    // Holds even when the last request fails, so all scratch must be obtained before the first
    // result is written, for channel 0 as well.
    EXPECT_TRUE(AllEqual(magnitudes, kSentinel)) << succeed;
    EXPECT_TRUE(AllEqual(phases, kSentinel)) << succeed;
  }
}

TEST(InvFFTWave, ScratchFailureWritesNothingAndReturnsMinusOne) {
  // 64 / 2 + 1 = 33 bins for each of two channels. A completed inverse of this spectrum could not
  // leave the sentinel in every sample.
  const std::vector<double> magnitudes(2 * 33, 10.0);
  const std::vector<double> phases(2 * 33, 0.0);
  int requests = 0;
  {
    korimbal::testing::FailingAllocator counting(1000);
    std::vector<std::int16_t> samples(2 * 64, kSampleSentinel);
    ASSERT_EQ(InvFFTWave(samples.data(), magnitudes.data(), phases.data(), 64, 2), 0);
    requests = counting.requests();
  }
  ASSERT_GE(requests, 2);
  for (int succeed = 0; succeed < requests; ++succeed) {
    std::vector<std::int16_t> samples(2 * 64, kSampleSentinel);
    {
      korimbal::testing::FailingAllocator failing(succeed);
      EXPECT_EQ(InvFFTWave(samples.data(), magnitudes.data(), phases.data(), 64, 2), -1) << succeed;
    }
    // The same order binds the inverse: no sample may be stored while a request can still fail.
    EXPECT_EQ(samples, std::vector<std::int16_t>(2 * 64, kSampleSentinel)) << succeed;
  }
}

}  // namespace
