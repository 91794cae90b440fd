// The chain of stages behind Transcribe().
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analysis_stage.h"
#include "bar_pointer.h"
#include "beat_model.h"
#include "beat_grid.h"
#include "beat_tracking.h"
#include "chords_and_key.h"
#include "korimbal/transcription/errors.h"
#include "korimbal/transcription/transcription.h"
#include "model_notes.h"
#include "picture_writer.h"
#include "spectral_notes.h"
#include "steady_noise.h"
#include "tempo_stage.h"
#include "worker_pool.h"

namespace korimbal::transcription {
namespace {

// Below this peak level there is nothing to hear (dither, hiss): no notes,
// tempo, key or chords are reported; a bar below it has the chord N.
constexpr double kQuietestPeakDbfs = -60;
// Below these confidences the tempo (with beats and chords) and the key
// are not reported.
constexpr double kLeastTempoConfidence = 0.02;
constexpr double kLeastKeyCorrelation = 0.5;

// The peak of the samples from `start` to `end` seconds (all by default).
double PeakDbfs(const Recording& recording, double start = 0, double end = -1) {
  const auto at = [&](double seconds) {
    return static_cast<std::size_t>(std::clamp(seconds * recording.sampleRate, 0.0,
                                                static_cast<double>(recording.mono.size())));
  };
  const std::size_t last = end < 0 ? recording.mono.size() : at(end);
  int peak = 0;
  for (std::size_t i = at(start); i < last; ++i) peak = std::max(peak, std::abs(static_cast<int>(recording.mono[i])));
  return peak > 0 ? 20 * std::log10(peak / 32768.0) : -1000;
}

std::string Fixed(double value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

}  // namespace

std::string ReleaseVersion() { return KORIMBAL_RELEASE_VERSION; }

// What a transcriber prepares once: the options, the weights and the pool.
struct Transcriber::Prepared {
  explicit Prepared(const TranscriptionOptions& given)
      : options([&] {
          ValidateOptions(given);
          TranscriptionOptions o = given;
          o.threads = ResolvedThreads(given);
          return o;
        }()),
        pool(options.threads) {
    // The note model's weights, read once: a file that cannot be used is
    // refused before any recording.
    if (options.noteMethod != TranscriptionOptions::NoteMethod::Model) {
      noteStage = NoteStageInfo{"spectral", "", "", ""};
      return;
    }
    if (!options.noteModel.empty()) fromFile.emplace(LoadNoteModel(options.noteModel));
    weights = fromFile ? &*fromFile : &BuiltInNoteModel();
    noteStage = DescribeNoteModel(*weights, fromFile ? options.noteModel : "built-in");
  }

  Transcription Run(const Recording& recording, const Progress& progress) const;

  const TranscriptionOptions options;
  WorkerPool pool;
  std::optional<NoteModel> fromFile;
  const NoteModel* weights = nullptr;  // null for the spectral chain
  NoteStageInfo noteStage;
};

namespace {

// The caller's progress, one call at a time and never going back, from
// whichever thread reports.
class ProgressMeter {
 public:
  explicit ProgressMeter(const Progress& progress) : progress_(progress) {}
  void Report(double fraction) {
    if (!progress_) return;
    const std::lock_guard<std::mutex> hold(lock_);
    if (fraction <= shown_) return;
    shown_ = fraction;
    progress_(fraction);
  }
  // A stage's share of the whole: its own fractions mapped into [from, to].
  Progress Part(double from, double to) {
    if (!progress_) return {};
    return [this, from, to](double f) { Report(from + (to - from) * f); };
  }

 private:
  const Progress& progress_;
  std::mutex lock_;
  double shown_ = 0;
};

}  // namespace

Transcriber::Transcriber(const TranscriptionOptions& options)
    : prepared_(std::make_unique<Prepared>(options)) {}

Transcriber::~Transcriber() = default;

const TranscriptionOptions& Transcriber::options() const { return prepared_->options; }

const NoteStageInfo& Transcriber::noteStage() const { return prepared_->noteStage; }

Transcription Transcriber::Transcribe(const Recording& recording, const Progress& progress) const {
  const WorkerPool::Scope scope(prepared_->pool);
  return prepared_->Run(recording, progress);
}

Transcription Transcriber::TranscribeFile(const std::string& path, const Progress& progress) const {
  const WorkerPool::Scope scope(prepared_->pool);
  const Recording recording = ReadRecording(path, prepared_->options.threads);
  try {
    Transcription t = prepared_->Run(recording, progress);
    t.input = path;
    return t;
  } catch (const InputError& e) {
    throw InputError(path + ": " + e.what());
  }
}

void Transcriber::ForEach(std::size_t count, int most, const std::function<void(std::size_t)>& job) const {
  const WorkerPool::Scope scope(prepared_->pool);
  ForEachTogether(most, count, job);
}

Transcription Transcribe(const Recording& recording, const TranscriptionOptions& options,
                         const Progress& progress) {
  return Transcriber(options).Transcribe(recording, progress);
}

Transcription Transcriber::Prepared::Run(const Recording& recording, const Progress& progress) const {
  ProgressMeter meter(progress);
  Transcription out;
  out.options = options;
  out.seconds = recording.seconds();
  out.sampleRate = recording.sampleRate;
  out.channels = recording.channels;
  const bool model = weights != nullptr;
  out.noteStage = noteStage;
  out.spectrum = AnalyseRecording(recording, options, meter.Part(0, 0.3));
  out.overview = ReduceSpectrum(out.spectrum, options.pictureStart, options.pictureEnd,
                                PicturePlotColumns(options.pictureWidth));

  // The stages after the analysis that do not need each other run side by
  // side: tempo and beats, the key's profile, the notes (the model's, or
  // the chain's segments); then the beats' level and metre from the model's
  // notes; then the chain's notes and the chords on the grid. Each computes
  // what it would alone.
  std::optional<TempoEstimate> tempo;
  std::optional<std::vector<double>> beats;  // tracked where the gates let it
  std::optional<BeatGrid> modelGrid;         // the beat model's, where the recording is heard
  const bool beatModel = options.beatMethod == TranscriptionOptions::BeatMethod::Model;
  std::optional<ChordReader> chords;
  std::vector<NoteSegment> segments;
  std::string notesWarning;
  const bool together = options.threads > 1;
  const double peak = PeakDbfs(recording);
  NoiseMeasure noise;
  Together(together,
           [&] {
             tempo.emplace(EstimateTempo(out.spectrum, options));
             if (peak < kQuietestPeakDbfs) return;
             if (beatModel) {
               const BeatInput input(out.spectrum, tempo->envelopes.raw);
               modelGrid.emplace(ModelBeatGrid(BuiltInBeatModel().Run(input, options.threads), options));
             } else if (tempo->confidence >= kLeastTempoConfidence) {
               beats.emplace(TrackBeats(*tempo, options));
             }
           },
           [&] {
             chords.emplace(out.spectrum, out.seconds);
             noise = MeasureNoise(out.spectrum);
           },
           [&] {
             // The model's notes need no grid; the chain's segments are the
             // half of it that needs none.
             if (model) {
               out.notes = ModelNotes(out.spectrum, options, *weights, &notesWarning);
             } else {
               segments = FindNoteSegments(out.spectrum, options);
             }
           });
  meter.Report(0.9);
  if (recording.fromDifference) {
    out.warnings.push_back("its channels cancel each other out in the mono mix (left = -right): "
                           "analysed as half their difference");
  }
  if (!notesWarning.empty()) out.warnings.push_back(notesWarning);
  out.tempoCurve = tempo->curve;
  out.tempoCurveStartBpm = tempo->curveStartBpm;
  // Nothing to hear, or steady noise: the notes and the pulse found in it
  // are not music (the onsets' periodicity finds a tempo in white noise).
  const bool nothingToHear = peak < kQuietestPeakDbfs;
  const bool steadyNoise = !nothingToHear && noise.SteadyNoise();
  if (!steadyNoise) {
    if (beats) out.grid = TrackBeatGrid(*tempo, *beats, out.notes, out.spectrum, options);
    if (modelGrid) out.grid = std::move(*modelGrid);
  }
  if (nothingToHear || steadyNoise) out.notes.clear();
  if (nothingToHear) {
    out.warnings.push_back("nothing to hear (peak " + Fixed(peak, 1) +
                           " dBFS): no notes, tempo, key or chords reported");
  } else {
    if (steadyNoise) {
      out.grid.candidates.clear();
      out.grid.confidence = 0;
    } else if (!out.grid.HasTempo() && beatModel) {
      out.warnings.push_back("no clear beat (beat activation " + Fixed(out.grid.confidence, 2) +
                             "): no tempo, beats or chords reported");
    } else if (!out.grid.HasTempo()) {
      out.grid.candidates = tempo->candidates;
      out.grid.confidence = tempo->confidence;
      out.warnings.push_back("no clear beat (tempo confidence " + Fixed(tempo->confidence, 2) +
                             "): no tempo, beats or chords reported");
    }
    if (steadyNoise) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "steady noise with no pitch in it (level spread %.2f, %.1f %% of frames with a "
                    "pitch): no notes, tempo, key or chords reported",
                    noise.spread, 100 * noise.tonalFrames);
      out.warnings.push_back(text);
    } else if (chords->keyCorrelation() >= kLeastKeyCorrelation) {
      out.key = chords->key();
    } else {
      out.warnings.push_back("no clear key (correlation " + Fixed(chords->keyCorrelation(), 2) +
                             "): no key reported");
    }
  }
  out.grid.seconds = out.seconds;
  Together(together,
           [&] {
             if (model || nothingToHear || steadyNoise) return;
             out.notes = NotesOnGrid(segments, out.spectrum, options, TempoMap(out.grid));
             const AnalysisParams& p = out.spectrum.params;
             if (p.binsPerSemitone == 3) {
               MeasureCents(out.notes, out.spectrum.plane.data(), p.frameCount, 3 * p.semitoneCount,
                            options.lowestNote, options.framesPerSecond);
             }
           },
           [&] {
             if (!out.grid.HasTempo() || steadyNoise) return;
             out.chords = chords->ChordsPerBar(out.grid);
             // No chord where nothing sounds (the long windows of low notes
             // reach into silence before the first note).
             static const std::string kNoChord = "N";
             for (ChordSpan& c : out.chords) {
               if (PeakDbfs(recording, c.start, c.end) < kQuietestPeakDbfs) c.label = kNoChord;
             }
           });
  meter.Report(1);
  return out;
}

}  // namespace korimbal::transcription
