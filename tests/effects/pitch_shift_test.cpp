#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "korimbal.h"

namespace {

constexpr int16_t kSentinel16 = 0x5A5A;
constexpr uint8_t kSentinel8 = 0xA5;

TEST(PitchShift, NegativeLengthsAreRefused) {
  struct Case {
    int32_t inputLength;
    int32_t outputLength;
  };
  for (const Case& c : {Case{-4, 8}, Case{8, -4}, Case{-6, -6}, Case{-1, 0}}) {
    const std::vector<uint8_t> input(64, 7);
    std::vector<uint8_t> output(64, kSentinel8);
    EXPECT_EQ(PitchShift(input.data(), output.data(), c.inputLength, c.outputLength, 16, 2), -1)
        << c.inputLength << " " << c.outputLength;
    for (uint8_t b : output) ASSERT_EQ(b, kSentinel8);
  }
}

TEST(PitchShift, EqualLengthsCopyTheBytesWhateverTheFormat) {
  // Seven bytes: not a whole number of 16-bit stereo frames, copied all the
  // same.
  const std::vector<uint8_t> input = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<uint8_t> output(9, kSentinel8);
  EXPECT_EQ(PitchShift(input.data(), output.data(), 7, 7, 16, 2), 0);
  EXPECT_EQ(output, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, kSentinel8, kSentinel8}));
}

TEST(PitchShift, HalvingSixteenBitMonoTakesEverySecondSample) {
  // M = S / 2: every r is 0, so frame S (beyond the input) is not needed.
  const std::vector<int16_t> input = {10, -20, 30, -40, 50, -60, 70, -80};
  std::vector<int16_t> output(5, kSentinel16);
  EXPECT_EQ(PitchShift(input.data(), output.data(), 16, 8, 16, 1), 0);
  EXPECT_EQ(output, (std::vector<int16_t>{10, 30, 50, 70, kSentinel16}));
}

TEST(PitchShift, DoublingEightBitMonoInterpolatesTowardTheFrameAfterTheBlock) {
  // S = 3, M = 6: each sample, then the truncated mean of it and the next;
  // the last mean uses frame S = 3, the first frame after the block.
  const std::vector<uint8_t> input = {10, 21, 200, 255};
  std::vector<uint8_t> output(7, kSentinel8);
  EXPECT_EQ(PitchShift(input.data(), output.data(), 3, 6, 8, 1), 0);
  EXPECT_EQ(output, (std::vector<uint8_t>{10, 15, 21, 110, 200, 227, kSentinel8}));
}

TEST(PitchShift, WeightedSumTruncatesTowardZero) {
  // 16-bit stereo, S = 2, M = 4: frames at positions 0, 0.5, 1, 1.5.
  // (-3 * 2 + -2 * 2) / 4 = -2.5 gives -2, not -3; the right channel
  // (3 * 2 + 2 * 2) / 4 = 2.5 gives 2.
  const std::vector<int16_t> input = {-3, 3, -2, 2, 0, 0};
  std::vector<int16_t> output(9, kSentinel16);
  EXPECT_EQ(PitchShift(input.data(), output.data(), 8, 16, 16, 2), 0);
  EXPECT_EQ(output, (std::vector<int16_t>{-3, 3, -2, 2, -2, 2, -1, 1, kSentinel16}));
}

TEST(PitchShift, OtherValuesOfBitsAndChannelsMeanSixteenBitStereo) {
  // bits 12 and channels 3 are read as 16-bit stereo: S = 2, M = 1.
  const std::vector<int16_t> input = {100, -100, 300, -300};
  std::vector<int16_t> output(3, kSentinel16);
  EXPECT_EQ(PitchShift(input.data(), output.data(), 8, 4, 12, 3), 0);
  EXPECT_EQ(output, (std::vector<int16_t>{100, -100, kSentinel16}));
}

// A heap block of exactly n bytes (under AddressSanitizer any read beyond
// it fails).
std::unique_ptr<uint8_t[]> ExactBlock(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.size()]);
  std::memcpy(block.get(), bytes.data(), bytes.size());
  return block;
}

TEST(PitchShift, FrameAfterTheBlockIsNotReadWhereItsWeightIsZero) {
  // Shortening reads only frames 0 .. S - 1: a block of exactly S frames.
  const auto shorter = ExactBlock({0x10, 0x00, 0x20, 0x00, 0x30, 0x00, 0x40, 0x00});
  std::vector<int16_t> out2(2, kSentinel16);
  EXPECT_EQ(PitchShift(shorter.get(), out2.data(), 8, 4, 16, 1), 0);
  EXPECT_EQ(out2, (std::vector<int16_t>{16, 48}));
  std::vector<int16_t> out3(3, kSentinel16);
  // S = 4, M = 3: positions 0, 4/3, 8/3; frame 3 is the last one read.
  // (32 * 2 + 48) / 3 = 37, (48 + 64 * 2) / 3 = 58.
  EXPECT_EQ(PitchShift(shorter.get(), out3.data(), 8, 6, 16, 1), 0);
  EXPECT_EQ(out3, (std::vector<int16_t>{16, 37, 58}));
  // S = 0: every output frame is frame 0 with weight 1; frame 1 is never
  // read, so a one-frame block is enough.
  const auto single = ExactBlock({200, 50});
  std::vector<uint8_t> out8(6, kSentinel8);
  EXPECT_EQ(PitchShift(single.get(), out8.data(), 1, 6, 8, 2), 0);
  EXPECT_EQ(out8, (std::vector<uint8_t>{200, 50, 200, 50, 200, 50}));
}

TEST(PitchShift, WideBlocksAreExactBeyondThirtyTwoBits) {
  // Full scale and M = 70000 > 65535: the weighted sum 32767 * 70000 does
  // not fit in 32 bits; every output frame is the full-scale value.
  const std::vector<int16_t> full = {32767, 32767, 32767};  // S = 2 and frame S
  std::vector<int16_t> out(70001, kSentinel16);
  EXPECT_EQ(PitchShift(full.data(), out.data(), 4, 140000, 16, 1), 0);
  for (size_t i = 0; i < 70000; ++i) ASSERT_EQ(out[i], 32767) << i;
  EXPECT_EQ(out[70000], kSentinel16);

  // S = 40000, M = 60000: M * S = 2.4e9 passes 2^31. On the ramp
  // x[j] = j - 20000, output i is (M * (q - 20000) + r) / M: q - 20000,
  // or one more where that is negative and r is not 0.
  std::vector<int16_t> ramp(40001);
  for (size_t j = 0; j < ramp.size(); ++j) ramp[j] = static_cast<int16_t>(int(j) - 20000);
  std::vector<int16_t> resampled(60000, kSentinel16);
  EXPECT_EQ(PitchShift(ramp.data(), resampled.data(), 80000, 120000, 16, 1), 0);
  for (int64_t i = 0; i < 60000; ++i) {
    const int64_t q = i * 40000 / 60000, r = i * 40000 % 60000;
    const int64_t expected = q - 20000 + (q < 20000 && r != 0 ? 1 : 0);
    ASSERT_EQ(resampled[static_cast<size_t>(i)], expected) << i;
  }
}

TEST(PitchShift, HalfTheLengthDoublesTheFrequency) {
  // 0.5 s of 441 Hz at 44.1 kHz, resampled to half the length: played at
  // the same rate, 882 Hz.
  constexpr int kRate = 44100;
  std::vector<int16_t> input(22051);
  for (size_t j = 0; j < input.size(); ++j) {
    input[j] = static_cast<int16_t>(
        10000.0 * std::sin(2 * std::numbers::pi * 441.0 * static_cast<double>(j) / kRate));
  }
  std::vector<int16_t> output(11025);
  EXPECT_EQ(PitchShift(input.data(), output.data(), 2 * 22050, 2 * 11025, 16, 1), 0);
  size_t count = 0, first = 0, last = 0;
  for (size_t k = 1; k < output.size(); ++k) {
    if (output[k - 1] < 0 && output[k] >= 0) {
      if (count == 0) first = k;
      last = k;
      ++count;
    }
  }
  const double rate = static_cast<double>(count - 1) * kRate / static_cast<double>(last - first);
  EXPECT_NEAR(rate, 882.0, 882.0 * 0.01);
}

}  // namespace
