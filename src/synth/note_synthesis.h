// Note synthesis: the caller's voices rendered into blocks of 16-bit sound.
#pragma once

#include <cstdint>

#include "korimbal.h"

namespace korimbal::synth {

// Renders voiceCount voices into blockLength mono 16-bit samples. work holds
// 2 * blockLength 32-bit integers of scratch. Counters of rendered voices
// advance. Returns 0.
int CreateSound(std::int16_t* output, std::int32_t* work, SynthVoice* voices,
                std::int32_t blockLength, std::int32_t voiceCount, std::int32_t gain,
                std::int32_t waveform, std::int32_t sampleRate, double a4Frequency) noexcept;

}  // namespace korimbal::synth
