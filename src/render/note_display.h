// Note display: note events painted as bevelled piano-roll boxes.
#pragma once

#include <cstdint>

#include "korimbal.h"

namespace korimbal::render {

// Track number of a note event: bits 0-3 of noteWord.
constexpr std::int32_t NoteTrack(std::int32_t noteWord) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(noteWord) & 15u);
}

// Note number of a note event: bits 8-14 of noteWord.
constexpr std::int32_t NoteNumber(std::int32_t noteWord) noexcept {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(noteWord) >> 8) & 127u);
}

// Paints view.noteCount notes, in array order, with the colours of their
// tracks; the view is clipped to the bitmap. Returns 0.
int DrawNote(const BitmapDesc& bitmap, const NoteEvent* notes, const TrackColors* trackColors,
             const NoteView& view, const std::int32_t* trackVisible) noexcept;

}  // namespace korimbal::render
