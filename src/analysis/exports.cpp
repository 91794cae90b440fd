// The exports of the tone analysis engine.
#include "analysis/analysis_driver.h"
#include "korimbal.h"

extern "C" {

// Returns KORIMBAL_VERSION without entering the engine, so a caller can check it before any
// analysis.
KORIMBAL_API int32_t KORIMBAL_CALL GetDllVer(void) noexcept { return KORIMBAL_VERSION; }

KORIMBAL_API int32_t KORIMBAL_CALL AnalyzeWaveData2(const void* pcm, uint16_t* spectrum,
                                                    PitchFrame* pitchFrames,
                                                    const AnalysisParams* params,
                                                    double a4Frequency) noexcept {
  // params is dereferenced here, before the driver runs, so it must point to a valid
  // AnalysisParams; the other arguments and the driver's result pass through unchanged.
  return korimbal::analysis::AnalyzeWaveData2(pcm, spectrum, pitchFrames, *params, a4Frequency);
}

}  // extern "C"
