// The note model's stage step by step, for training and evaluation: the
// plane it reads, its posteriors and their decoding, each the very code
// that Transcribe() runs, so that what is trained and scored is what ships.
#pragma once

#include <cstdint>
#include <vector>

#include "korimbal/transcription/audio.h"
#include "korimbal/transcription/transcription.h"

namespace korimbal::transcription {

// Posteriors of one recording: onset, frame (sounding note), offset and
// velocity each frames x 84, row-major (frame, semitone: MIDI 24 + index);
// family frames x 84 x kFamilyCount, the chances of the families, summing
// to 1 per cell.
struct Posteriors {
  int frames = 0;
  std::vector<float> onset, frame, offset, velocity, family;
  int first = 0;  // the first frame held: 0 but for a piece of a recording
};

// The analysed plane of a recording with the options' analysis settings
// (the mix plane the later stages and the note model read). Throws
// InputError for a recording that is empty, silent or too short.
Spectrum AnalysisPlane(const Recording& recording, const TranscriptionOptions& options);

// The posteriors of the weights the options name (options.noteModel, or
// the built-in weights) over frames x 252 levels, on options.threads
// threads. Throws InputError for a weights file that cannot be used and
// std::invalid_argument for a plane of another size.
Posteriors NotePosteriors(const std::uint16_t* plane, int frames, const TranscriptionOptions& options);

// The decoder's constants that no option sets: chosen on the tuning split
// (`scripts/evaluate --tune`, docs/quality.md), which is what may vary them.
struct DecoderConstants {
  // A peak of the onset posterior while its pitch still sounds starts a new
  // note (the pitch struck again) only at or above this; a lower one is the
  // same attack found twice or a swell of the held note, which goes on.
  double restrikeThreshold = 0.5;
};

// The notes of posteriors with the options' decoder thresholds, their cents
// read off the plane (frames x 252 levels; none: cents stay 0).
std::vector<Note> DecodePosteriors(const Posteriors& posteriors, const std::uint16_t* plane,
                                   const TranscriptionOptions& options, const DecoderConstants& constants = {});

}  // namespace korimbal::transcription
