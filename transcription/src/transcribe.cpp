// The chain of stages behind Transcribe().
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "analysis_stage.h"
#include "beat_grid.h"
#include "beat_tracking.h"
#include "chords_and_key.h"
#include "korimbal/transcription/errors.h"
#include "korimbal/transcription/transcription.h"
#include "model_notes.h"
#include "picture_writer.h"
#include "spectral_notes.h"
#include "tempo_stage.h"
#include "together.h"

namespace korimbal::transcription {
namespace {

// Below this peak level there is nothing to hear (dither, hiss): no tempo,
// key or chords are reported.
constexpr double kQuietestPeakDbfs = -60;
// Below these confidences the tempo (with beats and chords) and the key
// are not reported.
constexpr double kLeastTempoConfidence = 0.02;
constexpr double kLeastKeyCorrelation = 0.5;

double PeakDbfs(const Recording& recording) {
  int peak = 0;
  for (std::int16_t v : recording.mono) peak = std::max(peak, std::abs(static_cast<int>(v)));
  return peak > 0 ? 20 * std::log10(peak / 32768.0) : -1000;
}

std::string Fixed(double value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

}  // namespace

std::string ReleaseVersion() { return KORIMBAL_RELEASE_VERSION; }

Transcription Transcribe(const Recording& recording, const TranscriptionOptions& given,
                         const Progress& progress) {
  ValidateOptions(given);
  TranscriptionOptions options = given;
  options.threads = ResolvedThreads(given);
  Transcription out;
  out.options = options;
  out.seconds = recording.seconds();
  out.sampleRate = recording.sampleRate;
  out.channels = recording.channels;
  // The note model's weights before the work: a file that cannot be used
  // is refused at once.
  const bool model = options.noteMethod == TranscriptionOptions::NoteMethod::Model;
  std::optional<NoteModel> fromFile;
  if (model && !options.noteModel.empty()) fromFile.emplace(LoadNoteModel(options.noteModel));
  const NoteModel* weights = model ? (fromFile ? &*fromFile : &BuiltInNoteModel()) : nullptr;
  out.noteStage = model ? DescribeNoteModel(*weights, fromFile ? options.noteModel : "built-in")
                        : NoteStageInfo{"spectral", "", "", ""};
  out.spectrum = AnalyseRecording(recording, options, progress);
  out.overview = ReduceSpectrum(out.spectrum, options.pictureStart, options.pictureEnd,
                                PicturePlotColumns(options.pictureWidth));

  // The stages after the analysis that do not need each other run side by
  // side: tempo and beats, the key's profile, the notes (the model's, or
  // the chain's segments); then the beats' level and metre from the model's
  // notes; then the chain's notes and the chords on the grid. Each computes
  // what it would alone.
  std::optional<TempoEstimate> tempo;
  std::optional<std::vector<double>> beats;  // tracked where the gates let it
  std::optional<ChordReader> chords;
  std::vector<NoteSegment> segments;
  const bool together = options.threads > 1;
  const double peak = PeakDbfs(recording);
  Together(together,
           [&] {
             tempo.emplace(EstimateTempo(out.spectrum, options));
             if (peak >= kQuietestPeakDbfs && tempo->confidence >= kLeastTempoConfidence) {
               beats.emplace(TrackBeats(*tempo, options));
             }
           },
           [&] { chords.emplace(out.spectrum, out.seconds); },
           [&] {
             // The model's notes need no grid; the chain's segments are the
             // half of it that needs none.
             if (model) {
               out.notes = ModelNotes(out.spectrum, options, *weights);
             } else {
               segments = FindNoteSegments(out.spectrum, options);
             }
           });
  out.tempoCurve = tempo->curve;
  out.tempoCurveStartBpm = tempo->curveStartBpm;
  if (beats) out.grid = TrackBeatGrid(*tempo, *beats, out.notes, out.spectrum, options);

  if (peak < kQuietestPeakDbfs) {
    out.warnings.push_back("nothing to hear (peak " + Fixed(peak, 1) +
                           " dBFS): no tempo, key or chords reported");
  } else {
    if (!out.grid.HasTempo()) {
      out.grid.candidates = tempo->candidates;
      out.grid.confidence = tempo->confidence;
      out.warnings.push_back("no clear beat (tempo confidence " + Fixed(tempo->confidence, 2) +
                             "): no tempo, beats or chords reported");
    }
    if (chords->keyCorrelation() >= kLeastKeyCorrelation) {
      out.key = chords->key();
    } else {
      out.warnings.push_back("no clear key (correlation " + Fixed(chords->keyCorrelation(), 2) +
                             "): no key reported");
    }
  }
  out.grid.seconds = out.seconds;
  Together(together,
           [&] {
             if (!model) out.notes = NotesOnGrid(segments, out.spectrum, options, TempoMap(out.grid));
           },
           [&] {
             if (out.grid.HasTempo()) out.chords = chords->ChordsPerBar(out.grid);
           });
  return out;
}

}  // namespace korimbal::transcription
