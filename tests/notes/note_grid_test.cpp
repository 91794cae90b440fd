#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstddef>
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

TEST(CheckUseTrack, CellCountOfTwoToTheTwentyFourStepsIsFormedInSixtyFourBits) {
  // 2^24 steps of 128 cells are 2^31 cells: in 32 bits the count wraps to a
  // negative one and no cell is examined. Only the last cell is set, on a
  // 4 GiB mapping of which only that page is written (the rest reads as
  // zero pages).
  constexpr int32_t kSteps = 1 << 24;
  constexpr std::size_t kCells = std::size_t{kSteps} * 128;
  constexpr std::size_t kBytes = kCells * sizeof(uint16_t);
  void* mapping = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) GTEST_SKIP() << "4 GiB of address space not available";
  ::madvise(mapping, kBytes, MADV_HUGEPAGE);  // fewer faults where the kernel allows
  auto* grid = static_cast<uint16_t*>(mapping);
  grid[kCells - 1] = 0x0004;
  std::vector<int32_t> used(16, kSentinel);
  EXPECT_EQ(CheckUseTrack(grid, kSteps, used.data()), 0);
  std::vector<int32_t> expected(16, 0);
  expected[2] = 1;
  EXPECT_EQ(used, expected);
  ::munmap(mapping, kBytes);
}

}  // namespace
