/*
 * Checks Matrix, which rewrites a stereo block in place so that both channels end up holding the
 * same derived signal. The parameterized suite passes one frame per row and compares it with an
 * expected pair, which pins down the arithmetic of modes 1 to 4 in both sample formats. The two
 * plain tests cover what must stay untouched: blocks with another channel count or mode, and bytes
 * after the last whole frame. Lengths are in bytes, and the expected result is 0 even where
 * nothing changes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "korimbal.h"

namespace {

// Samples are listed as stored: 8-bit values are unsigned with silence at 128, 16-bit values are
// signed.
struct MatrixCase {
  const char* name;
  int32_t bits;
  int32_t mode;
  int32_t left;
  int32_t right;
  int32_t expectedLeft;
  int32_t expectedRight;
};

class MatrixFrame : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(MatrixFrame, MixesTheFrame) {
  const MatrixCase& c = GetParam();
  if (c.bits == 16) {
    std::vector<int16_t> block = {static_cast<int16_t>(c.left), static_cast<int16_t>(c.right)};
    EXPECT_EQ(Matrix(block.data(), 4, 16, 2, c.mode), 0);
    EXPECT_EQ(block, (std::vector<int16_t>{static_cast<int16_t>(c.expectedLeft),
                                           static_cast<int16_t>(c.expectedRight)}));
  } else {
    std::vector<uint8_t> block = {static_cast<uint8_t>(c.left), static_cast<uint8_t>(c.right)};
    EXPECT_EQ(Matrix(block.data(), 2, 8, 2, c.mode), 0);
    EXPECT_EQ(block, (std::vector<uint8_t>{static_cast<uint8_t>(c.expectedLeft),
                                           static_cast<uint8_t>(c.expectedRight)}));
  }
}

// Side16 is (1000 - -1000) / 2 = 1000. Side8 is (200 - 100) / 2 = 50 around silence, stored as 50
// + 128 = 178. SideFullScaleNegative8 halves -255 toward zero to -127, stored as 1.
INSTANTIATE_TEST_SUITE_P(
    Frames, MatrixFrame,
    ::testing::Values(MatrixCase{"Side16", 16, 1, 1000, -1000, 1000, 1000},
                      MatrixCase{"Mid16", 16, 2, 1000, -1000, 0, 0},
                      MatrixCase{"LeftOverRight16", 16, 3, 1000, -1000, 1000, 1000},
                      MatrixCase{"RightOverLeft16", 16, 4, 1000, -1000, -1000, -1000},
                      MatrixCase{"SideTruncatesUp16", 16, 1, 3, 0, 1, 1},
                      MatrixCase{"SideTruncatesDown16", 16, 1, -3, 0, -1, -1},
                      // Full scale: the sums are formed in 32 bits, never wrapped.
                      MatrixCase{"SideFullScale16", 16, 1, 32767, -32768, 32767, 32767},
                      MatrixCase{"SideFullScaleNegative16", 16, 1, -32768, 32767, -32767, -32767},
                      MatrixCase{"MidFullScale16", 16, 2, 32767, 32767, 32767, 32767},
                      MatrixCase{"MidFullScaleNegative16", 16, 2, -32768, -32768, -32768, -32768},
                      MatrixCase{"Side8", 8, 1, 200, 100, 178, 178},
                      MatrixCase{"SideNegative8", 8, 1, 100, 200, 78, 78},
                      MatrixCase{"SideOfSilence8", 8, 1, 128, 128, 128, 128},
                      MatrixCase{"Mid8", 8, 2, 200, 100, 150, 150},
                      MatrixCase{"LeftOverRight8", 8, 3, 200, 100, 200, 200},
                      MatrixCase{"RightOverLeft8", 8, 4, 200, 100, 100, 100},
                      MatrixCase{"SideFullScale8", 8, 1, 255, 0, 255, 255},
                      MatrixCase{"SideFullScaleNegative8", 8, 1, 0, 255, 1, 1},
                      MatrixCase{"MidFullScale8", 8, 2, 255, 255, 255, 255}),
    [](const ::testing::TestParamInfo<MatrixCase>& p) { return std::string(p.param.name); });

TEST(Matrix, OtherChannelCountsAndModesLeaveTheBlockUnchanged) {
  struct Case {
    int32_t channels;
    int32_t mode;
  };
  // The first three rows pair a valid mode with a wrong channel count, the others pair stereo with
  // a mode outside 1 to 4, so each row has a single reason to be ignored.
  for (const Case& c : {Case{1, 1}, Case{0, 2}, Case{3, 3}, Case{2, 0}, Case{2, 5}, Case{2, -1}}) {
    std::vector<int16_t> block = {1000, -1000, 300, 7};
    EXPECT_EQ(Matrix(block.data(), 8, 16, c.channels, c.mode), 0);
    EXPECT_EQ(block, (std::vector<int16_t>{1000, -1000, 300, 7}));
  }
}

TEST(Matrix, TrailingPartialFrameIsLeftAlone) {
  // 7 bytes of 16-bit stereo: one frame; the following three bytes stay.
  std::vector<uint8_t> bytes = {0xE8, 0x03, 0x18, 0xFC, 0x11, 0x22, 0x33, 0x44};
  // In little-endian order E8 03 is 1000 and 18 FC is -1000; mode 4 copies the right sample over
  // the left.
  EXPECT_EQ(Matrix(bytes.data(), 7, 16, 2, 4), 0);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x18, 0xFC, 0x18, 0xFC, 0x11, 0x22, 0x33, 0x44}));
  // Any bit depth but 8 means 16-bit samples; 8-bit frames are 2 bytes.
  std::vector<uint8_t> eight = {200, 100, 50, 60, 70};
  EXPECT_EQ(Matrix(eight.data(), 5, 8, 2, 3), 0);
  EXPECT_EQ(eight, (std::vector<uint8_t>{200, 200, 50, 50, 70}));
  std::vector<int16_t> twelve = {5, -5};
  // Treated as 8-bit frames, the bytes 05 00 FB FF would become 05 05 FB FB, so the expected pair
  // shows that whole 16-bit samples were copied.
  EXPECT_EQ(Matrix(twelve.data(), 4, 12, 2, 3), 0);
  EXPECT_EQ(twelve, (std::vector<int16_t>{5, 5}));
}

}  // namespace
