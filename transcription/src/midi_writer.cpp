#include <cmath>

#include "beat_grid.h"
#include "korimbal/transcription/writers.h"

namespace korimbal::transcription {

MidiSong TranscriptionSong(const Transcription& t) {
  MidiSong song = TempoMap(t.grid).Song();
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
