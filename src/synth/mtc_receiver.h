// The MIDI time-code receiver: the library's only state between calls.
#pragma once

#include <cstdint>

#include "korimbal.h"

namespace korimbal::synth {

// The MIDI input callback: keeps the nibble of every quarter-frame message
// (status 0xF1 in a MIM_DATA short message). Never blocks, never allocates.
void KORIMBAL_CALLBACK MidiInProc(void* device, std::uint32_t message, std::uintptr_t instance,
                                  std::uintptr_t param1, std::uintptr_t param2) noexcept;

// Puts all 16 slots to -1 and lastPiece and messageCount to 0.
void ResetReceiver() noexcept;

// Copies the 16 slots, then lastPiece, then messageCount. Returns 0.
int GetMidiTime(std::int32_t* slots, std::int32_t* lastPiece, std::int32_t* messageCount) noexcept;

}  // namespace korimbal::synth
