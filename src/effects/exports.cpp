// The exports of time stretch, pitch shift, the equalizer and the channel
// matrix.
#include "effects/channel_matrix.h"
#include "effects/equalizer.h"
#include "effects/pitch_shift.h"
#include "effects/time_stretch.h"
#include "korimbal.h"

extern "C" {

// mode packs two choices: mode % 4 picks the alignment and mode / 4 the crossfade, so 6 means
// smallest difference with a linear fade.
KORIMBAL_API int32_t KORIMBAL_CALL TimeStretch(const void* input, void* output, StretchInfo* info,
                                               double inputSpan, double outputSpan,
                                               int32_t mode) noexcept {
  // Unless the spans are equal, carried frames are moved from the tail of output, so the next
  // block needs the same info and an untouched output buffer.
  return korimbal::effects::TimeStretch(input, output, info, inputSpan, outputSpan, mode);
}

KORIMBAL_API int32_t KORIMBAL_CALL PitchShift(const void* input, void* output, int32_t inputLength,
                                              int32_t outputLength, int32_t bits,
                                              int32_t channels) noexcept {
  return korimbal::effects::PitchShift(input, output, inputLength, outputLength, bits, channels);
}

KORIMBAL_API int32_t KORIMBAL_CALL SetEqPrm(const EqSettings* settings, EqBand* bands) noexcept {
  // New settings in mid-stream drop the filters' past samples, as the histories restart from zero.
  return korimbal::effects::SetEqPrm(settings, bands);
}

KORIMBAL_API int32_t KORIMBAL_CALL Equalize(EqBand* bands, void* samples, double* scratch,
                                            int32_t length, int32_t bits, int32_t channels,
                                            double gain) noexcept {
  // scratch is neither read nor written; length counts bytes over all channels.
  return korimbal::effects::Equalize(bands, samples, scratch, length, bits, channels, gain);
}

KORIMBAL_API int32_t KORIMBAL_CALL Matrix(void* samples, int32_t byteCount, int32_t bits,
                                          int32_t channels, int32_t mode) noexcept {
  // For 8-bit side, 200 and 100 give (200 - 100) / 2 + 128 = 178.
  return korimbal::effects::Matrix(samples, byteCount, bits, channels, mode);
}

}  // extern "C"
