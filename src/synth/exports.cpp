// The exports of note synthesis and the MIDI time-code receiver.
#include "korimbal.h"
#include "synth/mtc_receiver.h"
#include "synth/note_synthesis.h"

extern "C" {

KORIMBAL_API int32_t KORIMBAL_CALL CreateSound(int16_t* output, int32_t* work, SynthVoice* voices,
                                               int32_t blockLength, int32_t voiceCount,
                                               int32_t gain, int32_t waveform, int32_t sampleRate,
                                               double a4Frequency) noexcept {
  return korimbal::synth::CreateSound(output, work, voices, blockLength, voiceCount, gain, waveform,
                                      sampleRate, a4Frequency);
}

KORIMBAL_API KorimbalMidiInProc KORIMBAL_CALL GetPMidiInProc(void) noexcept {
  // The reset comes before the pointer is handed out, so a new receiver starts with every slot at
  // -1 and a count of 0. Calling this again during reception discards what has been gathered.
  korimbal::synth::ResetReceiver();
  return &korimbal::synth::MidiInProc;
}

// Slots needs room for 16 values. A slot still at -1 has received nothing since the last reset,
// and a changed messageCount shows that quarter-frame messages came in between two calls.
KORIMBAL_API int32_t KORIMBAL_CALL GetMidiTime(int32_t* slots, int32_t* lastPiece,
                                               int32_t* messageCount) noexcept {
  return korimbal::synth::GetMidiTime(slots, lastPiece, messageCount);
}

}  // extern "C"
