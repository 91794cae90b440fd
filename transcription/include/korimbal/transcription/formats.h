// The output formats of a transcription, each with its name, suffix, kind
// and writer: the command line's --format, Python's write() and write_*
// methods and the batch runner all offer exactly these. A format is added
// here (an entry in formats.cpp) beside its writer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "korimbal/transcription/transcription.h"

namespace korimbal::transcription {

struct OutputFormat {
  std::string name;    // --format's word: "json"
  std::string suffix;  // after the output's stem: ".json", ".notes.txt"
  std::string python;  // write_<python>(): "json", "midi"
  std::string help;    // what it holds
  bool byDefault = false;  // written when no format is named
  // A text format's contents (a text format can go to standard output);
  // empty for a binary one.
  std::function<std::string(const Transcription&)> text;
  // Writes the file; throws OutputError naming the path.
  std::function<void(const std::string& path, const Transcription&)> write;

  bool IsText() const { return static_cast<bool>(text); }
};

const std::vector<OutputFormat>& OutputFormats();
// The format of that name, or null.
const OutputFormat* FindFormat(const std::string& name);
// The format whose suffix ends the path (the longest that does), or null.
const OutputFormat* FormatOfPath(const std::string& path);
// The formats named, each once, in the order first named; InputError for a
// name that is no format's, or for none (an empty list).
std::vector<const OutputFormat*> FormatsNamed(const std::vector<std::string>& names);
std::vector<const OutputFormat*> DefaultFormats();
// "json, mid, png, ...": every format's name.
std::string FormatNames();

}  // namespace korimbal::transcription
