// The plain-text forms of a transcription, written out for a small one.
#include <gtest/gtest.h>

#include "korimbal/transcription/writers.h"

namespace korimbal::transcription {
namespace {

Transcription Small() {
  Transcription t;
  t.seconds = 2;
  t.grid.tempo = 120;
  t.grid.beats = {0.25, 0.75, 1.25, 1.75};
  t.notes = {{0.25, 0.7504, 69, 100}, {1.0, 1.5, 60, 1}};
  t.chords = {{0, 0.25, "N"}, {0.25, 2, "A:min"}};
  return t;
}

TEST(TextWriters, WriteNotesChordsAndBeatsAsEvaluationToolsReadThem) {
  const Transcription t = Small();
  EXPECT_EQ(NotesCsv(t), "onset,offset,pitch,velocity\n0.2500,0.7504,69,100\n1.0000,1.5000,60,1\n");
  // 69 is A4 (440 Hz), 60 middle C.
  EXPECT_EQ(NotesMirex(t), "0.2500\t0.7504\t440.000\n1.0000\t1.5000\t261.626\n");
  EXPECT_EQ(ChordsLab(t), "0.0000\t0.2500\tN\n0.2500\t2.0000\tA:min\n");
  EXPECT_EQ(BeatsText(t), "0.2500\n0.7500\n1.2500\n1.7500\n");
  Transcription tuned = Small();
  tuned.options.a4Frequency = 432;
  EXPECT_EQ(NotesMirex(tuned).substr(0, 22), "0.2500\t0.7504\t432.000\n");
}

}  // namespace
}  // namespace korimbal::transcription
