// The beat grid in musical time: a tempo map of 960 ticks a quarter whose
// seconds are the recording's. The time before the first downbeat is one
// pickup bar of four quarters (left out when the downbeat is at 0 s), then
// the grid's tempo.
#pragma once

#include <cstdint>
#include <vector>

#include "korimbal.h"
#include "korimbal/transcription/midi_file.h"
#include "korimbal/transcription/transcription.h"

namespace korimbal::transcription {

inline constexpr int kTicksPerQuarter = 960;
inline constexpr int kTicksPerBar = KORIMBAL_TICKS_PER_BAR;  // four quarters

class TempoMap {
 public:
  explicit TempoMap(const BeatGrid& grid) : grid_(grid) {}
  // The tick of the first downbeat: the end of the pickup bar.
  std::int64_t DownbeatTick() const { return grid_.HasPickup() ? kTicksPerBar : 0; }
  double Ticks(double seconds) const;
  // The map as the library's note table reads it.
  std::vector<TempoSegment> LibraryPieces() const;
  // The map as a MIDI file's tempo events (whole microseconds a quarter).
  MidiSong Song() const;

 private:
  BeatGrid grid_;
};

}  // namespace korimbal::transcription
