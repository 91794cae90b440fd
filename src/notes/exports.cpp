// The exports of note extraction, note data and sorting.
#include "korimbal.h"
#include "notes/note_grid.h"
#include "notes/note_table.h"
#include "notes/queue_sort.h"
#include "notes/spectrum_to_notes.h"

extern "C" {

// The result is the OR of the cells examined, spread over 16 integers. All 16 entries of used are
// written even when stepCount is 0 or less, and are then 0.
KORIMBAL_API int32_t KORIMBAL_CALL CheckUseTrack(const uint16_t* grid, int32_t stepCount,
                                                 int32_t* used) noexcept {
  return korimbal::notes::CheckUseTrack(grid, stepCount, used);
}

KORIMBAL_API int32_t KORIMBAL_CALL DelDrum(int32_t byteOffset, uint16_t* activity,
                                           const NoteParams* params, int32_t* work) noexcept {
  return korimbal::notes::DelDrum(byteOffset, activity, *params, work);
}

KORIMBAL_API int32_t KORIMBAL_CALL VdToNote(const uint16_t* activity, const NoteParams* params,
                                            NoteSegment* segments) noexcept {
  return korimbal::notes::VdToNote(activity, *params, segments);
}

KORIMBAL_API int32_t KORIMBAL_CALL CreateNoteTable(int32_t* table, const NoteSegment* segments,
                                                   const NoteParams* params,
                                                   int32_t segmentCount,
                                                   const TempoSegment* tempoMap,
                                                   int32_t tempoCount) noexcept {
  // Only cells covered by a segment are written, and the table is not cleared first. It must
  // arrive zeroed, since LimitNote and CreateNoteData take any nonzero cell as sounding.
  // Boundaries round to the nearest step: with 120 ticks per step, tick 350 gives (350 + 60) / 120
  // = 3. An empty tempo map also returns 0, with the table unchanged.
  return korimbal::notes::CreateNoteTable(table, segments, *params, segmentCount, tempoMap,
                                          tempoCount);
}

KORIMBAL_API int32_t KORIMBAL_CALL LimitNote(int32_t* table, const NoteParams* params,
                                             int32_t* work, int32_t stepCount) noexcept {
  // Cuts notes in the table in place, so it belongs between CreateNoteTable and CreateNoteData.
  // The work area holds 1024 column numbers followed by 1024 scores of two integers each, 3072
  // integers in all, which allows at most 1024 sounding columns in a step.
  return korimbal::notes::LimitNote(table, *params, work, stepCount);
}

KORIMBAL_API int32_t KORIMBAL_CALL CreateNoteData(const int32_t* table, NoteEvent* events,
                                                  const NoteParams* params,
                                                  int32_t stepCount) noexcept {
  // Returns the number of events written, not a status. Nothing bounds the writes, so events needs
  // room for every onset in the table. gridDivision and sensitivity are divisors and must not be
  // 0. With sensitivity 50 the reference level is 2000: a cell of 2000 gives velocity 64, and one
  // of 8000 gives 128, limited to 127.
  return korimbal::notes::CreateNoteData(table, events, *params, stepCount);
}

KORIMBAL_API int32_t KORIMBAL_CALL QSort_e(int32_t* keys, int32_t* companion,
                                           int32_t* queueStarts, int32_t* queueLengths,
                                           const SortSizes* sizes) noexcept {
  return korimbal::notes::QSort_e(keys, companion, queueStarts, queueLengths, *sizes);
}

KORIMBAL_API int32_t KORIMBAL_CALL QuickSort(int32_t* keys, int32_t* companion,
                                             int32_t count) noexcept {
  return korimbal::notes::QuickSort(keys, companion, count);
}

KORIMBAL_API int32_t KORIMBAL_CALL SortNote(NoteEvent* events, int32_t count) noexcept {
  // CreateNoteData emits events column by column, so its output is ordered by time only within one
  // note number.
  return korimbal::notes::SortNote(events, count);
}

}  // extern "C"
