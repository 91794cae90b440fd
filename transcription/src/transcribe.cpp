// The chain of stages behind Transcribe().
#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "tempo_map.h"
#include "beat_tracking.h"
#include "chords_and_key.h"
#include "korimbal/transcription/errors.h"
#include "korimbal/transcription/transcription.h"
#include "loudness_index.h"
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
// Recordings longer than this analyse each step's chunks before the
// stages' jobs (StreamSettings::chunksFirst).
constexpr std::int64_t kChunksFirstSeconds = 3600;

// The memory the threads' buffers of the stream held, freed by now, given
// back to the system before the stages that read the whole recording's
// curves: the C library keeps freed blocks for reuse otherwise. Two of the
// stream's tails may ask at once; one trim at a time is all the arenas need.
// Under a sanitizer the heap is the sanitizer's and the C library's
// allocator was never set up, so there is nothing to trim (and two first
// calls at once race in its set-up).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORIMBAL_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORIMBAL_SANITIZED_HEAP 1
#endif
#endif
void ReturnFreedMemory() {
#if defined(__GLIBC__) && !defined(KORIMBAL_SANITIZED_HEAP)
  static std::mutex one;
  const std::lock_guard<std::mutex> lock(one);
  malloc_trim(0);
#endif
}

// Buffers of 4 MB and more (a recording's curves, a stage's per-frame
// features) taken from the system and given back to it as they are freed:
// the C library otherwise raises that bound to the largest block freed so
// far (up to 32 MB) and keeps such blocks in each thread's arena, one arena
// a thread, long after they are needed (three hours on 15 threads then
// peak at 310 MB instead of 265). The analysis's smaller working buffers
// are reused from the arenas, chunk after chunk, as before. Once per
// process, unless its environment set a bound of its own.
void BoundRetainedBuffers() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") != nullptr ||
        (tunables != nullptr && std::strstr(tunables, "mmap_threshold") != nullptr)) {
      return;
    }
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
  });
#endif
}

double PeakDbfs(std::int32_t peak) { return peak > 0 ? 20 * std::log10(peak / 32768.0) : -1000; }

// The least magnitude at or above kQuietestPeakDbfs.
std::int32_t LeastHeard() {
  std::int32_t least = 1;
  while (PeakDbfs(least) < kQuietestPeakDbfs) ++least;
  return least;
}

// A long file's samples as the analysis reads them.
class FileSamples : public SampleSource {
 public:
  FileSamples(MonoFileReader& reader, std::string path, bool difference)
      : reader_(reader), path_(std::move(path)), difference_(difference) {}
  std::int64_t frames() const override { return reader_.info().frames; }
  void Read(std::int64_t count, std::int16_t* out) override { reader_.Read(count, out); }
  void ReadAgain(std::int64_t first, std::int64_t count, std::int16_t* out) override {
    MonoFileReader again(path_, difference_);
    again.Seek(first);
    again.Read(count, out);
  }

 private:
  MonoFileReader& reader_;
  std::string path_;
  bool difference_;
};

// A source whose samples are indexed for their loudness as they are read
// (all at once where they are held), and read to the end when the stream
// has done with them.
class IndexedSamples : public SampleSource {
 public:
  IndexedSamples(SampleSource& source, int threads)
      : source_(source), index_(source.frames(), LeastHeard()) {
    const std::int16_t* held = source.Held();
    if (held == nullptr) return;
    const std::int64_t frames = source.frames();
    const std::int64_t pieces = std::clamp<std::int64_t>(frames >> 20, 1, threads);
    ForEachTogether(threads, static_cast<std::size_t>(pieces), [&](std::size_t k) {
      // pieces of whole blocks
      const std::int64_t first = frames * static_cast<std::int64_t>(k) / pieces / 256 * 256;
      const std::int64_t end = k + 1 == static_cast<std::size_t>(pieces)
                                   ? frames
                                   : frames * static_cast<std::int64_t>(k + 1) / pieces / 256 * 256;
      index_.Add(first, held + first, end - first);
    });
    read_ = frames;
  }
  std::int64_t frames() const override { return source_.frames(); }
  void Read(std::int64_t count, std::int16_t* out) override {
    source_.Read(count, out);
    index_.Add(read_, out, count);
    read_ += count;
  }
  const std::int16_t* Held() const override { return source_.Held(); }
  void ReadAgain(std::int64_t first, std::int64_t count, std::int16_t* out) override {
    source_.ReadAgain(first, count, out);
  }
  // The samples the stream did not need, read into the index.
  void ReadRest() {
    std::vector<std::int16_t> rest(static_cast<std::size_t>(std::min<std::int64_t>(frames() - read_, 1 << 16)));
    while (read_ < frames()) Read(std::min<std::int64_t>(frames() - read_, 1 << 16), rest.data());
  }
  // Whether no sample from `start` to `end` seconds is heard.
  bool Quiet(double start, double end, std::int32_t sampleRate) {
    const auto at = [&](double seconds) {
      return static_cast<std::int64_t>(
          std::clamp(seconds * sampleRate, 0.0, static_cast<double>(frames())));
    };
    return !index_.AnyLoud(at(start), at(end), [this](std::int64_t first, std::int64_t count, std::int16_t* out) {
      ReadAgain(first, count, out);
    });
  }

 private:
  SampleSource& source_;
  LoudnessIndex index_;
  std::int64_t read_ = 0;
};

std::string Fixed(double value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// What the chain is told of its source besides its samples.
struct SourceFacts {
  std::int32_t sampleRate = 0;
  std::int32_t channels = 0;
  std::int32_t peak = 0;        // the largest magnitude of the samples
  bool fromDifference = false;  // see Recording
  bool cancels = false;
};

SourceFacts FactsOf(const Recording& recording, int threads) {
  return SourceFacts{recording.sampleRate, recording.channels, PeakOf(recording, threads),
                     recording.fromDifference, recording.cancels};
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
    BoundRetainedBuffers();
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

  // The chain over the source's samples.
  Transcription Run(SampleSource& source, const SourceFacts& facts, const Progress& progress) const;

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
  return prepared_->Run(source, FactsOf(recording, prepared_->options.threads), progress);
}

Transcription Transcriber::TranscribeFile(const std::string& path, const Progress& progress) const {
  const WorkerPool::Scope scope(prepared_->pool);
  const int threads = prepared_->options.threads;
  try {
    std::optional<MonoFileReader> reader(std::in_place, path);
    const AudioInfo info = reader->info();
    Transcription t;
    if (info.frames >= 0 && info.frames > prepared_->sizes.heldSamples && reader->seekable()) {
      // Read for the peak (and how the channels fold), then again as the
      // analysis goes.
      const MonoScan scan = ScanMono(path, threads);
      if (scan.fromDifference) reader.emplace(path, true);
      FileSamples source(*reader, path, scan.fromDifference);
      t = prepared_->Run(source, SourceFacts{info.sampleRate, info.channels, scan.peak, scan.fromDifference, false},
                         progress);
    } else {
      reader.reset();
      const Recording recording = ReadRecording(path, threads);
      HeldSamples source(recording);
      t = prepared_->Run(source, FactsOf(recording, threads), progress);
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

Transcription Transcriber::Prepared::Run(SampleSource& given, const SourceFacts& facts,
                                         const Progress& progress) const {
  ProgressMeter meter(progress);
  Transcription out;
  out.options = options;
  const std::int32_t sampleRate = facts.sampleRate;
  const std::int32_t channels = facts.channels;
  const std::int32_t peak = facts.peak;
  const std::int64_t frames = given.frames();
  out.seconds = sampleRate > 0 ? static_cast<double>(frames) / sampleRate : 0;
  out.sampleRate = sampleRate;
  out.channels = channels;
  out.noteStage = noteStage;
  const bool model = weights != nullptr;
  const bool beatModel = options.beatMethod == TranscriptionOptions::BeatMethod::Model;

  // The analysis, and the stages that read its plane as it streams: the
  // notes (the model's; the library's chain reads the whole plane, which it
  // keeps), listed first for their long jobs, the onset curves, the beat
  // model's band features or the metre's harmony, the chords' and key's
  // profiles, the picture's overview.
  StreamSettings settings = AnalysisSettings(options, sampleRate, frames, peak, facts.cancels);
  IndexedSamples source(given, options.threads);
  settings.chunkFrames = sizes.chunkFrames;
  // Beyond an hour the analysis's chunks go first in each step: three hours
  // on 15 threads then peak about 8 MB lower (290 MB, within the 300 MB such
  // a recording may take), for a few percent of the time.
  settings.chunksFirst = frames > kChunksFirstSeconds * static_cast<std::int64_t>(sampleRate);
  const AnalysisParams& params = settings.params;
  std::optional<ModelStage> notes;
  std::optional<PlaneKeeper> plane;
  std::vector<PlaneStage*> stages;
  if (model) {
    stages.push_back(&notes.emplace(*weights, params, options));
  } else {
    stages.push_back(&plane.emplace(params, options.a4Frequency));
  }
  OnsetStage onsets(params, options.threads);
  ChordStage chords(params, out.seconds);
  std::optional<OverviewStage> overview(std::in_place, params, options.pictureStart, options.pictureEnd,
                                       PicturePlotColumns(options.pictureWidth), LevelGainDb(settings));
  std::optional<NoiseStage> noise(std::in_place, params, options.threads);
  std::optional<BeatBandStage> bands;
  std::optional<HarmonyStage> harmony;
  stages.insert(stages.end(), {&onsets, &chords, &*overview, &*noise});
  if (beatModel) {
    stages.push_back(&bands.emplace(params));
  } else {
    stages.push_back(&harmony.emplace(params));
  }

  // Tempo and beats need only the onset curves, the noise measure and the
  // beat model's features: they run as soon as those are in, beside the
  // stream's last jobs (the note model's last units). Each computes what it
  // would alone.
  std::optional<TempoEstimate> tempo;
  std::optional<std::vector<double>> beats;  // tracked where the gates let it
  std::optional<BeatGrid> modelGrid;         // the beat model's, where the recording is heard
  std::optional<NoiseMeasure> measured;
  const double peakDbfs = PeakDbfs(peak);
  StreamTail beatStages;
  std::optional<std::vector<ChordSpan>> barChords;  // of the beat model's grid, made beside the stream's end
  beatStages.needs = {&onsets, &*noise, &chords};
  if (beatModel) beatStages.needs.push_back(&*bands);
  beatStages.job = [&] {
    measured.emplace(noise->Measure());
    OnsetCurves curves = onsets.Take();
    // No beats where nothing is heard, nor in steady noise (none would be reported).
    const bool heard = peakDbfs >= kQuietestPeakDbfs && !measured->SteadyNoise();
    const auto estimate = [&] {
      const OnsetCurves read = std::move(curves);
      tempo.emplace(EstimateTempo(read, options));
    };
    // The features, the input and the onset curve (a recording's length of
    // each) freed before the decoder; the decoder beside `then`.
    const auto modelBeats = [&](std::vector<double> onset, const std::function<void()>& then) {
      BeatActivation activation;
      {
        const BeatBands features = bands->Take();
        const BeatInput input(features, onset);
        activation = BuiltInBeatModel().Run(input, options.threads);
      }
      onset = {};
      Together(options.threads > 1,
               [&] {
                 modelGrid.emplace(ModelBeatGrid(activation, options));
                 if (modelGrid->HasTempo()) barChords.emplace(chords.ChordsPerBar(*modelGrid, out.seconds, options.threads));
               },
               then);
    };
    if (beatModel && heard && curves.framesPerSecond == kEnvelopeRate) {
      // The beat model reads the onset curve at the envelopes' rate, which
      // at this rate is the curve itself: it need not wait for the tempo,
      // which runs beside the decoder.
      modelBeats(std::vector<double>(curves.onset.begin(), curves.onset.end()), estimate);
      return;
    }
    estimate();
    if (!heard) return;
    if (beatModel) {
      modelBeats(tempo->envelopes.raw, [] {});
    } else if (tempo->confidence >= kLeastTempoConfidence) {
      beats.emplace(TrackBeats(*tempo, options));
    }
  };
  // The notes as soon as the note model's last units are in (its buffers
  // freed while the beats are decoded); the library's chain keeps the plane.
  std::string notesWarning;
  StreamTail notesDone;
  notesDone.afterMerges = true;
  notesDone.job = [&] {
    if (!model) return;
    out.notes = notes->Finish(&notesWarning);
    notes.reset();
    ReturnFreedMemory();
  };
  // The analysis's buffers, freed by the last step, given back beside it.
  StreamTail giveBack{{}, ReturnFreedMemory};
  StreamPlane(source, settings, stages, meter.Part(0, 0.9), {giveBack, beatStages, notesDone});
  source.ReadRest();
  out.overview = overview->Take();
  overview.reset();
  noise.reset();
  bands.reset();

  // Then the notes; the beats' level and metre from the notes; the chain's
  // notes and the chords on the grid.
  std::optional<Spectrum> spectrum;
  std::vector<NoteSegment> segments;
  const bool together = options.threads > 1;
  // Each stage's buffers freed as soon as it has given its results.
  if (!model) {
    spectrum.emplace(plane->Take());
    plane.reset();
    // The chain's segments are the half of it that needs no grid.
    segments = FindNoteSegments(*spectrum, options);
  }
  const NoiseMeasure& noiseMeasure = *measured;
  meter.Report(0.95);
  if (facts.fromDifference) {
    out.warnings.push_back("its channels cancel each other out in the mono mix (left = -right): "
                           "analysed as half their difference");
  }
  if (!notesWarning.empty()) out.warnings.push_back(notesWarning);
  out.tempoCurve = tempo->curve;
  out.tempoCurveStartBpm = tempo->curveStartBpm;
  // Nothing to hear, or steady noise: the notes and the pulse found in it
  // are not music (the onsets' periodicity finds a tempo in white noise).
  const bool nothingToHear = peakDbfs < kQuietestPeakDbfs;
  const bool steadyNoise = !nothingToHear && noiseMeasure.SteadyNoise();
  if (!steadyNoise) {
    if (beats) out.grid = TrackBeatGrid(*tempo, *beats, out.notes, harmony->Take(), options);
    if (modelGrid) out.grid = std::move(*modelGrid);
  }
  tempo->envelopes = {};  // read by the beats only
  if (nothingToHear || steadyNoise) out.notes.clear();
  if (nothingToHear) {
    out.warnings.push_back("nothing to hear (peak " + Fixed(peakDbfs, 1) +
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
                    noiseMeasure.spread, 100 * noiseMeasure.tonalFrames);
      out.warnings.push_back(text);
    } else if (chords.keyCorrelation() >= kLeastKeyCorrelation) {
      out.key = chords.key();
    } else {
      out.warnings.push_back("no clear key (correlation " + Fixed(chords.keyCorrelation(), 2) +
                             "): no key reported");
    }
  }
  Together(together,
           [&] {
             if (model || nothingToHear || steadyNoise) return;
             out.notes = NotesOnGrid(segments, *spectrum, options, TempoMap(out.grid));
             const AnalysisParams& p = spectrum->params;
             if (p.binsPerSemitone == 3) {
               MeasureCents(out.notes, spectrum->plane.data(), p.frameCount, 3 * p.semitoneCount,
                            options.lowestNote, options.framesPerSecond);
             }
           },
           [&] {
             if (!out.grid.HasTempo() || steadyNoise) return;
             // The beat model's grid is the one reported where it is heard.
             out.chords = barChords ? std::move(*barChords) : chords.ChordsPerBar(out.grid, out.seconds, options.threads);
             // No chord where nothing sounds (the long windows of low notes
             // reach into silence before the first note).
             static const std::string kNoChord = "N";
             for (ChordSpan& c : out.chords) {
               if (source.Quiet(c.start, c.end, sampleRate)) c.label = kNoChord;
             }
           });
  meter.Report(1);
  return out;
}

}  // namespace korimbal::transcription
