// The format registry: the writers of writers.h, each under its name.
#include "korimbal/transcription/formats.h"

#include <algorithm>

#include "korimbal/transcription/errors.h"
#include "korimbal/transcription/writers.h"

namespace korimbal::transcription {
namespace {

// Builds a format that can be had as a string and as a file. The same function is stored in `text`
// and captured by `write`, so both give the same content. `name` serves as the python name too: it
// is copied into f.name before it is moved from, and the two lines must keep that order.
OutputFormat Text(std::string name, std::string suffix, std::string help,
                  std::function<std::string(const Transcription&)> text) {
  OutputFormat f;
  f.name = name;
  f.suffix = std::move(suffix);
  f.python = std::move(name);
  f.help = std::move(help);
  f.text = text;
  f.write = [text](const std::string& path, const Transcription& t) { WriteTextFile(path, text(t)); };
  return f;
}

OutputFormat Binary(std::string name, std::string suffix, std::string python, std::string help,
                    std::function<void(const std::string&, const Transcription&)> write) {
  OutputFormat f;
  f.name = std::move(name);
  f.suffix = std::move(suffix);
  f.python = std::move(python);
  f.help = std::move(help);
  f.write = std::move(write);
  return f;
}

// The page: text (standard output takes it), whose linked recording's path
// is from the folder it is written into.
OutputFormat Page() {
  OutputFormat f = Text("html", ".html", "a page to check the transcription in a browser: the piano roll "
                                         "over the spectrum, the recording and the notes played",
                        [](const Transcription& t) { return TranscriptionPage(t); });
  // Set after Text() has filled in its plain writer, which this replaces; `text` stays as it was.
  f.write = WriteTranscriptionPage;
  return f;
}

OutputFormat ByDefault(OutputFormat f) {
  f.byDefault = true;
  return f;
}

// The order of the entries shows outside: FormatNames lists the names in it and DefaultFormats
// returns its formats in it.
std::vector<OutputFormat> BuildRegistry() {
  return {
      ByDefault(Text("json", ".json", "tempo, beats, metre, notes, chords, key and the run's settings",
                     [](const Transcription& t) { return TranscriptionJson(t, t.input); })),
      ByDefault(Binary("mid", ".mid", "midi", "a Standard MIDI File: tempo map, metre, key, chords, notes",
                       WriteTranscriptionMidi)),
      ByDefault(Binary("png", ".png", "png", "the spectrum with the notes over it", WriteTranscriptionPng)),
      Page(),
      Text("csv", ".csv", "the notes with a header line", NotesCsv),
      Text("mirex", ".notes.txt", "the MIREX note list: onset, offset, frequency", NotesMirex),
      Text("lab", ".lab", "the chords: start, end, label", ChordsLab),
      Text("beats", ".beats.txt", "the beats, a time a line", BeatsText),
  };
}

}  // namespace

// Built on the first call and not changed after, so the pointers into it that the functions below
// hand out stay valid while the program runs.
const std::vector<OutputFormat>& OutputFormats() {
  static const std::vector<OutputFormat> registry = BuildRegistry();
  return registry;
}

const OutputFormat* FindFormat(const std::string& name) {
  for (const OutputFormat& f : OutputFormats()) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// The longest matching suffix wins, whatever the registry's order: with an entry for ".txt" added,
// "song.beats.txt" would still go to "beats". The path must be longer than the suffix, so a bare
// ".mid" gives null. Case counts: "song.MID" matches nothing.
const OutputFormat* FormatOfPath(const std::string& path) {
  const OutputFormat* best = nullptr;
  for (const OutputFormat& f : OutputFormats()) {
    const bool ends = path.size() > f.suffix.size() &&
                      path.compare(path.size() - f.suffix.size(), f.suffix.size(), f.suffix) == 0;
    if (ends && (best == nullptr || f.suffix.size() > best->suffix.size())) best = &f;
  }
  return best;
}

// Keeps the order of first naming: mid, png, mid gives mid, png. Comparing pointers is enough to
// drop the repeat, since FindFormat returns the registry's own entry for a name.
std::vector<const OutputFormat*> FormatsNamed(const std::vector<std::string>& names) {
  std::vector<const OutputFormat*> formats;
  for (const std::string& name : names) {
    const OutputFormat* f = FindFormat(name);
    if (f == nullptr) throw InputError("--format: unknown format '" + name + "' (" + FormatNames() + ")");
    if (std::find(formats.begin(), formats.end(), f) == formats.end()) formats.push_back(f);
  }
  if (formats.empty()) throw InputError("--format: name at least one format");
  return formats;
}

std::vector<const OutputFormat*> DefaultFormats() {
  std::vector<const OutputFormat*> formats;
  for (const OutputFormat& f : OutputFormats()) {
    if (f.byDefault) formats.push_back(&f);
  }
  return formats;
}

std::string FormatNames() {
  std::string names;
  for (const OutputFormat& f : OutputFormats()) names += (names.empty() ? "" : ", ") + f.name;
  return names;
}

}  // namespace korimbal::transcription
