// The library's quicksort: signed 32-bit keys sorted ascending, the same
// exchanges applied to a companion array (QSort_e, QuickSort) or to note
// events (SortNote).
#pragma once

#include <cstdint>

#include "korimbal.h"

namespace korimbal::notes {

// Sorts sizes.count keys with the caller's circular queue of
// sizes.capacity range starts and lengths, which it writes as it goes.
// Returns 0.
int QSort_e(std::int32_t* keys, std::int32_t* companion, std::int32_t* queueStarts,
            std::int32_t* queueLengths, const SortSizes& sizes) noexcept;

// QSort_e's result without a caller's queue; never fails. Returns 0.
int QuickSort(std::int32_t* keys, std::int32_t* companion, std::int32_t count) noexcept;

// Orders events by start tick, then track, as QSort_e orders their keys
// start * 16 + track; never fails. Returns 0.
int SortNote(NoteEvent* events, std::int32_t count) noexcept;

// The two ways QuickSort and SortNote may take, for tests and benchmarks.
//
// The queue procedure with pending ranges on a fixed stack instead of a
// queue: the same result for any keys.
void SortByProcedure(std::int32_t* keys, std::int32_t* companion, std::int32_t count) noexcept;
void SortEventsByProcedure(NoteEvent* events, std::int32_t count) noexcept;

// Where all keys are distinct, every correct sort gives the same result:
// these sort them by radix in O(n) and return true. Where two keys are
// equal, the count is below kDistinctPathMinimum or the scratch memory
// cannot be had, they return false and leave the arrays untouched.
inline constexpr std::int32_t kDistinctPathMinimum = 64;
bool SortDistinctKeys(std::int32_t* keys, std::int32_t* companion, std::int32_t count) noexcept;
bool SortDistinctEvents(NoteEvent* events, std::int32_t count) noexcept;

}  // namespace korimbal::notes
