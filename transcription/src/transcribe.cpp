// The chain of stages behind Transcribe().
#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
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
#include "metre.h"
#include "overview.h"
#include "plane_stream.h"
#include "beat_grid.h"
#include "beat_tracking.h"
#include "chords_and_key.h"
#include "korimbal/transcription/errors.h"
#include "korimbal/transcription/transcription.h"
#include "model_notes.h"
#include "spectral_notes.h"
#include "tempo_stage.h"
#include "worker_pool.h"

namespace korimbal::transcription {
namespace {

// Below this peak level there is nothing to hear (dither, hiss): no tempo,
// key or chords are reported.
constexpr double kQuietestPeakDbfs = -60;
// Below these confidences the tempo (with beats and chords) and the key
// are not reported.
constexpr double kLeastTempoConfidence = 0.02;
constexpr double kLeastKeyCorrelation = 0.5;

// The memory the threads' buffers of the stream held, freed by now, given
// back to the system before the stages that read the whole recording's
// curves: the C library keeps freed blocks for reuse otherwise.
void ReturnFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

double PeakDbfs(std::int32_t peak) { return peak > 0 ? 20 * std::log10(peak / 32768.0) : -1000; }

// A long file's samples as the analysis reads them.
class FileSamples : public SampleSource {
 public:
  FileSamples(MonoFileReader& reader) : reader_(reader) {}
  std::int64_t frames() const override { return reader_.info().frames; }
  void Read(std::int64_t count, std::int16_t* out) override { reader_.Read(count, out); }

 private:
  MonoFileReader& reader_;
};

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

  // The chain over the source's samples, whose largest magnitude is `peak`.
  Transcription Run(SampleSource& source, std::int32_t sampleRate, std::int32_t channels, std::int32_t peak,
                    const Progress& progress) const;

  const TranscriptionOptions options;
  WorkSizes sizes;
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

Transcriber::Transcriber(const TranscriptionOptions& options, const WorkSizes& sizes)
    : prepared_(std::make_unique<Prepared>(options)) {
  prepared_->sizes = sizes;
}

Transcriber::~Transcriber() = default;

const TranscriptionOptions& Transcriber::options() const { return prepared_->options; }

const NoteStageInfo& Transcriber::noteStage() const { return prepared_->noteStage; }

Transcription Transcriber::Transcribe(const Recording& recording, const Progress& progress) const {
  const WorkerPool::Scope scope(prepared_->pool);
  HeldSamples source(recording);
  return prepared_->Run(source, recording.sampleRate, recording.channels,
                        PeakOf(recording, prepared_->options.threads), progress);
}

Transcription Transcriber::TranscribeFile(const std::string& path, const Progress& progress) const {
  const WorkerPool::Scope scope(prepared_->pool);
  const int threads = prepared_->options.threads;
  std::optional<MonoFileReader> reader(std::in_place, path);
  const AudioInfo info = reader->info();
  try {
    Transcription t;
    if (info.frames >= 0 && info.frames > prepared_->sizes.heldSamples && reader->seekable()) {
      // Read for the peak, then again as the analysis goes.
      const std::int32_t peak = MonoPeak(path, threads);
      FileSamples source(*reader);
      t = prepared_->Run(source, info.sampleRate, info.channels, peak, progress);
    } else {
      reader.reset();
      const Recording recording = ReadRecording(path, threads);
      HeldSamples source(recording);
      t = prepared_->Run(source, recording.sampleRate, recording.channels, PeakOf(recording, threads), progress);
    }
    t.input = path;
    return t;
  } catch (const OptionError&) {
    throw;
  } catch (const InputError& e) {
    const std::string message = e.what();
    if (message.rfind(path + ": ", 0) == 0) throw;  // a reading error names the file already
    throw InputError(path + ": " + message);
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

Transcription Transcriber::Prepared::Run(SampleSource& source, std::int32_t sampleRate, std::int32_t channels,
                                         std::int32_t peak, const Progress& progress) const {
  ProgressMeter meter(progress);
  Transcription out;
  out.options = options;
  const std::int64_t frames = source.frames();
  out.seconds = sampleRate > 0 ? static_cast<double>(frames) / sampleRate : 0;
  out.sampleRate = sampleRate;
  out.channels = channels;
  out.noteStage = noteStage;
  const bool model = weights != nullptr;
  const bool beatModel = options.beatMethod == TranscriptionOptions::BeatMethod::Model;

  // The analysis, and the stages that read its plane as it streams: the
  // onset curves, the beat model's band features or the metre's harmony,
  // the chords' and key's profiles, the picture's overview, and the notes
  // (the model's; the library's chain reads the whole plane, which it
  // keeps).
  StreamSettings settings = AnalysisSettings(options, sampleRate, frames, peak);
  settings.chunkFrames = sizes.chunkFrames;
  const AnalysisParams& params = settings.params;
  OnsetStage onsets(params, options.threads);
  ChordStage chords(params, out.seconds);
  OverviewStage overview(params);
  std::optional<BeatBandStage> bands;
  std::optional<HarmonyStage> harmony;
  std::optional<ModelStage> notes;
  std::optional<PlaneKeeper> plane;
  std::vector<PlaneStage*> stages{&onsets, &chords, &overview};
  if (beatModel) {
    stages.push_back(&bands.emplace(params));
  } else {
    stages.push_back(&harmony.emplace(params));
  }
  if (model) {
    stages.push_back(&notes.emplace(*weights, params, options));
  } else {
    stages.push_back(&plane.emplace(params, options.a4Frequency));
  }
  StreamPlane(source, settings, stages, meter.Part(0, 0.9));
  out.overview = overview.Take();
  ReturnFreedMemory();

  // Then what needs the whole recording: tempo and beats beside the chain's
  // note segments; the beats' level and metre from the notes; the chain's
  // notes and the chords on the grid. Each computes what it would alone.
  std::optional<TempoEstimate> tempo;
  std::optional<std::vector<double>> beats;  // tracked where the gates let it
  std::optional<BeatGrid> modelGrid;         // the beat model's, where the recording is heard
  std::optional<Spectrum> spectrum;
  std::vector<NoteSegment> segments;
  const bool together = options.threads > 1;
  const double peakDbfs = PeakDbfs(peak);
  if (model) {
    std::string notesWarning;
    out.notes = notes->Finish(&notesWarning);
    if (!notesWarning.empty()) out.warnings.push_back(notesWarning);
  } else {
    spectrum.emplace(plane->Take());
  }
  Together(together,
           [&] {
             tempo.emplace(EstimateTempo(onsets.Take(), options));
             if (peakDbfs < kQuietestPeakDbfs) return;
             if (beatModel) {
               const BeatBands features = bands->Take();
               const BeatInput input(features, tempo->envelopes.raw);
               modelGrid.emplace(ModelBeatGrid(BuiltInBeatModel().Run(input, options.threads), options));
             } else if (tempo->confidence >= kLeastTempoConfidence) {
               beats.emplace(TrackBeats(*tempo, options));
             }
           },
           [&] {
             // The chain's segments are the half of it that needs no grid.
             if (!model) segments = FindNoteSegments(*spectrum, options);
           });
  meter.Report(0.95);
  out.tempoCurve = tempo->curve;
  if (beats) out.grid = TrackBeatGrid(*tempo, *beats, out.notes, harmony->Take(), options);
  if (modelGrid) out.grid = std::move(*modelGrid);

  if (peakDbfs < kQuietestPeakDbfs) {
    out.warnings.push_back("nothing to hear (peak " + Fixed(peakDbfs, 1) +
                           " dBFS): no tempo, key or chords reported");
  } else {
    if (!out.grid.HasTempo() && beatModel) {
      out.warnings.push_back("no clear beat (beat activation " + Fixed(out.grid.confidence, 2) +
                             "): no tempo, beats or chords reported");
    } else if (!out.grid.HasTempo()) {
      out.grid.candidates = tempo->candidates;
      out.grid.confidence = tempo->confidence;
      out.warnings.push_back("no clear beat (tempo confidence " + Fixed(tempo->confidence, 2) +
                             "): no tempo, beats or chords reported");
    }
    if (chords.keyCorrelation() >= kLeastKeyCorrelation) {
      out.key = chords.key();
    } else {
      out.warnings.push_back("no clear key (correlation " + Fixed(chords.keyCorrelation(), 2) +
                             "): no key reported");
    }
  }
  Together(together,
           [&] {
             if (model) return;
             out.notes = NotesOnGrid(segments, *spectrum, options, TempoMap(out.grid));
             const AnalysisParams& p = spectrum->params;
             if (p.binsPerSemitone == 3) {
               MeasureCents(out.notes, spectrum->plane.data(), p.frameCount, 3 * p.semitoneCount,
                            options.lowestNote, options.framesPerSecond);
             }
           },
           [&] {
             if (out.grid.HasTempo()) out.chords = chords.ChordsPerBar(out.grid, out.seconds);
           });
  meter.Report(1);
  return out;
}

}  // namespace korimbal::transcription
