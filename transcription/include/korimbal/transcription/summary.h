// What a run records of each recording, one row a recording: the command
// line's summary.csv holds these columns, and the batch runner's manifest
// these and its bookkeeping (size, modification time, options).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "korimbal/transcription/transcription.h"

namespace korimbal::transcription {

struct SummaryRow {
  std::string input;
  bool done = false;
  std::string error;            // why not, where not done
  double seconds = 0;           // the recording's length
  std::optional<double> tempo;  // bpm, where one is reported
  std::string key;              // such as "C:maj"; empty where none is reported
  std::size_t notes = 0;
  double elapsed = 0;           // wall-clock seconds of its transcription

  // A recording done: the fields of its transcription.
  static SummaryRow Of(const Transcription& transcription, double elapsed);
};

// input, status, error, seconds, tempo, key, notes, elapsed
const std::vector<std::string>& SummaryColumns();
// The row's fields as the columns write them: status "done" or "failed",
// seconds to the millisecond, tempo to the hundredth, nothing for what a
// failed recording lacks; an input (and its error) that a spreadsheet would
// run as a formula (a relative path beginning with = + - @, a tab or a
// carriage return) as ./PATH, the same file. File names are bytes, written
// as they are.
std::vector<std::string> SummaryFields(const SummaryRow& row);
// A line of CSV: fields quoted where they hold a comma, a quote, a line
// feed or a carriage return.
std::string CsvLine(const std::vector<std::string>& fields);
// The header and a line per row.
std::string SummaryCsv(const std::vector<SummaryRow>& rows);

}  // namespace korimbal::transcription
