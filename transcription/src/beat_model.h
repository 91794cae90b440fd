// The learned beat stage's network: a small temporal convolutional network
// over features of the analysed plane that gives, per frame at
// kEnvelopeRate frames a second, the probability that a beat and that a
// downbeat falls there. Its input is computed here from the plane and the
// library's onset curve, and nowhere else: training reads it through the
// Python module. Weights come from a file (docs/beat_model_format.md);
// training lives in training/beats and never ships here.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "korimbal/transcription/transcription.h"
#include "note_model.h"
#include "plane_stream.h"

namespace korimbal::transcription {

// The model's input per frame: the library's onset curve compressed, then
// kBeatBands band fluxes and kBeatBands band levels of the plane's log
// levels, then how much the harmony changes there over two spans.
inline constexpr int kBeatBands = 12;
inline constexpr int kBeatHarmonySpans = 2;
inline constexpr int kBeatFeatures = 1 + 2 * kBeatBands + kBeatHarmonySpans;
// A band spans this many semitones upward from MIDI note 24.
inline constexpr int kBeatBandSemitones = 7;
// The harmonic change compares the pitch-class profiles of this many frames
// before a frame and from it on: 0.1 s (a chord struck) and 0.4 s (a chord
// held, the harmony of a beat or a bar).
inline constexpr int kBeatHarmonyFrames[kBeatHarmonySpans] = {10, 40};

// Features of every envelope frame, frames x kBeatFeatures row-major:
//   0: ln(1 + onset / mean of the positive onset values), `onset` the
//      library's onset curve at kEnvelopeRate (TempoEstimate's envelopes.raw);
//   1 + b: band b's flux, the mean over its bins of the rise of
//      x = ln(1 + v / 32) to the next frame (a frame's flux is its rise to
//      the next, as in the onset curve);
//   1 + kBeatBands + b: band b's mean x;
//   1 + 2 kBeatBands + s: the harmonic change at span s, 1 - the cosine of
//      the summed pitch-class profiles of the kBeatHarmonyFrames[s] frames
//      before the frame and of as many from it on, among the envelope
//      frames the plane spans (its frames x kEnvelopeRate / its rate, as the
//      onset curve; 0 where either is empty or beyond them); a frame's profile holds per pitch class the mean x of its bins less
//      the mean over the 12 classes, where positive.
// A plane at another frame rate is read between frames (its flux scaled to
// a rise per envelope frame); bins outside MIDI 24 .. 107 count for no band
// and no pitch class.
std::vector<float> BeatModelInput(const Spectrum& spectrum, const std::vector<double>& onset);

// What the input reads of the plane: every plane frame's band fluxes and
// band means (features 1 .. 2 kBeatBands before the envelope rate's
// reading between frames), and every envelope frame's harmonic change.
struct BeatBands {
  AnalysisParams params{};    // the plane's
  std::vector<float> values;  // plane frames x 2 kBeatBands: the fluxes, then the means
  std::vector<float> harmony;  // envelope frames x kBeatHarmonySpans
};

// The band features as the plane streams, a frame as soon as the next is in.
class BeatBandStage : public PlaneStage {
 public:
  explicit BeatBandStage(const AnalysisParams& params);
  void Plan(const PlaneWindow& window, std::vector<std::function<void()>>& jobs) override;
  std::int32_t Needs() const override { return done_; }
  BeatBands Take() { return std::move(bands_); }

 private:
  // The pitch-class profiles of the last plane frames and of the last
  // envelope frames, in rings, for the harmonic change.
  void Harmony(std::int32_t planeFrames);
  BeatBands bands_;
  std::vector<int> band_, count_, pitchClass_, classCount_;
  std::vector<float> level_;
  std::vector<float> frameChroma_, chroma_;
  std::int32_t done_ = 0;
  std::int32_t envelopeFrames_ = 0;  // the onset curve's frames at kEnvelopeRate
  std::int32_t chromaDone_ = 0;      // envelope frames with a profile
  std::int32_t harmonyDone_ = 0;     // envelope frames with their harmonic change
};

// The band features of a whole plane.
BeatBands BeatBandsOf(const Spectrum& spectrum);

// The input row by row: rows [first, last) on demand, so that the model
// reads a recording's input a chunk at a time and never holds all of it.
class BeatInput {
 public:
  BeatInput(const BeatBands& bands, const std::vector<double>& onset);
  // A whole plane's: its bands computed here.
  BeatInput(const Spectrum& spectrum, const std::vector<double>& onset);
  int Frames() const;
  // Writes (last - first) x kBeatFeatures values, first <= last <= Frames().
  void Rows(int first, int last, float* out) const;

 private:
  void Init();
  BeatBands own_;
  const BeatBands& bands_;
  const std::vector<double>& onset_;
  double onsetMean_ = 1;
};

// A weights file that cannot be used: the message names the file and the problem.
class BeatModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Beat and downbeat probabilities of `frames` frames, each frames values;
// at every kStride-th frame (0, kStride, ...) the probability that the
// metre is compound (its beat three eighths) and the chances of the tempo
// classes, tempoClasses values a row, class i at lowestBpm (highestBpm /
// lowestBpm)^(i / (tempoClasses - 1)) beats a minute.
struct BeatActivation {
  static constexpr int kStride = 20;
  int frames = 0;
  std::vector<float> beat, downbeat;
  int tempoClasses = 0;
  double lowestBpm = 0, highestBpm = 0;
  std::vector<float> compound, tempo;
  int Rows() const { return (frames + kStride - 1) / kStride; }
};

class BeatModel {
 public:
  static constexpr int kFramesPerSecond = 100;

  // Reads a weights file; throws BeatModelError naming the file when it is
  // missing, truncated, of another format version or geometry, or fails
  // its checksum.
  static BeatModel Load(const std::string& path);
  static BeatModel FromBytes(const std::vector<std::uint8_t>& bytes, const std::string& name);

  // The activation of `frames` rows of kBeatFeatures inputs. Frames are
  // processed in units of chunkFrames over `threads` threads (0: one unit a
  // thread, of at least four times the context); each unit recomputes the
  // context it needs, so the result does not depend on the thread count or
  // the unit size (tests use small units). A unit holds its layers' rows in
  // rings of their kernels' spans, whatever its length.
  BeatActivation Run(const std::vector<float>& input, int frames, int threads, int chunkFrames = 0) const;
  // The same over input computed a chunk at a time.
  BeatActivation Run(const BeatInput& input, int threads, int chunkFrames = 0) const;

  // The kernel of the layers' sums, chosen as the note model's: the fastest
  // the processor runs (AVX, else four lanes; KORIMBAL_ISA=sse2 or scalar
  // lowers it), or one of them by name. All give the plain kernel's results
  // bit for bit (a test holds them to it).
  using Kernel = NoteModel::Kernel;
  void UseKernel(Kernel kernel) { sums_ = kernel; }
  static bool Runs(Kernel kernel) { return NoteModel::Runs(kernel); }
  static Kernel FastestKernel() { return NoteModel::FastestKernel(); }

  // Frames either side that one output frame depends on.
  int Halo() const;
  const std::string& note() const { return note_; }
  std::uint32_t checksum() const { return checksum_; }

 private:
  struct Chunk;
  // Writes the input rows [first, last) to its third argument.
  using RowSource = std::function<void(int, int, float*)>;
  BeatActivation Run(const RowSource& input, int frames, int threads, int chunkFrames) const;
  void RunChunk(const RowSource& input, int frames, int first, int last, Chunk& work, BeatActivation& out) const;

  int channels_ = 0, inKernel_ = 0, kernel_ = 0, blocks_ = 0, tempoClasses_ = 0;
  double lowestBpm_ = 0, highestBpm_ = 0;
  std::vector<float> shift_, scale_;  // input standardisation, per feature
  std::vector<float> inW_, inB_, headW_, headB_;
  std::vector<std::vector<float>> convW_, convB_, mixW_, mixB_;  // per block
  Kernel sums_ = Kernel::Fastest;
  std::string note_;
  std::uint32_t checksum_ = 0;
};

// The weights built into the engine, read once.
const BeatModel& BuiltInBeatModel();

}  // namespace korimbal::transcription
