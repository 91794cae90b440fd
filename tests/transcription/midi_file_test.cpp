#include "korimbal/transcription/midi_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korimbal/transcription/errors.h"
#include "temp_path.h"

namespace korimbal::transcription {
namespace {

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(MidiFile, WritesAndReadsBackNotesTemposAndMeter) {
  MidiSong song;
  song.ticksPerQuarter = 480;
  song.beatsPerBar = 3;
  song.tempos = {{0, 600000}, {1920, 400000}};
  song.notes = {{0, 480, 60, 100, 0}, {480, 960, 64, 90, 0}, {480, 2400, 67, 1, 0}};
  const std::string path = TempPath("roundtrip.mid");
  WriteMidiFile(path, song);
  const MidiSong back = ReadMidiFile(path);
  std::filesystem::remove(path);

  EXPECT_EQ(back.ticksPerQuarter, 480);
  EXPECT_EQ(back.beatsPerBar, 3);
  ASSERT_EQ(back.tempos.size(), 2u);
  EXPECT_EQ(back.tempos[1].tick, 1920);
  EXPECT_EQ(back.tempos[1].microsecondsPerQuarter, 400000);
  ASSERT_EQ(back.notes.size(), 3u);
  EXPECT_EQ(back.notes[1].startTick, 480);
  EXPECT_EQ(back.notes[1].endTick, 960);
  EXPECT_EQ(back.notes[1].pitch, 64);
  EXPECT_EQ(back.notes[1].velocity, 90);
  EXPECT_EQ(back.notes[2].endTick, 2400);
}

TEST(MidiFile, SecondsFollowTheTempoMap) {
  MidiSong song;
  song.ticksPerQuarter = 960;
  song.tempos = {{0, 500000}, {1920, 250000}};  // 120 bpm, then 240 bpm from beat 2
  EXPECT_DOUBLE_EQ(song.Seconds(960), 0.5);
  EXPECT_DOUBLE_EQ(song.Seconds(1920), 1.0);
  EXPECT_DOUBLE_EQ(song.Seconds(2880), 1.25);
  MidiSong plain;  // no tempo: 120 bpm
  EXPECT_DOUBLE_EQ(plain.Seconds(960), 0.5);
}

TEST(MidiFile, ReadsRunningStatusAndZeroVelocityNoteOffs) {
  // Format 0, 96 ticks per quarter: note-on 60, running-status note-on 64,
  // then both switched off by note-ons of velocity 0.
  const std::vector<unsigned char> bytes = {
      'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
      'M', 'T', 'r', 'k', 0, 0, 0, 17,
      0x00, 0x90, 60, 100,
      0x00, 64, 80,
      0x60, 60, 0,
      0x30, 64, 0,
      0x00, 0xFF, 0x2F, 0x00};
  const std::string path = TempPath("running.mid");
  WriteBytes(path, bytes);
  const MidiSong song = ReadMidiFile(path);
  std::filesystem::remove(path);
  ASSERT_EQ(song.notes.size(), 2u);
  EXPECT_EQ(song.notes[0].pitch, 60);
  EXPECT_EQ(song.notes[0].endTick, 96);
  EXPECT_EQ(song.notes[1].pitch, 64);
  EXPECT_EQ(song.notes[1].velocity, 80);
  EXPECT_EQ(song.notes[1].endTick, 144);
}

TEST(MidiFile, RefusesTruncatedAndForeignFiles) {
  const std::vector<std::vector<unsigned char>> broken = {
      {},
      {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0},
      {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 40, 0, 0x90},
      {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 2, 0, 1, 0, 96},
  };
  for (size_t i = 0; i < broken.size(); ++i) {
    const std::string path = TempPath("broken" + std::to_string(i) + ".mid");
    WriteBytes(path, broken[i]);
    EXPECT_THROW(ReadMidiFile(path), InputError) << i;
    std::filesystem::remove(path);
  }
  EXPECT_THROW(ReadMidiFile(TempPath("missing.mid")), InputError);
}

}  // namespace
}  // namespace korimbal::transcription

namespace korimbal::transcription {
namespace {

TEST(MidiSong, TicksAreTheInverseOfSecondsAcrossTempoChanges) {
  MidiSong song;
  song.ticksPerQuarter = 960;
  song.tempos = {{0, 160750}, {3840, 625000}, {9600, 400000}};
  for (std::int64_t tick : {0, 1, 1919, 3840, 5000, 9600, 123456}) {
    EXPECT_EQ(std::llround(song.Ticks(song.Seconds(tick))), tick) << tick;
  }
  EXPECT_DOUBLE_EQ(MidiSong{}.Ticks(1.0), 960 * 2);  // 120 bpm without tempo events
}

}  // namespace
}  // namespace korimbal::transcription
