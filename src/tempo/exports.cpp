// The exports of tempo and beat estimation.
#include "korimbal.h"
#include "tempo/key_tempo.h"
#include "tempo/onset_curve.h"
#include "tempo/tempo_estimation.h"

extern "C" {

// The korimbal::tempo qualification is essential in these wrappers: inside a global function of
// the same name, an unqualified call would find the export itself and recurse.
KORIMBAL_API int32_t KORIMBAL_CALL wfd2dvol_awd(const uint16_t* spectrum, int32_t* flux,
                                                int32_t* onset, int32_t frameCount,
                                                int32_t valuesPerFrame,
                                                int32_t peakWindow) noexcept {
  return korimbal::tempo::wfd2dvol_awd(spectrum, flux, onset, frameCount, valuesPerFrame,
                                       peakWindow);
}

// tempoCurve needs kFullScanCount entries when tempoHint is 0 and kFineScanCount otherwise;
// bestTempo and firstDownbeatMs may each be null.
KORIMBAL_API int32_t KORIMBAL_CALL dfttempo_awd(double* tempoCurve, const int32_t* onset,
                                                int32_t sampleCount, int32_t samplesPerSecond,
                                                int32_t tempoHint, double* bestTempo,
                                                int32_t* firstDownbeatMs) noexcept {
  return korimbal::tempo::dfttempo_awd(tempoCurve, onset, sampleCount, samplesPerSecond,
                                       tempoHint, bestTempo, firstDownbeatMs);
}

// result is set to 120 bpm and offset 0 before the presses are examined, so it must be valid even
// when 1 comes back; keyCurve is left untouched in that case.
KORIMBAL_API int32_t KORIMBAL_CALL MeasKeyTempo(double* keyCurve, const double* audioCurve,
                                                const int32_t* pressTimes, int32_t pressCount,
                                                int32_t beatsPerBar,
                                                KeyTempoResult* result) noexcept {
  return korimbal::tempo::MeasKeyTempo(keyCurve, audioCurve, pressTimes, pressCount,
                                       beatsPerBar, result);
}

// The return value is a time, not a status. Presses at 2600 and 3100 ms with 4 beats at 120 bpm
// average 2600, which is 600 ms into a 2000 ms bar.
KORIMBAL_API int32_t KORIMBAL_CALL MeasKeyTime(const int32_t* pressTimes, int32_t pressCount,
                                               int32_t beatsPerBar, double tempo) noexcept {
  return korimbal::tempo::MeasKeyTime(pressTimes, pressCount, beatsPerBar, tempo);
}

}  // extern "C"
