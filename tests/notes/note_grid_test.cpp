#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "korimbal.h"

namespace {

constexpr int32_t kSentinel = 0x5A5A5A5A;

std::vector<int32_t> UsedTracks(const std::vector<uint16_t>& grid, int32_t stepCount) {
  std::vector<int32_t> used(17, kSentinel);
  EXPECT_EQ(CheckUseTrack(grid.data(), stepCount, used.data()), 0);
  EXPECT_EQ(used[16], kSentinel);  // exactly 16 flags are written
  used.pop_back();
  return used;
}

TEST(CheckUseTrack, NoStepsLeaveAllFlagsZero) {
  const std::vector<uint16_t> grid(128, 0xFFFF);
  for (int32_t steps : {0, -1, -300}) {
    EXPECT_EQ(UsedTracks(grid, steps), std::vector<int32_t>(16, 0)) << steps;
  }
}

TEST(CheckUseTrack, FlagsTheTracksOfSetBitsWithinTheExaminedSteps) {
  // Step 2, note 100 sounds on tracks 0 and 15; step 3 lies beyond the
  // examined steps, so its track 1 does not count.
  std::vector<uint16_t> grid(4 * 128, 0);
  grid[2 * 128 + 100] = 0x8001;
  grid[3 * 128 + 5] = 0x0002;
  std::vector<int32_t> expected(16, 0);
  expected[0] = 1;
  expected[15] = 1;
  EXPECT_EQ(UsedTracks(grid, 3), expected);
}

TEST(CheckUseTrack, CellWithAllBitsSetFlagsAllTracks) {
  std::vector<uint16_t> grid(128, 0);
  grid[127] = 0xFFFF;
  EXPECT_EQ(UsedTracks(grid, 1), std::vector<int32_t>(16, 1));
}

}  // namespace
