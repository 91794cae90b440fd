// The beat tracking stage: the tempo followed through the recording (a
// Viterbi path over the local periodicity of eight-second windows, within
// the chosen metrical level), then the beats by dynamic programming over the
// onset envelope: each beat where the envelope is strong and the interval
// from the previous beat near the local period, placed where the envelope's
// rise is (a frame's flux is its rise to the next frame). Then the metre
// stage's bars over them.
#pragma once

#include <vector>

#include "metre.h"
#include "tempo_stage.h"

namespace korimbal::transcription {

// The local beat period, in envelope frames, for every frame of the
// envelope, following `bpm` within a factor of 1.4 either way.
std::vector<double> TrackPeriod(const std::vector<double>& envelope, double bpm,
                                const TranscriptionOptions& options);

// Beat frames along the envelope for a period per frame.
std::vector<int> DynamicBeats(const std::vector<double>& envelope, const std::vector<double>& period);

// The beats in seconds, within the span where the recording has onsets.
std::vector<double> TrackBeats(const TempoEstimate& tempo, const TranscriptionOptions& options);

// The tempo that lasts longest of two beats or more: that of the interval
// at which the intervals, shortest first, reach half the beats' time,
// finer than a frame.
double LongestTempo(const std::vector<double>& beats);

// The beat grid: the tracked beats at the notes' metrical level, their
// metre and first downbeat (the metre stage, with the notes' chords), the
// tempo that lasts longest, the tempo's candidates and confidence. Without
// notes (the spectral note stage finds them on the grid) the beats and the
// metre are the onsets' alone. No beats where fewer than two are found.
BeatGrid TrackBeatGrid(const TempoEstimate& tempo, const std::vector<double>& beats,
                       const std::vector<Note>& notes, const HarmonyFrames& harmony,
                       const TranscriptionOptions& options);

}  // namespace korimbal::transcription
