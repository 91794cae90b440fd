// Note tables: segments placed on a musical grid through the host's tempo
// map (CreateNoteTable), polyphony limiting (LimitNote) and the table read
// out as note events (CreateNoteData).
#pragma once

#include <cstdint>

#include "korimbal.h"

namespace korimbal::notes {

// Ticks in a whole grid division; a grid step is 3840 / gridDivision ticks.
inline constexpr std::int32_t kTicksPerDivision = KORIMBAL_TICKS_PER_BAR;

// Work area of LimitNote: 3072 integers.
inline constexpr std::int32_t kLimitWorkSize = KORIMBAL_LIMITNOTE_WORK_SIZE;

// The tick at timeMs milliseconds on a tempo map of pieceCount (at least 1)
// pieces, rounded half away from zero and limited to the 32-bit range.
std::int32_t TempoLookup(const TempoSegment* tempoMap, std::int32_t pieceCount,
                         double timeMs) noexcept;

// Marks each segment on the table: its level at the onset step, -1 at the
// steps that follow up to the end step. A step of 0 ticks or an empty tempo
// map marks nothing. Returns 0.
int CreateNoteTable(std::int32_t* table, const NoteSegment* segments, const NoteParams& params,
                    std::int32_t segmentCount, const TempoSegment* tempoMap,
                    std::int32_t tempoCount) noexcept;

// Cuts the weakest notes at each step where more than the limit sound.
// Returns 0.
int LimitNote(std::int32_t* table, const NoteParams& params, std::int32_t* work,
              std::int32_t stepCount) noexcept;

// Writes one event per onset cell, by column, then by step. Returns the
// number of events written.
std::int32_t CreateNoteData(const std::int32_t* table, NoteEvent* events,
                            const NoteParams& params, std::int32_t stepCount) noexcept;

}  // namespace korimbal::notes
