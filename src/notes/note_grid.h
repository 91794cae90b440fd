// The note grid: which of the 16 tracks sound anywhere in a stretch of steps.
#pragma once

#include <cstdint>

namespace korimbal::notes {

// Cells of one note grid step: one per note number 0..127.
inline constexpr std::int64_t kGridCellsPerStep = 128;

// used[t] = 1 when bit t is set in any cell of the first stepCount steps of
// the grid, else 0; a stepCount of 0 or less examines no cell. Returns 0.
int CheckUseTrack(const std::uint16_t* grid, std::int32_t stepCount, std::int32_t* used) noexcept;

}  // namespace korimbal::notes
