// The transcription engine: a recording into tempo, beats, notes, chords per
// bar and key, with the korimbal library's exports. A Transcriber, prepared
// once, runs the stages (analysis, onsets and tempo, beat grid, notes,
// chords and key) on recording after recording and returns the result that
// every writer and front end uses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korimbal.h"
#include "korimbal/transcription/audio.h"
#include "korimbal/transcription/options.h"

namespace korimbal::transcription {

// The instrument families of the model's notes, in the order of their index.
inline constexpr int kFamilyCount = 8;
inline constexpr const char* kFamilyNames[kFamilyCount] = {"bass",  "keys",  "guitar", "strings",
                                                           "brass", "winds", "synth",  "other"};
// The General MIDI program (0 .. 127) a family's track plays on.
inline constexpr int kFamilyPrograms[kFamilyCount] = {33, 0, 25, 48, 61, 73, 81, 0};

struct Note {
  double onset = 0;   // s
  double offset = 0;  // s
  int pitch = 0;      // MIDI note number
  int velocity = 0;   // 1 .. 127
  double confidence = -1;  // 0 .. 1: the model's onset posterior; -1 where the note stage gives none
  double cents = 0;        // mean deviation from equal temperament, -50 .. 50
  int family = -1;         // index into kFamilyNames; -1 where the note stage gives none
};

struct ChordSpan {
  double start = 0;  // s
  double end = 0;
  std::string label;  // "C:maj", "A:min", "G:7", "F:maj7", "D:min7"; "N" where nothing sounds
};

struct Key {
  int tonic = 0;  // pitch class, 0 = C
  bool minor = false;
  std::string Label() const;  // such as "C:maj", "A:min"
  std::string Name() const;   // such as "C major", "A minor" (mir_eval's form)
  int MajorTonic() const;     // the tonic of the major key of the same scale
};

// The analysed plane: frameCount frames of semitoneCount * binsPerSemitone
// values of the mono recording's mix plane, as AnalyzeWaveData2 gives them
// for `params`.
struct Spectrum {
  AnalysisParams params{};
  double a4Frequency = 440.0;
  double levelDb = 0;  // the gain the recording was levelled by before the analysis
  std::vector<std::uint16_t> plane;
};

// The spectrum as the picture shows it: `columns` columns of `bins` values
// from `start` s on, each the largest value of the frames of the plane that
// the column covers, so that a short loud note is not lost between columns.
// It needs nothing else of the plane, and is made as the analysis streams.
struct SpectrumOverview {
  double start = 0;             // s, the first column's left edge
  double secondsPerColumn = 0;
  std::int32_t columns = 0;
  std::int32_t bins = 0;        // semitones * binsPerSemitone, the lowest first
  std::int32_t lowestNote = 0;  // MIDI note number of the lowest bin's semitone
  std::int32_t binsPerSemitone = 1;
  double levelDb = 0;           // the analysis's levelling gain: values read this much louder
  std::vector<std::uint16_t> values;  // column after column

  double end() const { return start + columns * secondsPerColumn; }
};

struct TempoCandidate {
  double bpm = 0;
  double strength = 0;  // the best candidate 1.0
};

// The tracked beats and bars. A recording without a tempo to report (too
// quiet, or no pulse clear enough) has no beats; then tempo is 0 and there
// are no bars.
struct BeatGrid {
  std::vector<double> beats;   // s, ascending, each placed on its onsets
  int beatsPerBar = 4;         // the metre: 2, 3, 4, 5 or 6
  int beatUnit = 4;            // the time signature's denominator: 4; 8 in compound metres (the
                               // onsets' grid: six beats of an eighth; the model: beats of a
                               // dotted quarter)
  int unitsPerBeat = 1;        // beatUnits a beat: 3 for the model's dotted quarters, so that the
                               // time signature is (beatsPerBar x unitsPerBeat) / beatUnit
  int firstDownbeat = 0;       // index into beats of the first downbeat
  double tempo = 0;            // bpm: the tempo that lasts longest
  std::vector<TempoCandidate> candidates;  // up to three, strongest first
  double confidence = 0;       // 0 .. 1: onsets: how clearly the pulse and its level stand
                               // out; model: the mean beat activation at the beats

  bool HasTempo() const { return !beats.empty(); }
  // The first downbeat, s (0 without beats).
  double Downbeat() const;
  bool HasPickup() const { return HasTempo() && Downbeat() > 0.0005; }
  // Every beatsPerBar-th beat from the first downbeat on.
  std::vector<double> Downbeats() const;
  // Bars as [start, end), from 0 s to the end of a recording `seconds`
  // long: the time before the first downbeat (with HasPickup), then from
  // downbeat to downbeat.
  std::vector<std::pair<double, double>> Bars(double seconds) const;
};

// Which note stage found the notes, and with which weights.
struct NoteStageInfo {
  std::string method;       // "model" or "spectral"
  std::string weights;      // "built-in" or the weights file; empty for "spectral"
  std::string checksum;     // the weights' CRC-32, 8 hex digits
  std::string description;  // the provenance stored with the weights
};

struct Transcription {
  std::string input;           // the recording as the JSON names it: its path, or "<array>"
  double seconds = 0;          // length of the recording
  std::int32_t sampleRate = 0;
  std::int32_t channels = 0;   // of the source
  BeatGrid grid;
  std::vector<double> tempoCurve;  // the onsets' periodicity at every whole bpm from
                                   // tempoCurveStartBpm up to maxBpm, the best 1.0
  double tempoCurveStartBpm = 0;
  std::vector<Note> notes;         // by onset
  NoteStageInfo noteStage;         // what found them
  std::vector<ChordSpan> chords;   // per bar of the grid; empty when there is nothing to say
  std::optional<Key> key;          // none when there is nothing to say
  std::vector<std::string> warnings;  // one line each: what was not reported and why
  SpectrumOverview overview;       // what the picture shows, of the time the options ask
  TranscriptionOptions options;    // as used

  double tempo() const { return grid.tempo; }
  double downbeat() const { return grid.Downbeat(); }
  const std::vector<double>& beats() const { return grid.beats; }
};

// The release version of the engine and the command line, such as "1.0.0".
std::string ReleaseVersion();

// The overview of the time [start, end) s of a spectrum (end 0: to its
// end) in `columns` columns; columns 0: one a frame, within 1000 .. 4000.
SpectrumOverview ReduceSpectrum(const Spectrum& spectrum, double start, double end, int columns);

// Fraction 0..1 of the transcription done; called from the worker threads,
// one call at a time, never going back.
using Progress = std::function<void(double fraction)>;

// A prepared transcription: the options validated, the note model's weights
// read and the worker pool started once, then any number of recordings
// transcribed with them. Transcribe() may be called from several threads at
// once; the calls share the pool, so `threads` bounds the threads at work
// (the pool's threads - 1 workers and each calling thread).
// How a transcriber cuts its work; the results are the same for every
// choice (tests make small pieces).
struct WorkSizes {
  int chunkFrames = 0;  // frames per analysis chunk; 0: chosen from the threads and length
  // Files of up to this many samples are read whole, in pieces on the
  // threads; longer ones are read twice, for their peak and then as they
  // are analysed, so that their samples are never held.
  std::int64_t heldSamples = std::int64_t{1} << 24;
};

class Transcriber {
 public:
  // Throws OptionError for options out of range, InputError naming a
  // weights file that cannot be used.
  explicit Transcriber(const TranscriptionOptions& options) : Transcriber(options, WorkSizes{}) {}
  Transcriber(const TranscriptionOptions& options, const WorkSizes& sizes);
  ~Transcriber();
  Transcriber(const Transcriber&) = delete;
  Transcriber& operator=(const Transcriber&) = delete;

  // Throws InputError for a recording without samples, without sound or
  // too short to analyse; InternalError when the library refuses where it
  // should not.
  Transcription Transcribe(const Recording& recording, const Progress& progress = {}) const;
  // The file read on the pool, then transcribed; InputError names the file.
  Transcription TranscribeFile(const std::string& path, const Progress& progress = {}) const;

  // As validated, with the threads resolved.
  const TranscriptionOptions& options() const;
  const NoteStageInfo& noteStage() const;

  // job(i) for every i below count, up to `most` at a time, on the pool (the
  // calling thread one of them): a front end's recordings, each of which
  // transcribes on the same pool. Rethrows the first failure.
  void ForEach(std::size_t count, int most, const std::function<void(std::size_t)>& job) const;

 private:
  struct Prepared;
  std::unique_ptr<Prepared> prepared_;
};

// A Transcriber of these options, for one recording.
Transcription Transcribe(const Recording& recording, const TranscriptionOptions& options,
                         const Progress& progress = {});

}  // namespace korimbal::transcription
