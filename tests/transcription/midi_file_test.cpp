/*
 * Checks the MIDI reader and writer and the conversion between ticks and seconds. Songs built in
 * memory are written and read back, with the raw track chunks also searched for the expected
 * events; hand-made byte arrays go straight to the reader, so its parsing is tested apart from the
 * writer. Files pass through temporary paths that the tests remove themselves. The timing tests
 * touch no file and work on a MidiSong's tempo list alone.
 */
#include "korimbal/transcription/midi_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korimbal/transcription/errors.h"
#include "temp_path.h"

namespace korimbal::transcription {
namespace {

// Binary mode matters: a delta time of 10 is the byte of a newline, which text mode may translate.
// Opening truncates, so a path can be rewritten with shorter contents, and the stream closes on
// return, before the reader opens the file.
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The MTrk chunks of a file, each its bytes after the chunk header.
std::vector<std::vector<unsigned char>> TrackChunks(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<unsigned char>> chunks;
  // Tracks start at byte 14: 8 bytes of MThd tag and length, then 6 of header data. Each chunk's
  // length is big-endian, so 0, 0, 1, 2 means 258 bytes.
  for (size_t at = 14; at + 8 <= bytes.size();) {
    const size_t length = static_cast<size_t>(bytes[at + 4]) << 24 | static_cast<size_t>(bytes[at + 5]) << 16 |
                          static_cast<size_t>(bytes[at + 6]) << 8 | bytes[at + 7];
    chunks.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    at += 8 + length;
  }
  return chunks;
}

// Matches at any offset, not just at event boundaries, so a pattern needs enough bytes to be
// distinctive.
bool Holds(const std::vector<unsigned char>& chunk, const std::vector<unsigned char>& bytes) {
  return std::search(chunk.begin(), chunk.end(), bytes.begin(), bytes.end()) != chunk.end();
}

TEST(MidiFile, WritesAndReadsBackTracksTemposAndMeter) {
  MidiSong song;
  song.ticksPerQuarter = 480;
  song.beatsPerBar = 3;
  song.tempos = {{0, 600000}, {1920, 400000}};
  song.key = MidiKeySignature{1, false};  // G major
  // Two melody notes share start tick 480, and the last has velocity 1, the lowest a note-on can
  // carry, as velocity 0 means note-off.
  song.tracks = {{"melody", -1, {{0, 480, 60, 100, 0}, {480, 960, 64, 90, 0}, {480, 2400, 67, 1, 0}}},
                 {"bass", 32, {{0, 1440, 36, 80, 1}}}};
  const std::string path = TempPath("roundtrip.mid");
  WriteMidiFile(path, song);
  const MidiSong back = ReadMidiFile(path);
  const std::vector<std::vector<unsigned char>> chunks = TrackChunks(path);
  // Removed before the first ASSERT, which would return from the test and leave the file behind.
  std::filesystem::remove(path);

  EXPECT_EQ(back.ticksPerQuarter, 480);
  EXPECT_EQ(back.beatsPerBar, 3);
  ASSERT_EQ(back.tempos.size(), 2u);
  EXPECT_EQ(back.tempos[1].tick, 1920);
  EXPECT_EQ(back.tempos[1].microsecondsPerQuarter, 400000);
  ASSERT_EQ(back.tracks.size(), 2u);
  EXPECT_EQ(back.tracks[0].name, "melody");
  EXPECT_EQ(back.tracks[1].name, "bass");
  const std::vector<MidiNote>& melody = back.tracks[0].notes;
  ASSERT_EQ(melody.size(), 3u);
  EXPECT_EQ(melody[1].startTick, 480);
  EXPECT_EQ(melody[1].endTick, 960);
  EXPECT_EQ(melody[1].pitch, 64);
  EXPECT_EQ(melody[1].velocity, 90);
  EXPECT_EQ(melody[2].endTick, 2400);
  EXPECT_EQ(back.tracks[1].notes[0].channel, 1);
  EXPECT_EQ(back.Notes().size(), 4u);
  EXPECT_EQ(back.Notes()[1].pitch, 60);  // by start, then pitch: 36, 60, 64, 67
  // The tempo track and both note tracks carry the time signature (3/4, 24
  // clocks, 8 32nds) and the key (one sharp, major); the bass its program on
  // its channel; only the tempo track the tempos.
  ASSERT_EQ(chunks.size(), 3u);
  for (const std::vector<unsigned char>& chunk : chunks) {
    // The denominator is stored as a power of two: 2 stands for 4.
    EXPECT_TRUE(Holds(chunk, {0xFF, 0x58, 0x04, 3, 2, 24, 8}));
    EXPECT_TRUE(Holds(chunk, {0xFF, 0x59, 0x02, 1, 0}));
  }
  // Just the event's type and length are matched, not the three tempo bytes after them.
  EXPECT_TRUE(Holds(chunks[0], {0xFF, 0x51, 0x03}));
  EXPECT_FALSE(Holds(chunks[1], {0xFF, 0x51, 0x03}));
  // 0xC1 is a program change (0xC0) on channel 1.
  EXPECT_TRUE(Holds(chunks[2], {0xC1, 32}));
}

TEST(MidiFile, SecondsFollowTheTempoMap) {
  MidiSong song;
  song.ticksPerQuarter = 960;
  song.tempos = {{0, 500000}, {1920, 250000}};  // 120 bpm, then 240 bpm from beat 2
  EXPECT_DOUBLE_EQ(song.Seconds(960), 0.5);
  EXPECT_DOUBLE_EQ(song.Seconds(1920), 1.0);
  // Two quarters at 0.5 s and one at 0.25 s: 1.0 + 0.25.
  EXPECT_DOUBLE_EQ(song.Seconds(2880), 1.25);
  MidiSong plain;  // no tempo: 120 bpm
  EXPECT_DOUBLE_EQ(plain.Seconds(960), 0.5);
}

TEST(MidiFile, TempoClockSumsTheTempoMapInOrder) {
  // Uneven tempos at uneven ticks, so that rounding shows: the clock must
  // give the sum taken tempo by tempo from tick 0, to the last bit.
  MidiSong song;
  song.ticksPerQuarter = 7;
  // Ticks rise strictly, since the remainder is below 11 and the step is 37; the added 1 keeps
  // every tempo above zero. The first entries are {38, 123458} and {78, 246915}, so the default
  // 500000 holds up to tick 38.
  for (std::int64_t i = 1; i <= 300; ++i) song.tempos.push_back({i * 37 + i * i % 11, 123457 * i % 900001 + 1});
  const TempoClock clock(song);
  // Runs from before tick 0, where the default tempo extends backwards, to beyond the last tempo
  // at tick 11109.
  for (std::int64_t tick = -5; tick < 12000; tick += 13) {
    double seconds = 0;
    std::int64_t from = 0, us = 500000;
    for (const MidiTempo& t : song.tempos) {
      if (t.tick >= tick) break;
      // The order of the factors is part of the expected value: regrouping them can change the
      // last bit, and the comparison below is exact.
      seconds += static_cast<double>(t.tick - from) * static_cast<double>(us) * 1e-6 / 7;
      from = t.tick;
      us = t.microsecondsPerQuarter;
    }
    seconds += static_cast<double>(tick - from) * static_cast<double>(us) * 1e-6 / 7;
    ASSERT_EQ(clock.Seconds(tick), seconds) << tick;
    ASSERT_EQ(song.Seconds(tick), seconds) << tick;
  }
}

TEST(MidiFile, NotesOfOneKeyEndFirstInFirstOut) {
  // Two overlapping notes of key 60: on at 0 and 10, off at 20 and 30.
  const std::vector<unsigned char> bytes = {
      'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
      'M', 'T', 'r', 'k', 0, 0, 0, 18,
      0, 0x90, 60, 100, 10, 60, 90, 10, 0x80, 60, 0, 10, 60, 0,
      0x00, 0xFF, 0x2F, 0x00};
  const std::string path = TempPath("overlap.mid");
  WriteBytes(path, bytes);
  const MidiSong song = ReadMidiFile(path);
  std::filesystem::remove(path);
  const std::vector<MidiNote> notes = song.Notes();
  ASSERT_EQ(notes.size(), 2u);
  // Ending the latest note first would swap these, giving 30 here and 20 below.
  EXPECT_EQ(notes[0].endTick, 20);
  EXPECT_EQ(notes[0].velocity, 100);
  EXPECT_EQ(notes[1].endTick, 30);
}

TEST(MidiFile, RefusesEndlessAndOversizedFilesWithoutReadingThemWhole) {
  // /dev/zero never ends: refused on its header alone.
  try {
    ReadMidiFile("/dev/zero");
    // Reached only if the read returns instead of throwing.
    ADD_FAILURE() << "read /dev/zero";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find("MThd"), std::string::npos) << e.what();
  }
  // A valid header followed by more than kMaxMidiBytes.
  std::vector<unsigned char> bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96};
  // The size counts the 14 header bytes, so the file is one byte over the limit.
  bytes.resize(kMaxMidiBytes + 1, 0);
  const std::string path = TempPath("oversized.mid");
  WriteBytes(path, bytes);
  try {
    ReadMidiFile(path);
    ADD_FAILURE() << "read an oversized file";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find("larger than 16 MiB"), std::string::npos) << e.what();
  }
  bytes.resize(kMaxMidiBytes);  // at the limit: read, and found empty
  WriteBytes(path, bytes);
  // The header declares one track, but only zeros follow it; that gives no tracks rather than an
  // error.
  EXPECT_TRUE(ReadMidiFile(path).tracks.empty());
  std::filesystem::remove(path);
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
  const std::vector<MidiNote> notes = song.Notes();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].pitch, 60);
  EXPECT_EQ(notes[0].endTick, 96);
  EXPECT_EQ(notes[1].pitch, 64);
  EXPECT_EQ(notes[1].velocity, 80);
  // Delta times add up: 0x60 is 96, and 0x30 is 48 more, giving 144.
  EXPECT_EQ(notes[1].endTick, 144);
}

TEST(MidiFile, RefusesTruncatedAndForeignFiles) {
  // In order: an empty file; another format's signature at the full 14 bytes of a MIDI header; a
  // track declaring 40 bytes with two present; and format 2.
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
  // Includes ticks exactly on a tempo change (3840, 9600), inside a segment and far past the last
  // change. Tick 5000, for one, is 4 × 0.16075 s plus 1160/960 × 0.625 s, about 1.398 s; rounding
  // absorbs the floating-point error of the way back.
  for (std::int64_t tick : {0, 1, 1919, 3840, 5000, 9600, 123456}) {
    EXPECT_EQ(std::llround(song.Ticks(song.Seconds(tick))), tick) << tick;
  }
  EXPECT_DOUBLE_EQ(MidiSong{}.Ticks(1.0), 960 * 2);  // 120 bpm without tempo events
}

}  // namespace
}  // namespace korimbal::transcription
