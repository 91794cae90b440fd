// The exports of spectrum refinement and chord recognition.
#include "korimbal.h"
#include "spectrum/chord_profile.h"
#include "spectrum/chord_scores.h"
#include "spectrum/sharpening.h"
#include "spectrum/smoothing.h"

extern "C" {

// Splitting a range over two calls changes the result, because each call starts with a silent
// history and the second would read frames already smoothed by the first.
KORIMBAL_API int32_t KORIMBAL_CALL SmoothSndSpc(uint16_t* spectrum,
                                                const SmoothParams* params) noexcept {
  return korimbal::spectrum::SmoothSpectrum(spectrum, *params);
}

// Each frame is sharpened from its own values alone, so a range may be split over several calls,
// but repeating a frame sharpens it again.
KORIMBAL_API int32_t KORIMBAL_CALL SharpSndSpc(uint16_t* spectrum,
                                               const SharpParams* params) noexcept {
  return korimbal::spectrum::SharpenSpectrum(spectrum, *params);
}

// The work array needs 1024 + semitoneCount doubles, as the accumulators start at element 1024.
// The profile has twelve entries and is what AnlChord2 scores.
KORIMBAL_API int32_t KORIMBAL_CALL AnlChord1(int32_t byteOffset, const ChordParams* params,
                                             int32_t* profile, double* work,
                                             const double* octaveWeights, int32_t startFrame,
                                             int32_t endFrame, int32_t decay) noexcept {
  return korimbal::spectrum::ChordProfile(byteOffset, *params, profile, work, octaveWeights,
                                          startFrame, endFrame, decay);
}

// Templates holds 12 * count weights. With a largest profile entry of 600 and a bonus of 10
// percent, a template within the key starts at 60 before its products are added.
KORIMBAL_API int32_t KORIMBAL_CALL AnlChord2(const ChordParams* params, const int32_t* profile,
                                             const double* templates, int32_t* scores,
                                             int32_t count) noexcept {
  return korimbal::spectrum::ChordScores(*params, profile, templates, scores, count);
}

}  // extern "C"
