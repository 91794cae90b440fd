// The learned note stage: a small convolutional network over the engine's
// mix plane (frames x 252 bins, 3 per semitone from MIDI 24) that gives, per
// frame and semitone (MIDI 24..107), an onset, a sounding-note, an offset
// and a velocity posterior and the chances of eight instrument families,
// and the decoder that turns them into notes.
// Weights come from a file (docs/note_model_format.md); training lives in
// training/ and never ships here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "korimbal/transcription/note_stage.h"
#include "korimbal/transcription/transcription.h"

namespace korimbal::transcription {

// A weights file that cannot be used: the message names the file and the problem.
class NoteModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decision thresholds of the decoder. The defaults were chosen on the
// tuning split of the training pieces (`scripts/evaluate --tune`) and are
// the ones the validation scores in docs/quality.md were measured with. A
// lower onsetThreshold finds more notes and more false ones; a higher
// frameThreshold or a lower offsetThreshold ends notes sooner.
struct DecodeOptions {
  // An onset is a peak of the onset posterior at or above this.
  float onsetThreshold = 0.35f;
  // A peak is at least each of this many frames before it and more than
  // each of as many after it (30 ms: one attack gives one onset).
  int peakWindow = 3;
  // A note lasts while its sounding-note posterior stays at or above this,
  float frameThreshold = 0.35f;
  // and ends at the first peak of its offset posterior at or above this
  // (a peak of the three frames around it) once it is minFrames long.
  float offsetThreshold = 0.4f;
  // Notes shorter than this many frames (10 ms each) are dropped.
  int minFrames = 3;
  // Notes whose confidence (the onset posterior at their onset) is below
  // this are dropped.
  float minConfidence = 0.0f;
  // An onset peak while the pitch still sounds starts a new note only at or
  // above this (DecoderConstants).
  float restrikeThreshold = static_cast<float>(DecoderConstants{}.restrikeThreshold);
};

// What the decoder set aside: posterior values that are not finite numbers
// (a network whose weights overflow gives NaN), each read as 0 (no onset,
// not sounding), and notes whose velocity posterior is not a finite number,
// dropped.
struct DecodeStats {
  std::size_t nonFiniteValues = 0;
  std::size_t droppedNotes = 0;
};

class NoteModel {
 public:
  static constexpr int kBins = 252;
  static constexpr int kSemitones = 84;
  static constexpr int kLowestNote = 24;
  static constexpr int kFramesPerSecond = 100;

  // Weights files are tens of kilobytes: anything far larger is not one,
  // and is refused once this much has been read.
  static constexpr std::size_t kLargestFile = std::size_t{16} << 20;

  // Reads a weights file; throws NoteModelError naming the file when it is
  // missing, unreadable, too large, truncated, of another format version or
  // geometry, or fails its checksum.
  static NoteModel Load(const std::string& path);
  // The same from bytes already in memory; `name` is used in messages.
  static NoteModel FromBytes(const std::vector<std::uint8_t>& bytes, const std::string& name);

  static constexpr int kChunkFrames = 256;

  // The posteriors of `frames` frames of `bins` (must be 252) levels.
  // Frames are processed in units of chunkFrames spread over `threads`
  // threads; each unit recomputes the context it needs, so the result is
  // the same for every thread count and unit size (tests use small units).
  Posteriors Run(const std::uint16_t* plane, int frames, int bins, int threads,
                 int chunkFrames = kChunkFrames) const;

  // The kernel of the layers' sums: the fastest the processor runs (AVX,
  // else the four-lane one; KORIMBAL_ISA=sse2 or scalar lowers it as it
  // lowers the library's), or one of them by name. All give the plain
  // kernel's results bit for bit (a test holds them to it; benchmarks
  // compare their speeds).
  enum class Kernel { Fastest, Plain, Sse, Avx };
  void UseKernel(Kernel kernel) { kernel_ = kernel; }
  // Whether this processor runs the kernel (AVX needs AVX; the others run anywhere).
  static bool Runs(Kernel kernel);
  // The one Fastest stands for on this processor.
  static Kernel FastestKernel();

  // A unit's buffers, worth keeping from one unit to the next.
  struct Workspace;
  static std::shared_ptr<Workspace> NewWorkspace();
  // The frames either side of a unit that its posteriors read.
  int Context() const { return g_.Halo(); }
  // The posteriors of frames [first, last) of a recording of `frames`
  // frames (out.first = first), from its plane rows [rowsFirst, ...) at
  // `rows`, which hold every frame within Context() of the unit (inside
  // the recording): the values Run gives those frames.
  Posteriors RunUnit(const std::uint16_t* rows, int rowsFirst, int frames, int first, int last,
                     Workspace& workspace) const;

  // The provenance text stored in the file, and the file's CRC-32.
  const std::string& note() const { return note_; }
  std::uint32_t checksum() const { return checksum_; }

 private:
  struct Geometry {
    std::vector<int> shifts;  // harmonic shifts in bins
    std::vector<int> offsets;  // the semitone offsets that block D mixes
    int c1 = 0, c = 0, kt1 = 0, kf1 = 0, ktA = 0, kfB = 0, ktC = 0, dilC = 0, m = 0;
    int Halo() const { return kt1 / 2 + ktA / 2 + dilC * (ktC / 2); }
  };
  // Frames [first, last) into out (which holds them from out.first on),
  // from the rows at plane (frame rowsFirst first).
  void RunChunk(const std::uint16_t* plane, int rowsFirst, int frames, int first, int last, Workspace& work,
                Posteriors& out) const;

  Geometry g_;
  Kernel kernel_ = Kernel::Fastest;
  float inputScale_ = 0;
  std::string note_;
  std::uint32_t checksum_ = 0;
  std::vector<float> level_;  // input scaling of every uint16 level
  std::vector<int> gather_;   // conv1 input bin per (harmonic, kernel column, semitone), -1 for zero
  // Tensors with batch norms folded in; shapes as in docs/note_model_format.md.
  std::vector<float> conv1W_, conv1B_, dwA_, pwA_, pwAB_, dwB_, pwB_, pwBB_, pwD1_, pwD2_, pwD2B_, dwC_, pwC_,
      pwCB_, headW_, headB_;
};

// Notes from posteriors: per semitone, onsets are peaks of the onset
// posterior (at least each of the peakWindow frames before, more than each
// of the peakWindow frames after) at or above onsetThreshold, and at or
// above restrikeThreshold while the pitch's note still sounds; a note lasts
// from its onset while the sounding-note posterior stays at or above
// frameThreshold, ending at its first offset peak once it is minFrames
// long, and at the next onset of its pitch at the latest (a re-struck
// note); notes shorter than minFrames or less confident than minConfidence
// are dropped. Velocity: 1 + 126 x the velocity posterior at the onset,
// rounded; confidence: the onset posterior there; family: the family of
// the highest chance summed over the note's frames (-1 where all are
// alike, as for weights without a family output). Sorted by onset, then
// pitch; cents are left 0 (MeasureCents). Values that are not finite are
// handled as DecodeStats says and counted there when `stats` is given.
// Throws std::invalid_argument when a posterior does not hold frames x 84
// (x 8) values.
std::vector<Note> DecodeNotes(const Posteriors& posteriors, const DecodeOptions& options,
                              DecodeStats* stats = nullptr);

// DecodeNotes over posteriors that come in pieces, frame after frame: each
// frame is decided once the frames after it that its peaks read are in,
// and only the frames later decisions read are kept, so that the
// posteriors of a whole recording are never held. With the plane's rows at
// hand as frames are decided, each note's cents are measured on the way
// (MeasureCents's, frame by frame). The notes are DecodeNotes's of all the
// pieces (and MeasureCents's cents where rows are given).
class NoteDecoder {
 public:
  NoteDecoder(const DecodeOptions& options, int frames);
  // The next frames, from the frame after the last piece's (piece.first);
  // `row` (if given) gives the plane's row of any frame from the first
  // frame not yet decided on (frames x 252 levels, 3 bins a semitone).
  void Add(const Posteriors& piece, const std::function<const std::uint16_t*(int frame)>& row = {});
  // The first frame not yet decided: decisions read from peakWindow before it.
  int next() const { return next_; }
  // Once every frame is in.
  std::vector<Note> Finish(DecodeStats* stats = nullptr);

 private:
  struct Open {
    int start = -1;          // -1: no note of this pitch has begun
    float velocity = 0, confidence = 0;
    bool sounding = false;   // still held by the sounding posterior
    std::array<float, kFamilyCount> chance{};
    double centsSum = 0, centsWeight = 0;
  };
  struct Found {
    int start, end, semitone;
    float velocity, confidence;
    int family;
    double cents;
  };
  void Decide(int t, const std::uint16_t* row);
  float At(const std::vector<float>& values, int t, int k) const;
  bool OffsetPeak(int t, int k) const;
  void Close(int k, int end);

  DecodeOptions options_;
  int frames_;
  bool measured_ = false;  // rows were given: cents measured
  int first_ = 0;  // the first frame held
  int next_ = 0;   // the next frame to decide
  int end_ = 0;    // frames in
  std::vector<float> onset_, frame_, offset_, velocity_, family_;  // frames [first_, end_)
  std::vector<Open> open_;
  std::vector<Found> found_;
  std::size_t nonFinite_ = 0;
};

// Each note's mean deviation from equal temperament in cents (within +-50),
// read off the plane (frames x bins levels, 3 bins a semitone from MIDI
// lowestNote, the middle one on the tempered pitch): per frame of the note
// the peak of its semitone's three bins, placed between bins by a parabola
// through the logarithms of the peak and its neighbours, the frames
// weighted by the peak's level. Notes outside the plane keep 0.
void MeasureCents(std::vector<Note>& notes, const std::uint16_t* plane, int frames, int bins, int lowestNote,
                  int framesPerSecond);

}  // namespace korimbal::transcription
