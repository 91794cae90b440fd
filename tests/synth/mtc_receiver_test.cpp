// The receiver is process-wide state: this file is the only one in the suite
// that touches it, and its first test reads the state as loaded.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "korimbal.h"

namespace {

struct Snapshot {
  std::array<int32_t, 16> slots{};
  int32_t lastPiece = 99;
  int32_t messageCount = 99;
};

Snapshot Read() {
  Snapshot s;
  s.slots.fill(99);
  EXPECT_EQ(GetMidiTime(s.slots.data(), &s.lastPiece, &s.messageCount), 0);
  return s;
}

// A MIM_DATA short message with status 0xF1 and one data byte.
void QuarterFrame(KorimbalMidiInProc proc, uint32_t dataByte, uintptr_t timeStamp = 0) {
  proc(nullptr, KORIMBAL_MIM_DATA, 0, 0xF1u | (dataByte << 8), timeStamp);
}

// The eight quarter-frame data bytes of a time (pieces 0..7: frame low and
// high, seconds, minutes, hours; piece 7 carries the rate code in bits 1-2).
std::array<uint32_t, 8> QuarterFrames(int hours, int minutes, int seconds, int frames,
                                      int rateCode) {
  const int values[8] = {frames & 15,  frames >> 4,  seconds & 15, seconds >> 4,
                         minutes & 15, minutes >> 4, hours & 15,   (hours >> 4) | (rateCode << 1)};
  std::array<uint32_t, 8> bytes{};
  for (uint32_t piece = 0; piece < 8; ++piece) {
    bytes[piece] = (piece << 4) | static_cast<uint32_t>(values[piece]);
  }
  return bytes;
}

TEST(MtcReceiver, IsZeroAtLoad) {
  const Snapshot s = Read();
  for (int32_t slot : s.slots) EXPECT_EQ(slot, 0);
  EXPECT_EQ(s.lastPiece, 0);
  EXPECT_EQ(s.messageCount, 0);
}

TEST(MtcReceiver, ResetPutsSlotsToMinusOneAndCountersToZero) {
  KorimbalMidiInProc proc = GetPMidiInProc();
  ASSERT_NE(proc, nullptr);
  QuarterFrame(proc, 0x35);
  proc = GetPMidiInProc();
  const Snapshot s = Read();
  for (int32_t slot : s.slots) EXPECT_EQ(slot, -1);
  EXPECT_EQ(s.lastPiece, 0);
  EXPECT_EQ(s.messageCount, 0);
}

TEST(MtcReceiver, AFullCycleFillsTheSlotsAndTheirCopy) {
  KorimbalMidiInProc proc = GetPMidiInProc();
  for (uint32_t byte : {0x04u, 0x10u, 0x23u, 0x30u, 0x42u, 0x50u, 0x61u, 0x70u}) {
    QuarterFrame(proc, byte);
  }
  const Snapshot s = Read();
  const std::array<int32_t, 16> expected = {4, 0, 3, 0, 2, 0, 1, 0, 4, 0, 3, 0, 2, 0, 1, 0};
  EXPECT_EQ(s.slots, expected);
  EXPECT_EQ(s.lastPiece, 7);
  EXPECT_EQ(s.messageCount, 8);
}

TEST(MtcReceiver, HalfACycleLeavesTheCopyEmpty) {
  KorimbalMidiInProc proc = GetPMidiInProc();
  for (uint32_t byte : {0x04u, 0x10u, 0x23u, 0x30u}) QuarterFrame(proc, byte);
  const Snapshot s = Read();
  const std::array<int32_t, 16> expected = {4, 0, 3, 0, -1, -1, -1, -1,
                                            -1, -1, -1, -1, -1, -1, -1, -1};
  EXPECT_EQ(s.slots, expected);
  EXPECT_EQ(s.lastPiece, 3);
  EXPECT_EQ(s.messageCount, 4);
}

TEST(MtcReceiver, IgnoresOtherMessagesAndStatusBytes) {
  KorimbalMidiInProc proc = GetPMidiInProc();
  proc(nullptr, KORIMBAL_MIM_DATA, 0, 0x90u | (0x3Cu << 8) | (0x7Fu << 16), 0);  // note-on
  proc(nullptr, 961, 0, 0xF1u | (0x25u << 8), 0);                               // device open
  proc(nullptr, 962, 0, 0xF1u | (0x25u << 8), 0);                               // device close
  proc(nullptr, 964, 0, 0xF1u | (0x25u << 8), 0);                               // long message
  const Snapshot s = Read();
  for (int32_t slot : s.slots) EXPECT_EQ(slot, -1);
  EXPECT_EQ(s.messageCount, 0);
}

TEST(MtcReceiver, TimeStampAndOtherArgumentsChangeNothing) {
  KorimbalMidiInProc proc = GetPMidiInProc();
  int device = 0;
  proc(&device, KORIMBAL_MIM_DATA, 12345, 0xF1u | (0x27u << 8), ~uintptr_t{0});
  const Snapshot s = Read();
  EXPECT_EQ(s.slots[2], 7);
  EXPECT_EQ(s.lastPiece, 2);
  EXPECT_EQ(s.messageCount, 1);
}

TEST(MtcReceiver, DataByteWithTopBitWritesACopySlotDirectly) {
  KorimbalMidiInProc proc = GetPMidiInProc();
  QuarterFrame(proc, 0xA9);  // piece 10, value 9
  const Snapshot s = Read();
  EXPECT_EQ(s.slots[10], 9);
  EXPECT_EQ(s.slots[2], -1);
  EXPECT_EQ(s.lastPiece, 10);
}

// One thread feeds a running time code while another polls: every value read
// is one the feeder wrote (or -1 from the reset), and the final state is the
// last complete time. Run under ThreadSanitizer, it also proves that the
// sharing is free of data races.
TEST(MtcReceiver, FollowsARunningTimeCodeWhileTheCallerPolls) {
  constexpr int kCycles = 125000;  // 10^6 quarter-frame messages
  std::vector<std::array<uint32_t, 8>> cycles;
  cycles.reserve(kCycles);
  std::array<std::set<int32_t>, 8> written;
  for (int c = 0; c < kCycles; ++c) {
    const int frame = 2 * c;  // a cycle of eight quarter frames spans two frames
    const int seconds = frame / 30;
    cycles.push_back(QuarterFrames(seconds / 3600 % 24, seconds / 60 % 60, seconds % 60,
                                   frame % 30, 3));
    for (int piece = 0; piece < 8; ++piece) {
      written[piece].insert(static_cast<int32_t>(cycles.back()[piece] & 15));
    }
  }

  KorimbalMidiInProc proc = GetPMidiInProc();
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    for (const auto& cycle : cycles) {
      for (uint32_t byte : cycle) QuarterFrame(proc, byte);
    }
    done.store(true);
  });

  bool allValuesWritten = true;
  int polls = 0;
  while (!done.load() || polls == 0) {
    const Snapshot s = Read();
    ++polls;
    for (int i = 0; i < 16; ++i) {
      const int32_t value = s.slots[i];
      if (value != -1 && written[i % 8].count(value) == 0) allValuesWritten = false;
    }
    if (s.lastPiece < 0 || s.lastPiece > 7) allValuesWritten = false;
  }
  feeder.join();
  EXPECT_TRUE(allValuesWritten);

  const Snapshot last = Read();
  const std::array<uint32_t, 8>& final = cycles.back();
  for (int piece = 0; piece < 8; ++piece) {
    EXPECT_EQ(last.slots[piece], static_cast<int32_t>(final[piece] & 15)) << piece;
    EXPECT_EQ(last.slots[8 + piece], static_cast<int32_t>(final[piece] & 15)) << piece;
  }
  EXPECT_EQ(last.lastPiece, 7);
  EXPECT_EQ(last.messageCount, 8 * kCycles);
}

}  // namespace
