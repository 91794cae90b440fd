/*
 * Checks two wave routines on small hand-made buffers: GetWVol, which reads the left and right
 * peaks of one block, and AddWaveData, which adds or subtracts samples in place. The GetWVol cases
 * go through Measure, which expects a return of 0 and hands back both peaks. Eight-bit peaks are
 * distances from the midpoint 128 times 256, so both sample sizes share a full scale of 32768. The
 * AddWaveData cases compare the whole target buffer, so a stray write within it shows too.
 */
#include "effects/wave_utilities.h"

#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <cstdint>
#include <cstring>
#include <vector>

#include "korimbal.h"

namespace korimbal::effects {
namespace {

struct Peaks {
  // A peak is a magnitude and so never negative; -7 left in either field means the call did not
  // write it.
  std::int32_t left = -7;
  std::int32_t right = -7;
};

Peaks Measure(const void* samples, std::int32_t bits, std::int32_t channels, std::int32_t block,
              std::int32_t count) {
  Peaks peaks;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
  // used in a function that returns Peaks.
  EXPECT_EQ(::GetWVol(samples, bits, channels, block, count, &peaks.left, &peaks.right), 0);
  return peaks;
}

TEST(GetWVol, EightBitZeroAndSixteenBitMinimumReadFullScale) {
  const std::vector<std::uint8_t> eight = {128, 0, 200};
  const Peaks p8 = Measure(eight.data(), 8, 1, 0, 3);
  EXPECT_EQ(p8.left, 32768);
  EXPECT_EQ(p8.right, 32768);  // mono: the left peak
  // The magnitude of -32768 does not fit in 16 bits, and the later 32767 must not replace it.
  const std::vector<std::int16_t> sixteen = {100, -32768, 32767};
  const Peaks p16 = Measure(sixteen.data(), 16, 1, 0, 3);
  EXPECT_EQ(p16.left, 32768);
  EXPECT_EQ(p16.right, 32768);
}

TEST(GetWVol, StereoPeaksAreMeasuredPerChannel) {
  const std::vector<std::int16_t> sixteen = {100, -200, -300, 50};
  const Peaks p16 = Measure(sixteen.data(), 16, 2, 0, 2);
  EXPECT_EQ(p16.left, 300);
  EXPECT_EQ(p16.right, 200);
  // The frames are (128, 255) and (64, 128): left is 128 - 64 = 64, right is 255 - 128 = 127.
  const std::vector<std::uint8_t> eight = {128, 255, 64, 128};
  const Peaks p8 = Measure(eight.data(), 8, 2, 0, 2);
  EXPECT_EQ(p8.left, 64 * 256);
  EXPECT_EQ(p8.right, 127 * 256);
}

TEST(GetWVol, BitsOtherThanSixteenReadEightBitAndChannelsOtherThanOneReadStereo) {
  const std::vector<std::uint8_t> bytes = {130, 120};
  const Peaks p = Measure(bytes.data(), 24, 0, 0, 1);
  EXPECT_EQ(p.left, 2 * 256);
  EXPECT_EQ(p.right, 8 * 256);
}

TEST(GetWVol, BlockStartsAtFrameBlockTimesCount) {
  // Block 1 of 3 frames covers indices 3 to 5. The 30000s on both sides would win the peak if the
  // start or length were off.
  const std::vector<std::int16_t> mono = {30000, 30000, 30000, 10, -20, 5, 30000};
  EXPECT_EQ(Measure(mono.data(), 16, 1, 1, 3).left, 20);
  // In stereo the start counts frames: 1 * 2 frames is index 4, giving the pairs (7, -9) and (-8,
  // 6).
  const std::vector<std::int16_t> stereo = {30000, 30000, 30000, 30000, 7, -9, -8, 6, 30000, 30000};
  const Peaks p = Measure(stereo.data(), 16, 2, 1, 2);
  EXPECT_EQ(p.left, 8);
  EXPECT_EQ(p.right, 9);
}

TEST(GetWVol, EmptyBlockWritesZeroPeaks) {
  const std::int16_t sample = 1000;
  const Peaks p = Measure(&sample, 16, 2, 0, 0);
  EXPECT_EQ(p.left, 0);
  EXPECT_EQ(p.right, 0);
}

TEST(GetWVol, BlockStartBeyondTwoToTheThirtyOneFramesIsReached) {
  // Block 65536 of 32768 frames starts at frame 2^31, past the int range:
  // an 8-bit mono buffer of 2 GiB of address space, of which only the last
  // block's pages are touched.
  constexpr std::size_t kStart = std::size_t{1} << 31;
  constexpr std::size_t kCount = 32768;
#if defined(_WIN32)
  void* mapping = ::VirtualAlloc(nullptr, kStart + kCount, MEM_RESERVE, PAGE_NOACCESS);
  if (mapping == nullptr) GTEST_SKIP() << "2 GiB of address space not available";
  auto* bytes = static_cast<std::uint8_t*>(mapping);
  // Only the last block is committed; a read anywhere else in the reservation faults.
  ASSERT_NE(::VirtualAlloc(bytes + kStart, kCount, MEM_COMMIT, PAGE_READWRITE), nullptr);
#else
  void* mapping = ::mmap(nullptr, kStart + kCount, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) GTEST_SKIP() << "2 GiB of address space not available";
  auto* bytes = static_cast<std::uint8_t*>(mapping);
#endif
  // Fresh pages hold zeros, which read as full scale in 8 bits, so the block is first filled with
  // silence.
  std::memset(bytes + kStart, 128, kCount);
  bytes[kStart + 1000] = 200;
  const Peaks p = Measure(bytes, 8, 1, 65536, static_cast<std::int32_t>(kCount));
  EXPECT_EQ(p.left, 72 * 256);
#if defined(_WIN32)
  ::VirtualFree(mapping, 0, MEM_RELEASE);
#else
  ::munmap(mapping, kStart + kCount);
#endif
}

TEST(AddWaveData, EightBitSilencesAddAndSubtractToSilence) {
  std::vector<std::uint8_t> target = {128};
  const std::vector<std::uint8_t> source = {128};
  EXPECT_EQ(::AddWaveData(target.data(), source.data(), 1, 0, 0, 8, 1, 0), 0);
  EXPECT_EQ(target[0], 128);
  EXPECT_EQ(::AddWaveData(target.data(), source.data(), 1, 0, 0, 8, 1, 1), 0);
  EXPECT_EQ(target[0], 128);
}

TEST(AddWaveData, EightBitSamplesSaturateAtZeroAnd255) {
  // The midpoint is taken off once: 200 + 200 - 128 = 272 clamps to 255, 10 + 10 - 128 = -108
  // clamps to 0, and 150 + 20 - 128 = 42.
  std::vector<std::uint8_t> added = {200, 10, 150};
  const std::vector<std::uint8_t> addend = {200, 10, 20};
  ::AddWaveData(added.data(), addend.data(), 3, 0, 0, 8, 1, 0);
  EXPECT_EQ(added, (std::vector<std::uint8_t>{255, 0, 42}));

  // Subtracting puts the midpoint back: 100 - 20 + 128 = 208. The last argument is 7 here, so
  // subtraction is not tied to the value 1.
  std::vector<std::uint8_t> subtracted = {10, 250, 100};
  const std::vector<std::uint8_t> subtrahend = {250, 10, 20};
  ::AddWaveData(subtracted.data(), subtrahend.data(), 3, 0, 0, 8, 1, 7);
  EXPECT_EQ(subtracted, (std::vector<std::uint8_t>{0, 255, 208}));
}

TEST(AddWaveData, SixteenBitSamplesSaturateAtTheSampleRange) {
  std::vector<std::int16_t> added = {30000, -30000, 100};
  const std::vector<std::int16_t> addend = {10000, -10000, 200};
  ::AddWaveData(added.data(), addend.data(), 3, 0, 0, 16, 1, 0);
  EXPECT_EQ(added, (std::vector<std::int16_t>{32767, -32768, 300}));

  std::vector<std::int16_t> subtracted = {30000, -30000, 100};
  const std::vector<std::int16_t> subtrahend = {-10000, 10000, 200};
  ::AddWaveData(subtracted.data(), subtrahend.data(), 3, 0, 0, 16, 1, 1);
  EXPECT_EQ(subtracted, (std::vector<std::int16_t>{32767, -32768, -100}));
}

TEST(AddWaveData, StereoDoublesCountAndOffsetsAndNothingElseIsWritten) {
  // With two channels, count 2 and offsets 1 mean four samples from index 2, so 3, 4, 5 and 6 are
  // added.
  const std::vector<std::int16_t> source = {1, 2, 3, 4, 5, 6};
  std::vector<std::int16_t> stereo(8, 1000);
  ::AddWaveData(stereo.data(), source.data(), 2, 1, 1, 16, 2, 0);
  EXPECT_EQ(stereo, (std::vector<std::int16_t>{1000, 1000, 1003, 1004, 1005, 1006, 1000, 1000}));

  // Any channel count but 2 is mono; any bits but 8 are 16-bit samples.
  std::vector<std::int16_t> mono(8, 1000);
  ::AddWaveData(mono.data(), source.data(), 2, 1, 1, 24, 3, 0);
  // As mono, the same arguments move only two samples from index 1, the values 2 and 3.
  EXPECT_EQ(mono, (std::vector<std::int16_t>{1000, 1002, 1003, 1000, 1000, 1000, 1000, 1000}));
}

}  // namespace
}  // namespace korimbal::effects
