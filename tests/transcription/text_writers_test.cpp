// The plain-text forms of a transcription, written out for a small one, and
// the MIDI song's note tracks.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "korimbal/transcription/writers.h"

namespace korimbal::transcription {
namespace {

Transcription Small() {
  Transcription t;
  t.seconds = 2;
  t.grid.tempo = 120;
  t.grid.beats = {0.25, 0.75, 1.25, 1.75};
  t.notes = {{0.25, 0.7504, 69, 100, 0.91234, -12.34, 2}, {1.0, 1.5, 60, 1}};
  t.chords = {{0, 0.25, "N"}, {0.25, 2, "A:min"}};
  return t;
}

TEST(TextWriters, WriteNotesChordsAndBeatsAsEvaluationToolsReadThem) {
  const Transcription t = Small();
  // The second note is of a stage that gives no confidence or family.
  EXPECT_EQ(NotesCsv(t),
            "onset,offset,pitch,velocity,confidence,cents,family\n"
            "0.2500,0.7504,69,100,0.9123,-12.3,guitar\n1.0000,1.5000,60,1,,0.0,\n");
  // 69 is A4 (440 Hz), 60 middle C.
  EXPECT_EQ(NotesMirex(t), "0.2500\t0.7504\t440.000\n1.0000\t1.5000\t261.626\n");
  EXPECT_EQ(ChordsLab(t), "0.0000\t0.2500\tN\n0.2500\t2.0000\tA:min\n");
  EXPECT_EQ(BeatsText(t), "0.2500\n0.7500\n1.2500\n1.7500\n");
  Transcription tuned = Small();
  tuned.options.a4Frequency = 432;
  EXPECT_EQ(NotesMirex(tuned).substr(0, 22), "0.2500\t0.7504\t432.000\n");
}

TEST(TranscriptionSong, ATrackPerFamilyOnItsChannelWithItsProgramOrOneTrack) {
  Transcription t = Small();
  // strings, bass, strings, keys: tracks in the families' order, bass first
  t.notes = {{0.25, 0.5, 72, 90, 0.9, 0, 3}, {0.25, 1.0, 36, 80, 0.8, 0, 0}, {1.0, 1.5, 76, 70, 0.7, 0, 3},
             {1.25, 1.5, 60, 60, 0.6, 0, 1}};
  const struct {
    TranscriptionOptions::Tracks tracks;
    int unknownFamily;  // a note whose family is not known (-1: none)
    std::vector<std::tuple<std::string, int, int, std::size_t>> expected;  // name, program, channel, notes
  } cases[] = {
      {TranscriptionOptions::Tracks::Family, -1, {{"bass", 33, 0, 1}, {"keys", 0, 1, 1}, {"strings", 48, 3, 2}}},
      {TranscriptionOptions::Tracks::One, -1, {{"notes", -1, 0, 4}}},
      {TranscriptionOptions::Tracks::Family, 2, {{"notes", -1, 0, 4}}},  // a note of no family: one track
  };
  for (const auto& c : cases) {
    Transcription u = t;
    u.options.tracks = c.tracks;
    if (c.unknownFamily >= 0) u.notes[static_cast<std::size_t>(c.unknownFamily)].family = -1;
    const MidiSong song = TranscriptionSong(u);
    ASSERT_EQ(song.tracks.size(), c.expected.size());
    for (std::size_t i = 0; i < song.tracks.size(); ++i) {
      const auto& [name, program, channel, count] = c.expected[i];
      EXPECT_EQ(song.tracks[i].name, name);
      EXPECT_EQ(song.tracks[i].program, program) << name;
      ASSERT_EQ(song.tracks[i].notes.size(), count) << name;
      for (const MidiNote& n : song.tracks[i].notes) EXPECT_EQ(n.channel, channel) << name;
    }
  }
}

}  // namespace
}  // namespace korimbal::transcription
