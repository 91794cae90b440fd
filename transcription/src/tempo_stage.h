// The onsets and tempo stage: the onset curve of the plane (wfd2dvol_awd)
// and its tempo and downbeat (dfttempo_awd, the full scan, then the fine
// scan in steps of 0.01 bpm around the best whole tempo).
#pragma once

#include <vector>

#include "korimbal/transcription/transcription.h"

namespace korimbal::transcription {

struct TempoEstimate {
  double tempo = 120;              // bpm
  double downbeat = 0;             // s, the library's first downbeat
  std::vector<double> curve;       // the full scan, KORIMBAL_TEMPO_CURVE_SIZE values
};

// Throws InternalError when the library cannot get its memory.
TempoEstimate EstimateTempo(const Spectrum& spectrum);

}  // namespace korimbal::transcription
