// Transcription of a recording with the library: tone spectrum, tempo and
// downbeat, notes, chords per bar and key.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio_io.h"
#include "korimbal.h"
#include "midi_file.h"

namespace korimbal::cli {

struct TranscribeSettings {
  double a4Frequency = 440.0;
  int lowestNote = 24;       // C1
  int noteCount = 84;        // semitones, up to B7
  int binsPerSemitone = 3;
  int framesPerSecond = 100;
  int sensitivity = 25;      // the note threshold is 100000 / sensitivity
  int polyphony = 6;         // most notes at once
  int gridDivision = 384;    // grid steps per 4/4 bar (3840 ticks)
  int threads = 1;
};

struct TranscribedNote {
  double onset = 0;   // s
  double offset = 0;  // s
  int pitch = 0;      // MIDI note number
  int velocity = 0;
};

struct ChordSpan {
  double start = 0;  // s
  double end = 0;
  std::string label;  // "C:maj" ..., "N" where nothing sounds
};

struct Transcription {
  AnalysisParams params{};           // the analysis settings used
  std::vector<std::uint16_t> plane;  // the analysed plane, frameCount frames of N bins
  double seconds = 0;                // length of the recording
  double tempo = 120;                // bpm
  double downbeat = 0;               // s, the first downbeat
  std::vector<double> beats;         // s, the grid that tempo and downbeat imply
  std::vector<double> tempoCurve;    // 180 entries, 60 .. 239 bpm
  MidiSong song;                     // tempo map and notes, 960 ticks per quarter
  std::vector<TranscribedNote> notes;
  std::vector<ChordSpan> chords;     // per bar; the pickup bar first
  std::string key;
};

// Throws InputError for a recording without samples or without sound.
// progress receives the fraction of the analysis done.
Transcription Transcribe(const Audio& audio, const TranscribeSettings& settings,
                         const std::function<void(double)>& progress);

// The analysis settings of a transcription: mono, Hamming windows.
AnalysisParams TranscriptionParams(const TranscribeSettings& settings, std::int32_t sampleRate,
                                   std::int64_t sampleCount);

// The mean of the channels, scaled so that its peak reaches 29000 (about
// -1 dBFS), so that the note threshold does not depend on the recording's
// level. Returns an empty vector for a silent recording.
std::vector<std::int16_t> NormalizedMono(const Audio& audio);

// The number of events CreateNoteData reads out of a note table of `steps`
// steps of `columns` cells: the room its event array needs.
std::int64_t CountNoteStarts(const std::vector<std::int32_t>& table, std::int32_t columns,
                             std::int32_t steps);

}  // namespace korimbal::cli
