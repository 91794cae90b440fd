// The tracked beats in musical time: a tempo map of 960 ticks a quarter
// whose seconds are the recording's. Every beat is a quarter (an eighth in
// six-beat bars) and every downbeat a bar line. Tempo changes stand where
// the beats' tempo changes: stretches of beats that lie within a small
// tolerance of one steady tempo share one tempo event. The time before the
// first downbeat is a shorter first bar (a time signature of 64ths) and as
// many whole bars as fit, all at the first stretch's tempo; without beats the
// map is 120 bpm in 4/4.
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
  explicit TempoMap(const BeatGrid& grid);
  // The tick where bar `bar` of BeatGrid::Bars() begins: a bar line, counted
  // in ticks, never through the seconds.
  std::int64_t BarTick(std::size_t bar) const;
  double Ticks(double seconds) const { return song_.Ticks(seconds); }
  // The map as the library's note table reads it.
  std::vector<TempoSegment> LibraryPieces() const;
  // The map as a MIDI file's tempo events (whole microseconds a quarter)
  // and time signatures.
  const MidiSong& Song() const { return song_; }

 private:
  MidiSong song_;
  std::int64_t downbeatTick_ = 0;
  std::int64_t barTicks_ = 4 * kTicksPerQuarter;
  bool leadIn_ = false;  // the grid's bars begin with the time before the first downbeat
};

}  // namespace korimbal::transcription
