#include "korimbal/transcription/summary.h"

#include <cstdio>

namespace korimbal::transcription {
namespace {

std::string Fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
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
  if (!row.done) return {row.input, "failed", row.error, "", "", "", "", Fixed(row.elapsed, 3)};
  return {row.input,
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
