// The chord vocabulary and key finding of the transcription: templates for
// the 24 major and minor triads and the dominant, major and minor seventh
// chords, and the key of a pitch-class profile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korimbal.h"

namespace korimbal::cli {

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


struct Key {
  int tonic = 0;  // pitch class
  bool minor = false;
  std::string Label() const;      // such as "C:maj", "A:min"
  int MajorTonic() const;         // the tonic of the major key of the same scale
};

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
// a profile by pitch class; C major for a silent one.
Key EstimateKey(const std::array<double, 12>& profile);

}  // namespace korimbal::cli
