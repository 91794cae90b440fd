// The exports of the wave file conversion and the wave utilities.
#include "effects/wave_file.h"
#include "effects/wave_utilities.h"
#include "korimbal.h"

extern "C" {

// The only one of these three exports whose result can report failure: 0 for a converted file, -1
// when a file cannot be opened or written, -2 for a refused input. Null paths need no check here,
// because the callee answers them with -1.
KORIMBAL_API int32_t KORIMBAL_CALL ConvWavFormat(const char* inputPath,
                                                 const char* outputPath) noexcept {
  return korimbal::effects::ConvWavFormat(inputPath, outputPath);
}

KORIMBAL_API int32_t KORIMBAL_CALL GetWVol(const void* samples, int32_t bits, int32_t channels,
                                           int32_t block, int32_t count, int32_t* leftPeak,
                                           int32_t* rightPeak) noexcept {
  // Both peak pointers become references here, so neither may be null, even for mono input, where
  // the right peak just repeats the left.
  korimbal::effects::GetWVol(samples, bits, channels, block, count, *leftPeak, *rightPeak);
  return 0;
}

KORIMBAL_API int32_t KORIMBAL_CALL AddWaveData(void* target, const void* source, int32_t count,
                                               int32_t targetOffset, int32_t sourceOffset,
                                               int32_t bits, int32_t channels,
                                               int32_t subtract) noexcept {
  korimbal::effects::AddWaveData(target, source, count, targetOffset, sourceOffset, bits, channels,
                                 subtract);
  return 0;
}

}  // extern "C"
