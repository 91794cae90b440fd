// The usual transcription measures: note onset precision, recall and F1.
#pragma once

#include <vector>

#include "engine.h"

namespace korimbal::cli {

struct NoteOnset {
  double seconds = 0;
  int pitch = 0;
};

struct OnsetScore {
  int reference = 0;  // notes in the reference
  int estimated = 0;  // notes in the estimate
  int matched = 0;    // pairs in a largest one-to-one matching
  double precision = 0;
  double recall = 0;
  double f1 = 0;  // both empty counts as full agreement: 1
};

// Pairs reference and estimated notes one to one, a pair being allowed when
// the onsets lie within `tolerance` seconds (and, with matchPitch, the pitches
// are equal), and counts the largest such matching.
OnsetScore ScoreOnsets(const std::vector<NoteOnset>& reference,
                       const std::vector<NoteOnset>& estimated, double tolerance,
                       bool matchPitch);

// The onsets of a song in seconds.
std::vector<NoteOnset> Onsets(const MidiSong& song);

}  // namespace korimbal::cli
