// Standard MIDI Files: the notes and tempo map the host writes and reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korimbal::transcription {

struct MidiNote {
  std::int64_t startTick = 0;
  std::int64_t endTick = 0;
  int pitch = 60;  // MIDI note number
  int velocity = 64;
  int channel = 0;
};

// A tempo change: from `tick` on, a quarter note lasts microsecondsPerQuarter.
struct MidiTempo {
  std::int64_t tick = 0;
  std::int64_t microsecondsPerQuarter = 500000;
};

struct MidiSong {
  int ticksPerQuarter = 960;
  std::vector<MidiTempo> tempos;  // ascending ticks; empty means 120 bpm
  int beatsPerBar = 4;            // written as an n/4 time signature
  std::vector<MidiNote> notes;

  // Seconds at a tick, through the tempo map.
  double Seconds(std::int64_t tick) const;
  // The tick at a time in seconds, the inverse of Seconds() (not rounded).
  double Ticks(double seconds) const;
};

// Writes a format-1 file: a tempo track (time signature and tempos) and one
// note track. Throws OutputError.
void WriteMidiFile(const std::string& path, const MidiSong& song);

// Reads a format-0 or format-1 file with a metrical time division: tempos
// from any track, notes of every track and channel. Throws InputError.
MidiSong ReadMidiFile(const std::string& path);

}  // namespace korimbal::transcription
