// The metre stage: beats per bar (2, 3, 4, 5 or 6) and the first downbeat,
// from the accents at the beats: the bass onset above all (bars begin on a
// bass note), the onset of the whole a little. For each metre and phase the
// beats that would be downbeats are set against the others; nested metres
// (2 and 4, 3 and 6) part where the bar's middle beat is weaker than its
// first, as a bar's second half usually is. (The change of harmony at each
// beat, as the pitch-class profiles give it, pointed a beat early on the
// tuning corpus: the low notes' long windows blur it; it is not used.)
#pragma once

#include <vector>

namespace korimbal::transcription {

struct BeatFeatures {
  std::vector<double> onset;  // per beat
  std::vector<double> bass;   // per beat
};

struct Metre {
  int beatsPerBar = 4;
  int firstDownbeat = 0;  // index of the first downbeat, below beatsPerBar
};

// Feature values at each beat: the largest envelope value within 40 ms.
BeatFeatures FeaturesAtBeats(const std::vector<double>& beats, const std::vector<double>& envelope,
                             const std::vector<double>& bass);

Metre EstimateMetre(const BeatFeatures& features);

}  // namespace korimbal::transcription
