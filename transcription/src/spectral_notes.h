// The spectral note stage: the library's note chain on the analysed plane
// (DelDrum, VdToNote, CreateNoteTable on the beat grid, LimitNote,
// CreateNoteData, SortNote), read out in seconds.
#pragma once

#include <cstdint>
#include <vector>

#include "tempo_map.h"
#include "korimbal/transcription/transcription.h"

namespace korimbal::transcription {

// Grid steps per 4/4 bar (3840 ticks): ten-tick steps.
inline constexpr int kGridDivision = 384;

// The chain's first half, which needs no grid: the activity map (DelDrum)
// and its note segments (VdToNote), their onsets corrected.
std::vector<NoteSegment> FindNoteSegments(const Spectrum& spectrum,
                                          const TranscriptionOptions& options);
// The second half: the segments on the grid's note table, thinned to the
// polyphony and read out.
std::vector<Note> NotesOnGrid(const std::vector<NoteSegment>& segments, const Spectrum& spectrum,
                              const TranscriptionOptions& options, const TempoMap& map);

// The number of events CreateNoteData reads out of a note table of `steps`
// steps of `columns` cells: the room its event array needs.
std::int64_t CountNoteStarts(const std::vector<std::int32_t>& table, std::int32_t columns,
                             std::int32_t steps);

}  // namespace korimbal::transcription
