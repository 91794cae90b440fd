#include "tempo_stage.h"

#include <cmath>
#include <cstdint>

#include "korimbal.h"
#include "korimbal/transcription/errors.h"

namespace korimbal::transcription {
namespace {

// Frames of the onset curve's peak window (a quarter of it is the window).
constexpr int kPeakWindowFrames = 40;

}  // namespace

TempoEstimate EstimateTempo(const Spectrum& spectrum) {
  const AnalysisParams& p = spectrum.params;
  const std::int32_t bins = p.semitoneCount * p.binsPerSemitone;
  std::vector<std::int32_t> flux(static_cast<size_t>(p.frameCount));
  std::vector<std::int32_t> onset(static_cast<size_t>(p.frameCount));
  if (wfd2dvol_awd(spectrum.plane.data(), flux.data(), onset.data(), p.frameCount, bins,
                   kPeakWindowFrames) != 0) {
    throw InternalError("the onset curve could not be computed");
  }
  TempoEstimate out;
  out.curve.assign(KORIMBAL_TEMPO_CURVE_SIZE, 0.0);
  double rough = 120;
  std::int32_t downbeatMs = 0;
  if (dfttempo_awd(out.curve.data(), onset.data(), p.frameCount, p.framesPerSecond, 0, &rough,
                   &downbeatMs) != 0) {
    throw InternalError("the tempo estimation could not get its memory");
  }
  std::vector<double> fine(KORIMBAL_FINE_TEMPO_CURVE_SIZE);
  double tempo = rough;
  if (dfttempo_awd(fine.data(), onset.data(), p.frameCount, p.framesPerSecond,
                   static_cast<std::int32_t>(std::lround(rough)), &tempo, &downbeatMs) != 0) {
    throw InternalError("the tempo estimation could not get its memory");
  }
  out.tempo = tempo;
  out.downbeat = downbeatMs / 1000.0;
  return out;
}

}  // namespace korimbal::transcription
