// The chords and key stage: pitch-class profiles of the spectrum (AnlChord1)
// scored against templates for the 24 major and minor triads and the
// dominant, major and minor seventh chords (AnlChord2); the key by the
// Krumhansl-Kessler profiles; the chord of every bar of the beat grid.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "korimbal.h"
#include "korimbal/transcription/transcription.h"
#include "plane_stream.h"

namespace korimbal::transcription {

// Weights by pitch class (0 = C).
using PitchClassWeights = std::array<double, 12>;

struct ChordTemplate {
  int root = 0;         // pitch class
  std::string quality;  // "maj", "min", "7", "maj7", "min7"
  PitchClassWeights weights{};
  std::string Label() const;  // such as "C:maj", "A:min", "G:7"
};

// 24 triads, then 36 seventh chords. A chord tone weighs 12 / (tones in the
// chord), every other pitch class -1, so a seventh chord beats its triad
// only when the seventh sounds at about a quarter of the triad's tones.
const std::vector<ChordTemplate>& ChordVocabulary();

std::string PitchClassName(int pitchClass);  // "C", "C#", ... "B"

// Scores the vocabulary against AnlChord1 profiles with AnlChord2. Profile
// index i is the pitch class (firstClass + i) % 12, firstClass being that of
// the spectrum's semitone 0.
class ChordScorer {
 public:
  ChordScorer(int firstClass, const Key& key, int diatonicBonusPercent);
  // The best template's label, "N" for a profile without a positive entry;
  // on equal scores the first in vocabulary order.
  std::string BestLabel(const std::array<std::int32_t, 12>& profile) const;

 private:
  // The index of the best template, -1 for a profile without a positive entry.
  std::ptrdiff_t Best(const std::array<std::int32_t, 12>& profile) const;
  ChordParams params_{};
  std::vector<double> templates_;  // by profile index
};

// The major or minor key whose Krumhansl-Kessler profile correlates best with
// a profile by pitch class; C major for a silent one. `correlation`, where
// given, receives the best correlation (0 for a silent profile).
Key EstimateKey(const std::array<double, 12>& profile, double* correlation = nullptr);

// The chords and key stage as the plane streams, frame by frame: AnlChord1
// of each frame alone gives its peak-picked semitones (kept, sparse, for the
// bars' profiles once the bars are known) and its energies (added up for the
// key's profile over the whole recording). AnlChord1 of a range sums the
// frames' energies in frame order and averages them; the key's profile is
// that sum, taken in the same order, averaged as AnlChord1 documents it. A
// bar's profile is AnlChord1 over the bar's peak-picked semitones, a plane
// of one value a semitone, which peak picking leaves as they are (a kept
// value leads every semitone within two either way, which are then 0), so
// both are AnlChord1's of the whole plane, bit for bit.
class ChordStage : public FrameStage {
 public:
  // `seconds`: the recording's length; the key reads frames up to it.
  ChordStage(const AnalysisParams& params, double seconds);
  // Once every frame is in: the key by the Krumhansl-Kessler profiles.
  const Key& key();
  // How well the key's profile fits the recording's: its correlation.
  double keyCorrelation();
  // The best chord of every bar of the grid (the recording `seconds` long),
  // the bars on up to `threads` threads.
  std::vector<ChordSpan> ChordsPerBar(const BeatGrid& grid, double seconds, int threads = 1);

  // AnlChord1's profile of the key's range: frames [0, min(frames, seconds
  // * frames a second)).
  std::array<std::int32_t, 12> KeyProfile() const;
  // AnlChord1's profile of frames [first, end) (profile index 0 the class of
  // semitone 0), and the pitch-class profile of it.
  // From several threads at once, once the frames are in.
  std::array<std::int32_t, 12> Profile(std::int32_t first, std::int32_t end) const;
  std::array<double, 12> ByPitchClass(const std::array<std::int32_t, 12>& profile) const;

 protected:
  void Frame(std::int32_t frame, const std::uint16_t* row) override;

 private:
  void FindKey();

  AnalysisParams p_;
  int semitones_;             // read by AnlChord1: at most 1024
  std::int32_t keyFrames_;    // the key's range: frames [0, keyFrames_)
  ChordParams cp_{};          // of one frame of the plane
  std::vector<double> work_;
  std::vector<double> octaveWeights_;
  std::vector<double> energy_;  // the key range's energies, per semitone
  // Every frame's peak-picked semitones that are not 0, packed (about two
  // bytes each): frame after frame, a count and then, semitone by semitone
  // upward, a word of 3 bits for the step from the last semitone and 13 for
  // the value, either escaped to the bytes after it where it does not fit.
  // In pages (a deque), so that growing never copies what is held; the
  // first byte of every kFramesPerMark-th frame marked.
  static constexpr std::int32_t kFramesPerMark = 64;
  std::deque<std::uint8_t> peaks_;
  std::vector<std::uint32_t> marks_;
  bool keyFound_ = false;
  Key key_;
  double keyCorrelation_ = 0;
};

}  // namespace korimbal::transcription
