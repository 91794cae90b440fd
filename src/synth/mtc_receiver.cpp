#include "synth/mtc_receiver.h"

#include <atomic>

#include "core/wrapping.h"

namespace korimbal::synth {
namespace {

constexpr std::uint32_t kShortMessage = KORIMBAL_MIM_DATA;
constexpr std::uintptr_t kQuarterFrame = 0xF1;

// Every value is one aligned 32-bit word that the MIDI thread writes and the
// caller's thread reads without a lock; relaxed atomics cost the same as
// plain words and make the sharing well defined.
using Word = std::atomic<std::int32_t>;
static_assert(Word::is_always_lock_free);

// Slots 0..7: the latest nibble of each piece; 8..15: slots 0..7 as they
// stood when piece 7 last arrived. Zero at load.
struct MtcReceiver {
  Word slots[16];
  Word lastPiece;
  Word messageCount;
};

constinit MtcReceiver g_receiver{};

constexpr auto kRelaxed = std::memory_order_relaxed;

}  // namespace

void KORIMBAL_CALLBACK MidiInProc(void* /*device*/, std::uint32_t message,
                                  std::uintptr_t /*instance*/, std::uintptr_t param1,
                                  std::uintptr_t /*param2*/) noexcept {
  if (message != kShortMessage || (param1 & 0xFF) != kQuarterFrame) return;
  const auto piece = static_cast<std::int32_t>((param1 >> 12) & 0xF);
  const auto value = static_cast<std::int32_t>((param1 >> 8) & 0xF);
  // A data byte with its top bit set names piece 8..15 and writes a copy
  // slot directly.
  g_receiver.slots[piece].store(value, kRelaxed);
  if (piece == 7) {
    for (int i = 0; i < 8; ++i) {
      g_receiver.slots[8 + i].store(g_receiver.slots[i].load(kRelaxed), kRelaxed);
    }
  }
  // The count wraps around at the end of its range.
  g_receiver.messageCount.store(core::WrappingIncrement(g_receiver.messageCount.load(kRelaxed)),
                                kRelaxed);
  g_receiver.lastPiece.store(piece, kRelaxed);
}

void ResetReceiver() noexcept {
  for (Word& slot : g_receiver.slots) slot.store(-1, kRelaxed);
  g_receiver.lastPiece.store(0, kRelaxed);
  g_receiver.messageCount.store(0, kRelaxed);
}

int GetMidiTime(std::int32_t* slots, std::int32_t* lastPiece, std::int32_t* messageCount) noexcept {
  for (int i = 0; i < 16; ++i) slots[i] = g_receiver.slots[i].load(kRelaxed);
  *lastPiece = g_receiver.lastPiece.load(kRelaxed);
  *messageCount = g_receiver.messageCount.load(kRelaxed);
  return 0;
}

}  // namespace korimbal::synth
