// The metrical level from the notes: the tempo stage reads the onset curve,
// in which fast subdivisions (hi-hats, arpeggios, eighth-note melodies) can
// look as steady as the beat. The notes tell the levels apart: at the beat a
// listener keeps, notes start on every beat; at twice that tempo every other
// tracked beat has much less starting on it, and at half of it the notes
// start halfway between the tracked beats as loudly as on them. The beats
// are thinned or filled in accordingly, after the notes are found.
#pragma once

#include <vector>

#include "korimbal/transcription/transcription.h"

namespace korimbal::transcription {

// The mean of the values at indices phase, phase + period, ... (0 where
// there are none).
double PhaseMean(const std::vector<double>& values, size_t period, size_t phase);

// The median interval of two beats or more.
double MedianInterval(const std::vector<double>& beats);

// How near a beat of `period` seconds a note starts to start on it: 50 ms,
// or a sixth of a beat for fast beats, so that halfway points stay apart.
double OnsetReach(double period);

// The notes that start within `reach` seconds of each time: their
// velocities summed, and the largest (0 where none starts).
struct NoteOnsets {
  std::vector<double> sum;
  std::vector<double> loudest;
};
NoteOnsets NoteOnsetsAt(const std::vector<double>& times, const std::vector<Note>& notes, double reach);

// The beats at the notes' level: every other beat (the phase on which more
// starts) where both the summed and the loudest onsets of one phase are
// below kAlternateLevel of the other's and the tempo stays at 50 bpm and
// `minBpm` or above; a beat halfway between each two where the loudest
// onsets halfway average kInnerLevel of those on the beats or more and the
// tempo stays at `maxBpm` or below; else the beats as they are. Notes by
// onset; fewer than eight beats are left as they are.
std::vector<double> BeatsAtNoteLevel(const std::vector<double>& beats, const std::vector<Note>& notes,
                                     const TranscriptionOptions& options);

}  // namespace korimbal::transcription
