// Standard MIDI Files: the notes and tempo map the host writes and reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// From `tick` on, bars of numerator beats of a 1/denominator note.
struct MidiTimeSignature {
  std::int64_t tick = 0;
  int numerator = 4;
  int denominator = 4;  // a power of two, 1 .. 64
};

struct MidiKeySignature {
  int sharps = 0;  // -7 .. 7, flats below 0
  bool minor = false;
};

// A marker meta event: text at a tick, such as a chord label.
struct MidiMarker {
  std::int64_t tick = 0;
  std::string text;
};

// A track of notes: its name, its General MIDI program (where given) and
// its notes, each on its own channel.
struct MidiTrack {
  std::string name;     // written where given
  int program = -1;     // 0 .. 127, written on the notes' channel; -1: none
  std::vector<MidiNote> notes;
};

struct MidiSong {
  int ticksPerQuarter = 960;
  std::vector<MidiTempo> tempos;  // ascending ticks; empty means 120 bpm
  int beatsPerBar = 4;            // without timeSignatures: an n/4 time signature at tick 0
  std::vector<MidiTimeSignature> timeSignatures;  // ascending ticks; written where given
  std::optional<MidiKeySignature> key;            // written at tick 0 where given
  std::vector<MidiMarker> markers;                // on the tempo track
  std::string name;                               // the tempo track's name, where given
  std::vector<MidiTrack> tracks;                  // after the tempo track, in order

  // The notes of every track, by start tick and pitch.
  std::vector<MidiNote> Notes() const;
  // Seconds at a tick, through the tempo map (TempoClock for many ticks).
  double Seconds(std::int64_t tick) const;
  // The tick at a time in seconds, the inverse of Seconds() (not rounded).
  double Ticks(double seconds) const;
};

// Seconds at ticks of one song in logarithmic time per tick: the time at each
// tempo change is summed once, in the order MidiSong::Seconds sums it, so
// both give the same value.
class TempoClock {
 public:
  explicit TempoClock(const MidiSong& song);
  double Seconds(std::int64_t tick) const;
  // The tick at a time in seconds (not rounded), as MidiSong::Ticks gives it.
  double Ticks(double seconds) const;

 private:
  const MidiSong& song_;
  std::vector<double> secondsAt_;  // at each tempo change
};

// The largest MIDI file read: 16 MiB, far above what a song needs.
inline constexpr std::size_t kMaxMidiBytes = std::size_t{16} << 20;

// Writes a format-1 file: a tempo track (name, time signatures, key
// signature, tempos and markers), then each of the song's tracks with its
// name, the time and key signatures again (notation programs read them from
// the track they engrave), its program and its notes. Throws OutputError.
void WriteMidiFile(const std::string& path, const MidiSong& song);

// Reads a format-0 or format-1 file with a metrical time division: tempos
// from any track, and a MidiTrack of every track that holds notes (of any
// channel). The header is checked
// before the rest is read, and at most kMaxMidiBytes are. Throws InputError.
MidiSong ReadMidiFile(const std::string& path);

}  // namespace korimbal::transcription
