// Rendering a MIDI song into audio with the library's note synthesis.
#pragma once

#include <cstdint>

#include "engine.h"

namespace korimbal::cli {

struct SynthOptions {
  std::int32_t sampleRate = 44100;
  std::int32_t waveform = 2;  // 1 square, 2 sawtooth, 3 sine
  std::int32_t gain = 24;
  double a4Frequency = 440.0;
};

// Renders every note of the song, block by block through CreateSound, into
// mono 16-bit audio that lasts until the last note has faded out. A note
// sounds from its start to its end in the song's time (the synthesiser's own
// 10 ms onset delay is taken out where the note starts after 10 ms).
Audio RenderSong(const MidiSong& song, const SynthOptions& options);

}  // namespace korimbal::cli
