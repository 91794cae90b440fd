// The learned note stage: a small convolutional network over the engine's
// mix plane (frames x 252 bins, 3 per semitone from MIDI 24) that gives, per
// frame and semitone (MIDI 24..107), an onset, a sounding-note and a
// velocity posterior, and the decoder that turns them into notes.
// Weights come from a file (docs/note_model_format.md); training lives in
// training/ and never ships here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <memory>
#include <vector>

#include "korimbal/transcription/transcription.h"

namespace korimbal::transcription {

// A weights file that cannot be used: the message names the file and the problem.
class NoteModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decision thresholds of the decoder. The defaults were chosen on the
// tuning split of the training pieces (`scripts/evaluate --tune`) and are the ones the validation
// scores in docs/quality.md were measured with. A lower onsetThreshold
// finds more notes and more false ones; a higher frameThreshold ends notes
// sooner.
struct DecodeOptions {
  // An onset is a peak of the onset posterior at or above this.
  float onsetThreshold = 0.3f;
  // A peak is at least each of this many frames before it and more than
  // each of as many after it (30 ms: one attack gives one onset).
  int peakWindow = 3;
  // A note lasts while its sounding-note posterior stays at or above this.
  float frameThreshold = 0.3f;
  // Notes shorter than this many frames (10 ms each) are dropped.
  int minFrames = 3;
};

// The model's notes are the transcription's: onset and offset in seconds,
// pitch 24..107, velocity 1..127.
using ModelNote = Note;

// Posteriors of frames [first, first + frames) of a recording, each frames x
// 84, row-major (frame, semitone).
struct Posteriors {
  int frames = 0;
  std::vector<float> onset, frame, velocity;
  int first = 0;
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

  // A unit's buffers, worth keeping from one unit to the next.
  struct Workspace;
  static std::shared_ptr<Workspace> NewWorkspace();
  // The frames either side of a unit that its posteriors read.
  int Context() const { return g_.Halo(); }
  // The posteriors of frames [first, last) of a recording of `frames`
  // frames, from its plane rows [rowsFirst, ...) at `rows`, which hold every
  // frame within Context() of the unit (inside the recording): the values
  // Run gives those frames.
  Posteriors RunUnit(const std::uint16_t* rows, int rowsFirst, int frames, int first, int last,
                     Workspace& workspace) const;

  // Run, then DecodeNotes.
  std::vector<ModelNote> Transcribe(const std::uint16_t* plane, int frames, int bins, int threads,
                                    const DecodeOptions& options, DecodeStats* stats = nullptr) const;

  // The provenance text stored in the file, and the file's CRC-32.
  const std::string& note() const { return note_; }
  std::uint32_t checksum() const { return checksum_; }

 private:
  struct Geometry {
    std::vector<int> shifts;  // harmonic shifts in bins
    int c1 = 0, c = 0, kt1 = 0, kf1 = 0, ktA = 0, kfB = 0, ktC = 0, dilC = 0;
    int Halo() const { return kt1 / 2 + ktA / 2 + dilC * (ktC / 2); }
  };
  // Frames [first, last) into out (which holds them from out.first on),
  // from the rows at plane (frame rowsFirst first).
  void RunChunk(const std::uint16_t* plane, int rowsFirst, int frames, int first, int last, Workspace& work,
                Posteriors& out) const;

  Geometry g_;
  float inputScale_ = 0;
  std::string note_;
  std::uint32_t checksum_ = 0;
  std::vector<float> level_;  // input scaling of every uint16 level
  std::vector<int> gather_;   // conv1 input bin per (harmonic, kernel column, semitone), -1 for zero
  // Tensors with batch norms folded in; shapes as in docs/note_model_format.md.
  std::vector<float> conv1W_, conv1B_, dwA_, pwA_, pwAB_, dwB_, pwB_, pwBB_, dwC_, pwC_, pwCB_, headW_, headB_;
};

// Notes from posteriors: per semitone, onsets are peaks of the onset
// posterior (at least each of the peakWindow frames before, more than each
// of the peakWindow frames after) at or above onsetThreshold; a note lasts from its onset while the sounding-note
// posterior stays at or above frameThreshold, ending at the next onset of
// its pitch at the latest (a re-struck note); notes shorter than minFrames
// are dropped. Velocity: 1 + 126 x the velocity posterior at the onset,
// rounded. Sorted by onset, then pitch. Values that are not finite are
// handled as DecodeStats says and counted there when `stats` is given.
// Throws std::invalid_argument when a posterior does not hold frames x 84
// values.
std::vector<ModelNote> DecodeNotes(const Posteriors& posteriors, const DecodeOptions& options,
                                   DecodeStats* stats = nullptr);

// DecodeNotes over posteriors that come in pieces, frame after frame: each
// piece is decoded as far as the frames after it allow, and only those kept
// that later frames still need, so that the posteriors of a whole
// recording are never held. The notes are DecodeNotes's of all the pieces.
class NoteDecoder {
 public:
  NoteDecoder(const DecodeOptions& options, int frames);
  // The next frames, from the frame after the last piece's.
  void Add(const Posteriors& piece);
  // Once every frame is in.
  std::vector<ModelNote> Finish(DecodeStats* stats = nullptr);

 private:
  struct Open {
    int start = -1;  // -1: no note of this pitch is open
    float velocity = 0;
    bool sounding = false;  // still held by the sounding posterior
  };
  struct Found {
    int start, end, semitone;
    float velocity;
  };
  void Decide(int t);  // frame t, once every frame it reads is in
  float Onset(int t, int k) const;
  void Close(int k, int end);

  DecodeOptions options_;
  int frames_;
  int first_ = 0;   // the first frame held
  int next_ = 0;    // the next frame to decide
  int end_ = 0;     // frames in
  std::vector<float> onset_, frame_, velocity_;  // frames [first_, end_)
  std::vector<Open> open_;
  std::vector<Found> found_;
  std::size_t nonFinite_ = 0;
};

}  // namespace korimbal::transcription
