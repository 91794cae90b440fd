#include <cmath>

#include "beat_grid.h"
#include "korimbal/transcription/writers.h"

namespace korimbal::transcription {
namespace {

// Sharps (flats below 0) of the major key on a pitch class: seven semitones
// up the circle of fifths add a sharp.
int SharpsOfMajor(int tonic) {
  const int fifths = (tonic * 7) % 12;
  return fifths > 6 ? fifths - 12 : fifths;
}

}  // namespace

MidiSong TranscriptionSong(const Transcription& t) {
  MidiSong song = TempoMap(t.grid).Song();
  song.name = "korimbal transcription";
  song.noteTrackName = "notes";
  if (t.key) song.key = MidiKeySignature{SharpsOfMajor(t.key->MajorTonic()), t.key->minor};
  // A marker where the chord changes.
  for (const ChordSpan& c : t.chords) {
    if (song.markers.empty() || song.markers.back().text != c.label) {
      song.markers.push_back({std::llround(song.Ticks(c.start)), c.label});
    }
  }
  for (const Note& n : t.notes) {
    song.notes.push_back(MidiNote{std::llround(song.Ticks(n.onset)), std::llround(song.Ticks(n.offset)),
                                  n.pitch, n.velocity, 0});
  }
  return song;
}

void WriteTranscriptionMidi(const std::string& path, const Transcription& t) {
  WriteMidiFile(path, TranscriptionSong(t));
}

}  // namespace korimbal::transcription
