// The transcription as a Standard MIDI File that notation programs and DAWs
// read alike: one tempo clock (the beat grid's tempo map) places the bar
// lines, the chord markers and the notes, and the time and key signatures
// stand in every track. The model's notes go to one track per instrument
// family (--tracks family), or all notes to one track.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "tempo_map.h"
#include "korimbal/transcription/writers.h"

namespace korimbal::transcription {
namespace {

// Sharps (flats below 0) of the major key on a pitch class: seven semitones
// up the circle of fifths add a sharp.
int SharpsOfMajor(int tonic) {
  const int fifths = (tonic * 7) % 12;
  return fifths > 6 ? fifths - 12 : fifths;
}

// A marker on the bar line of every bar whose chord differs from the bar
// before; a bar of "N" (nothing sounds) carries none, and the chord after it
// is marked again.
std::vector<MidiMarker> ChordMarkers(const std::vector<ChordSpan>& chords, const TempoMap& map) {
  std::vector<MidiMarker> markers;
  std::string previous = "N";
  for (std::size_t bar = 0; bar < chords.size(); ++bar) {
    const std::string& label = chords[bar].label;
    if (label != previous && label != "N") {
      const std::int64_t tick = map.BarTick(bar);
      // A bar of no length (a lead-in shorter than a 64th) yields its line.
      if (!markers.empty() && markers.back().tick == tick) markers.pop_back();
      markers.push_back({tick, label});
    }
    previous = label;
  }
  return markers;
}

// A track of notes on `channel`, their seconds read through the clock.
MidiTrack NoteTrack(const std::string& name, const std::vector<Note>& notes,
                    const TempoClock& clock, int channel) {
  MidiTrack track{name, -1, {}};
  track.notes.reserve(notes.size());
  for (const Note& n : notes) {
    track.notes.push_back(MidiNote{std::llround(clock.Ticks(n.onset)), std::llround(clock.Ticks(n.offset)),
                                   n.pitch, n.velocity, channel});
  }
  return track;
}

}  // namespace

MidiSong TranscriptionSong(const Transcription& t) {
  const TempoMap map(t.grid);
  MidiSong song = map.Song();
  song.name = "korimbal transcription";
  if (t.key) song.key = MidiKeySignature{SharpsOfMajor(t.key->MajorTonic()), t.key->minor};
  song.markers = ChordMarkers(t.chords, map);
  const TempoClock clock(song);
  const bool families = t.options.tracks == TranscriptionOptions::Tracks::Family && !t.notes.empty() &&
                        std::all_of(t.notes.begin(), t.notes.end(), [](const Note& n) { return n.family >= 0; });
  if (!families) {
    song.tracks.push_back(NoteTrack("notes", t.notes, clock, 0));
    return song;
  }
  // One track per instrument family that has notes, in the families'
  // order, each on a channel of its own (channel 10, the drums', is never
  // one) with the family's General MIDI program, so that a part can be
  // muted or printed alone.
  for (int family = 0; family < kFamilyCount; ++family) {
    std::vector<Note> part;
    std::copy_if(t.notes.begin(), t.notes.end(), std::back_inserter(part),
                 [&](const Note& n) { return n.family == family; });
    if (part.empty()) continue;
    MidiTrack track = NoteTrack(kFamilyNames[family], part, clock, family);
    track.program = kFamilyPrograms[family];
    song.tracks.push_back(std::move(track));
  }
  return song;
}

void WriteTranscriptionMidi(const std::string& path, const Transcription& t) {
  WriteMidiFile(path, TranscriptionSong(t));
}

}  // namespace korimbal::transcription
