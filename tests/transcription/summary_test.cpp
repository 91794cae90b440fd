// One row a recording, as summary.csv and the batch manifest write it.
#include "korimbal/transcription/summary.h"

#include <gtest/gtest.h>

namespace korimbal::transcription {
namespace {

TEST(Summary, RowsWriteTheirFieldsAsTheColumnsSayAndQuoteWhatNeedsIt) {
  SummaryRow done;
  done.input = "music/a, b.wav";
  done.done = true;
  // Seconds and elapsed are rounded to three decimals and the tempo to two: 0.2516 gives 0.252,
  // 96.004 gives 96.00.
  done.seconds = 20.6621;
  done.tempo = 96.004;
  done.key = "C:maj";
  done.notes = 106;
  done.elapsed = 0.2516;
  // The copy keeps the seconds, notes and elapsed of the first row, so an unset tempo and an empty
  // key show as empty fields between filled ones.
  SummaryRow silent = done;
  silent.input = "hiss.wav";
  silent.tempo.reset();
  silent.key.clear();
  SummaryRow failed;
  failed.input = "odd\rname.wav";  // a carriage return splits a row unless quoted
  // Quotes inside a quoted field are doubled; seconds to notes stay empty for a failure, but
  // elapsed is still written.
  failed.error = "odd\rname.wav: cannot read audio: \"junk\"";
  failed.elapsed = 0.0004;
  EXPECT_EQ(SummaryCsv({done, silent, failed}),
            "input,status,error,seconds,tempo,key,notes,elapsed\n"
            "\"music/a, b.wav\",done,,20.662,96.00,C:maj,106,0.252\n"
            "hiss.wav,done,,20.662,,,106,0.252\n"
            "\"odd\rname.wav\",failed,\"odd\rname.wav: cannot read audio: \"\"junk\"\"\",,,,,0.000\n");
  EXPECT_EQ(SummaryFields(done).size(), SummaryColumns().size());
}

TEST(Summary, NamesASpreadsheetWouldRunAreWrittenAsTheSameFileFromHere) {
  SummaryRow failed;
  failed.input = "=cmd|'/c calc'!A1.wav";
  // The error starts with the name, so it needs the same ./ in front.
  failed.error = failed.input + ": cannot read audio";
  SummaryRow done;
  done.done = true;
  for (const char* name : {"+1.wav", "-1.wav", "@x.wav", "\tx.wav"}) {
    done.input = name;
    EXPECT_EQ(SummaryFields(done)[0], std::string("./") + name);
  }
  // The = is not the first character here, so the absolute path stays unchanged.
  done.input = "/abs/=x.wav";
  EXPECT_EQ(SummaryFields(done)[0], "/abs/=x.wav");
  EXPECT_EQ(SummaryFields(failed)[0], "./=cmd|'/c calc'!A1.wav");
  EXPECT_EQ(SummaryFields(failed)[2], "./=cmd|'/c calc'!A1.wav: cannot read audio");
}

}  // namespace
}  // namespace korimbal::transcription
