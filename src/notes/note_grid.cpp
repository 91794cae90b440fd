#include "notes/note_grid.h"

namespace korimbal::notes {

int CheckUseTrack(const std::uint16_t* grid, std::int32_t stepCount, std::int32_t* used) noexcept {
  // The cell count is formed in 64 bits: a grid of more than 16777215 steps
  // has more cells than a 32-bit count can hold.
  const std::int64_t cellCount = stepCount > 0 ? stepCount * kGridCellsPerStep : 0;
  unsigned tracks = 0;
  for (std::int64_t i = 0; i < cellCount; ++i) tracks |= grid[i];
  for (int t = 0; t < 16; ++t) used[t] = (tracks >> t) & 1u ? 1 : 0;
  return 0;
}

}  // namespace korimbal::notes
