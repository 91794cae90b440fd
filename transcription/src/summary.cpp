#include "korimbal/transcription/summary.h"

#include <cstdio>

namespace korimbal::transcription {
namespace {

std::string Fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// A CSV field, quoted where it holds a comma, a quote or a line break (a
// carriage return too, which CSV readers take for one).
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// A spreadsheet takes a field that begins with = + - @ (or a tab or a
// carriage return) for a formula and runs it. The name and the error (which
// begins with the name) of a relative path that begins so are written as
// ./PATH, which names the same file; absolute paths begin with /.
std::string SpreadsheetSafe(const std::string& text) {
  // "-" alone, standard input, is no formula.
  if (text != "-" && !text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos) {
    return "./" + text;
  }
  return text;
}

}  // namespace

SummaryRow SummaryRow::Of(const Transcription& t, double elapsed) {
  SummaryRow row;
  row.input = t.input;
  row.done = true;
  row.seconds = t.seconds;
  if (t.grid.HasTempo()) row.tempo = t.tempo();
  row.key = t.key ? t.key->Label() : "";
  row.notes = t.notes.size();
  row.elapsed = elapsed;
  return row;
}

const std::vector<std::string>& SummaryColumns() {
  static const std::vector<std::string> columns = {"input", "status", "error", "seconds",
                                                   "tempo", "key",    "notes", "elapsed"};
  return columns;
}

std::vector<std::string> SummaryFields(const SummaryRow& row) {
  const std::string input = SpreadsheetSafe(row.input);
  if (!row.done) return {input, "failed", SpreadsheetSafe(row.error), "", "", "", "", Fixed(row.elapsed, 3)};
  return {input,
          "done",
          "",
          Fixed(row.seconds, 3),
          row.tempo ? Fixed(*row.tempo, 2) : "",
          row.key,
          std::to_string(row.notes),
          Fixed(row.elapsed, 3)};
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += CsvField(fields[i]);
  }
  line += '\n';
  return line;
}

std::string SummaryCsv(const std::vector<SummaryRow>& rows) {
  std::string out = CsvLine(SummaryColumns());
  for (const SummaryRow& row : rows) out += CsvLine(SummaryFields(row));
  return out;
}

}  // namespace korimbal::transcription
