// The chain of stages behind Transcribe().
#include <cmath>
#include <string>

#include "analysis_stage.h"
#include "beat_grid.h"
#include "chords_and_key.h"
#include "korimbal/transcription/errors.h"
#include "korimbal/transcription/transcription.h"
#include "spectral_notes.h"
#include "tempo_stage.h"

namespace korimbal::transcription {
namespace {

template <typename T>
void CheckRange(const char* option, T value, T low, T high) {
  // Written so that NaN fails too.
  if (!(value >= low && value <= high)) {
    throw InputError(std::string(option) + ": " + std::to_string(value) + " is outside " +
                     std::to_string(low) + " .. " + std::to_string(high));
  }
}

}  // namespace

std::string ReleaseVersion() { return KORIMBAL_RELEASE_VERSION; }

void TranscriptionOptions::Check() const {
  CheckRange("--a4", a4Frequency, 200.0, 1000.0);
  CheckRange("--lowest-note", lowestNote, 0, 120);
  CheckRange("--notes", noteCount, 12, 128);
  CheckRange("--bins", binsPerSemitone, 1, 9);
  CheckRange("--fps", framesPerSecond, 20, 400);
  CheckRange("--sensitivity", sensitivity, 1, 10000);
  CheckRange("--polyphony", polyphony, 1, 64);
  CheckRange("--threads", threads, 1, 1024);
  if (lowestNote + noteCount > 128) {
    throw InputError("--notes: " + std::to_string(noteCount) + " semitones from note " +
                     std::to_string(lowestNote) + " pass note 127");
  }
}

Transcription Transcribe(const Recording& recording, const TranscriptionOptions& options,
                         const Progress& progress) {
  options.Check();
  Transcription out;
  out.options = options;
  out.seconds = recording.seconds();
  out.sampleRate = recording.sampleRate;
  out.channels = recording.channels;
  out.spectrum = AnalyseRecording(recording, options, progress);

  const TempoEstimate tempo = EstimateTempo(out.spectrum);
  out.tempoCurve = tempo.curve;
  ChordReader chords(out.spectrum, out.seconds);
  out.key = chords.key();
  out.grid.tempo = tempo.tempo;
  out.grid.downbeat = tempo.downbeat;
  out.grid.seconds = out.seconds;
  out.grid.downbeat = chords.AlignDownbeat(out.grid);

  out.notes = SpectralNotes(out.spectrum, options, TempoMap(out.grid));
  out.chords = chords.ChordsPerBar(out.grid);
  return out;
}

}  // namespace korimbal::transcription
