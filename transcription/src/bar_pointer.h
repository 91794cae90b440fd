// The learned beat stage's decoder: a bar-pointer model over the beat model's
// activation. A state is a metre (2 .. 6 beats a bar), a beat length (the
// tempo) and a position in the bar; the position advances one frame a
// frame, the tempo may change at every beat at a cost in proportion to the
// change, and the metre holds for the recording. The observation is the
// downbeat probability in the first frames of a bar, the beat-but-not-
// downbeat probability in the first frames of its other beats, and the
// chance of no beat elsewhere. Each beat weighs its tempo by a prior: a
// log-normal one around 120 bpm (or the hint) and the network's tempo
// classes over the 15 s about it, which tell a slow song's beat from its
// eighths. The Viterbi path gives beats, downbeats, metre and tempo at
// once, so phase, level and metre come from one path; the network's
// compound-metre output then says whether the beats are dotted quarters.
//
// The path is decoded at half the activation's rate and kept in bounded
// memory: the forward pass keeps the scores only at checkpoints every few
// thousand frames, and the backtracking recomputes one stretch after
// another from them, which gives the same path as keeping every frame's
// back-pointers.
#pragma once

#include <vector>

#include "beat_model.h"
#include "korimbal/transcription/transcription.h"

namespace korimbal::transcription {

struct BarPointerOptions {
  double minBpm = 40, maxBpm = 250;
  double bpmHint = 0;               // 0, or a prior around this tempo
  double tempoChangeCost = 10;      // per beat: this times |ratio of beat lengths - 1|
  double priorCentreBpm = 120;      // the log-normal tempo prior's centre
  double priorWidth = 1.0;          // and width, in ln
  double tempoPriorWeight = 0.1;    // of the network's tempo classes' prior, per beat, in ln
  // Per beat of a bar of two, six and five beats: of two metres that fit
  // alike (2 and 4, 3 and 6) the commoner wins; 5 needs clear evidence.
  double duplexCost = 0.1, sextupleCost = 0.1, quintupleCost = 0.2;
  double compoundShare = 0.5;       // the least mean compound probability of a compound metre
  // Decoded frames between kept score vectors, and so the back-pointers kept
  // at once: 16384 frames (5.5 min) of up to 6 x 64 bytes, 6 MB a metre.
  int checkpointFrames = 16384;
};

struct BarPointerPath {
  std::vector<double> beats;      // s
  std::vector<float> strength;    // the beat activation at each beat
  int beatsPerBar = 4;
  bool compound = false;          // beats of three eighths (2, 3, 4 beats a bar: 6/8, 9/8, 12/8)
  int firstDownbeat = 0;          // index into beats
  double score = 0;               // the path's log probability per decoded frame
};

// The best path over the activation (kFramesPerSecond frames a second).
// Every metre's chain is decoded on its own (on up to `threads` threads),
// the best one chosen; the result does not depend on `threads`.
BarPointerPath DecodeBarPointer(const BeatActivation& activation, const BarPointerOptions& options, int threads);

// The beat grid of the learned stage: the decoded path's beats, metre and
// first downbeat, the tempo that lasts longest, the tempo candidates from
// the network's tempo classes (the decoded tempo first) and as confidence
// the mean beat activation at the beats. No beats where the activation
// holds no beat: fewer than four beats, or their mean activation below
// kLeastBeatActivation (noise, hiss and held chords of the rhythm corpus
// stay below 0.02, music above 0.15).
// In compound metres the beats are dotted quarters: beatUnit 8, unitsPerBeat 3.
inline constexpr double kLeastBeatActivation = 0.05;
BeatGrid ModelBeatGrid(const BeatActivation& activation, const TranscriptionOptions& options);
// The same with the decoder's constants of `decoder` (its tempo range and
// hint from `options`): for choosing them on the validation pieces.
BeatGrid ModelBeatGrid(const BeatActivation& activation, const TranscriptionOptions& options, BarPointerOptions decoder);

}  // namespace korimbal::transcription
