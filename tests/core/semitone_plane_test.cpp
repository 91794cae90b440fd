// The semitone reader and the peak picking shared by the note chain and the
// chord profile.
#include "core/semitone_plane.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace korimbal::core {
namespace {

TEST(PeakPick, LeadsOfLessThanHalfAgainAreScaledDown) {
  EXPECT_EQ(PeakPick(80, 100), 0);   // a louder neighbour
  EXPECT_EQ(PeakPick(100, 80), 60);  // 3 * (100 - 80)
  EXPECT_EQ(PeakPick(90, 60), 90);   // exactly 1.5 times: kept
  EXPECT_EQ(PeakPick(89, 60), 87);   // just below: 3 * 29
  EXPECT_EQ(PeakPick(50, 50), 0);    // a tie is no lead
  EXPECT_EQ(PeakPick(7, 0), 7);      // nothing around
  EXPECT_EQ(PeakPick(65535, 65534), 3);
}

TEST(SemitonePlane, ReadsTheCentreBinAtAnyByteOffset) {
  // Two frames of 2 semitones x 3 bins, stride 7 values, stored one byte
  // into a buffer: semitone i of frame f is value f * 7 + 3 i + 1.
  std::vector<unsigned char> bytes(2 + 2 * 14, 0);
  for (std::uint16_t v = 0; v < 14; ++v) {
    const std::uint16_t value = static_cast<std::uint16_t>(1000 + v);
    std::memcpy(bytes.data() + 1 + 2 * v, &value, sizeof value);
  }
  const SemitonePlane plane(bytes.data(), 1, 7, 3);
  EXPECT_EQ(plane(0, 0), 1001);
  EXPECT_EQ(plane(0, 1), 1004);
  EXPECT_EQ(plane(1, 0), 1008);
  EXPECT_EQ(plane(1, 1), 1011);
}

}  // namespace
}  // namespace korimbal::core
