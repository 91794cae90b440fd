// The metre stage: beats per bar (2, 3, 4, 5 or 6) and the first downbeat,
// from the accents at the beats: the bass onset (bars begin on a bass note),
// the change of harmony (chords change on bar lines), the onset of the
// whole a little. For each metre and phase the beats that would be
// downbeats are set against the others; nested metres (2 and 4, 3 and 6)
// part where the bar's middle beat is weaker than its first, as a bar's
// second half usually is. The best metre and phase give the first downbeat.
#pragma once

#include <vector>

#include "korimbal/transcription/transcription.h"

namespace korimbal::transcription {

struct BeatFeatures {
  std::vector<double> onset;    // per beat
  std::vector<double> bass;     // per beat
  std::vector<double> harmony;  // per beat: how much the harmony changes at it, 0 .. 1
};

struct Metre {
  int beatsPerBar = 4;
  int firstDownbeat = 0;  // index of the first downbeat, below beatsPerBar
};

// Feature values at each beat: the largest envelope value within 40 ms,
// and one minus the cosine similarity of the pitch-class profiles of the
// two beats before and the two after it (the plane's centre bins of the
// notes below C6, summed over the frames).
BeatFeatures FeaturesAtBeats(const std::vector<double>& beats, const std::vector<double>& envelope,
                             const std::vector<double>& bass, const Spectrum& spectrum);

Metre EstimateMetre(const BeatFeatures& features);

}  // namespace korimbal::transcription
