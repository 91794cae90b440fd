// The chords and key stage: pitch-class profiles of the spectrum (AnlChord1)
// scored against templates for the 24 major and minor triads and the
// dominant, major and minor seventh chords (AnlChord2); the key by the
// Krumhansl-Kessler profiles; the chord of every bar of the beat grid.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korimbal.h"
#include "korimbal/transcription/transcription.h"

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
  // The best template's score (0 for a profile without a positive entry).
  std::int32_t BestScore(const std::array<std::int32_t, 12>& profile) const;

 private:
  // The index of the best template, -1 for a profile without a positive entry.
  std::ptrdiff_t Best(const std::array<std::int32_t, 12>& profile, std::int32_t* score) const;
  ChordParams params_{};
  std::vector<double> templates_;  // by profile index
};

// The major or minor key whose Krumhansl-Kessler profile correlates best with
// a profile by pitch class; C major for a silent one. `correlation`, where
// given, receives the best correlation (0 for a silent profile).
Key EstimateKey(const std::array<double, 12>& profile, double* correlation = nullptr);

// Pitch-class profiles of time ranges of the spectrum (AnlChord1), every
// octave weighing alike.
class ProfileReader {
 public:
  explicit ProfileReader(const Spectrum& spectrum);
  // Profile index 0 is the pitch class of semitone 0.
  int firstClass() const;
  std::array<std::int32_t, 12> Seconds(double start, double end);
  std::array<double, 12> ByPitchClass(const std::array<std::int32_t, 12>& profile) const;

 private:
  const AnalysisParams& p_;
  ChordParams cp_{};
  std::vector<double> work_;
  std::vector<double> octaveWeights_;
};

// The chord stage's reading of a spectrum: the key, and chords per bar.
class ChordReader {
 public:
  explicit ChordReader(const Spectrum& spectrum, double seconds);
  const Key& key() const { return key_; }
  // How well the key's profile fits the recording's: its correlation.
  double keyCorrelation() const { return keyCorrelation_; }
  // The best chord of every bar of the grid.
  std::vector<ChordSpan> ChordsPerBar(const BeatGrid& grid);

 private:
  ProfileReader reader_;
  double seconds_;
  double keyCorrelation_ = 0;
  Key key_;
  ChordScorer scorer_;
};

}  // namespace korimbal::transcription
