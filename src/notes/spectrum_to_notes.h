// Spectrum to notes: an activity map from one spectrum plane (DelDrum) and
// note segments from the activity map (VdToNote).
#pragma once

#include <cstdint>

#include "korimbal.h"

namespace korimbal::notes {

// Most segments that VdToNote writes in one call.
inline constexpr std::int32_t kMaxSegments = KORIMBAL_MAX_NOTE_SEGMENTS;

// Reads one value per semitone and frame from the spectrum view (byteOffset
// bytes past params.spectrumBase), removes broadband energy by comparing each
// semitone with its two neighbours on either side, then discounts overtones
// or, with params.monophonic, keeps the strongest fundamental of each frame.
// Writes the frameCount x semitoneCount activity map; work (semitoneCount
// integers) keeps the last row as it stood before the second pass. With
// monophonic set and no semitones nothing is written. Returns 0.
int DelDrum(std::int32_t byteOffset, std::uint16_t* activity, const NoteParams& params,
            std::int32_t* work) noexcept;

// Finds notes in the scanned columns of an activity map and writes one
// segment per note, grouped by column, in order of time within a column, at
// most kMaxSegments. Returns the number of segments written.
std::int32_t VdToNote(const std::uint16_t* activity, const NoteParams& params,
                      NoteSegment* segments) noexcept;

}  // namespace korimbal::notes
