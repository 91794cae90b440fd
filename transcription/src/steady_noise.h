// Steady noise (hiss, rain, a fan, white or pink noise) holds no notes, key
// or chords, yet the note model and the key's profile find some in it. It
// is told from music by two measures of the analysed plane: its loudness
// barely changes from frame to frame, and few of its frames hold a pitch
// that stands out of the levels around it. Music that is steady in level
// (a held chord, a drone) is tonal; music that has little pitch in it (a
// tuned drum, a noisy timbre) changes in level with every stroke.
#pragma once

#include "korimbal/transcription/transcription.h"

namespace korimbal::transcription {

struct NoiseMeasure {
  // (90th - 10th percentile) / median of the sounding frames' level sums
  // (the frames within 20 dB of the loudest twentieth): about 0.15 for
  // steady noise, above 0.45 in every piece of the validation corpus.
  double spread = 0;
  // The share of sounding frames in which a level is at least 6 times the
  // median of the 19 around it (3 semitones either side); measured only
  // for a steady plane (1 otherwise): below 0.04 for noise, above 0.7 for
  // every steady piece of the validation corpus.
  double tonalFrames = 1;

  bool SteadyNoise() const;
};

NoiseMeasure MeasureNoise(const Spectrum& spectrum);

}  // namespace korimbal::transcription
