// Rendering a MIDI song into audio with the library's note synthesis.
#pragma once

#include <cstdint>
#include <string>

#include "engine.h"

namespace korimbal::cli {

struct SynthOptions {
  std::int32_t sampleRate = 44100;
  std::int32_t waveform = 2;  // 1 square, 2 sawtooth, 3 sine
  std::int32_t gain = 24;
  double a4Frequency = 440.0;
};

// The longest rendering: an hour of audio, and a day of voice time (the
// lengths of all notes added up, which the rendering time follows).
inline constexpr double kMaxRenderSeconds = 3600;
inline constexpr double kMaxVoiceSeconds = 24 * 3600;

// Throws InputError, naming `name`, when rendering the song would pass
// either limit; decided from the notes alone, before any sample is made.
void CheckRenderLength(const MidiSong& song, const std::string& name);

// Renders every note of the song, block by block through CreateSound, into
// mono 16-bit audio that lasts until the last note has faded out. A note
// sounds from its start to its end in the song's time (the synthesiser's own
// 10 ms onset delay is taken out where the note starts after 10 ms).
// Checks the song with CheckRenderLength first.
Audio RenderSong(const MidiSong& song, const SynthOptions& options);

}  // namespace korimbal::cli
