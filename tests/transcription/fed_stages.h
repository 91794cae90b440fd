// What the plane's stages make of a whole plane, fed to them as the
// analysis would stream it, `block` frames at a time (0: all at once).
#pragma once

#include "korimbal/transcription/transcription.h"
#include "metre.h"
#include "plane_stream.h"
#include "tempo_stage.h"

namespace korimbal::transcription {

inline HarmonyFrames HarmonyOf(const Spectrum& spectrum, std::int32_t block = 0) {
  HarmonyStage stage(spectrum.params);
  FeedPlane(spectrum, {&stage}, block);
  return stage.Take();
}

}  // namespace korimbal::transcription
