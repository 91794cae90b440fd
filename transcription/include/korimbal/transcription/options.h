// The transcription's options: the record the stages read, and the table
// that owns every fact about each option (its identifier and the names the
// front ends derive from it, kind, default, range, help, whether it changes
// the result). The command line's options, the Python keywords, signature,
// docstring and stub, the batch runner's arguments, the JSON's options block
// and the bash completion are all made from this table; an option is added
// here (a field below and an entry in options.cpp) and read by its stage.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "korimbal/transcription/errors.h"

namespace korimbal::transcription {

// What the user may set; each field's default is the option's default.
// ValidateOptions() holds a record to the table's ranges.
struct TranscriptionOptions {
  double a4Frequency = 440.0;  // Hz
  int lowestNote = 24;         // MIDI note number of the lowest note analysed (C1)
  int noteCount = 84;          // semitones upward, up to note 127 at most
  int binsPerSemitone = 3;
  int framesPerSecond = 100;
  int sensitivity = 25;        // the spectral chain's note threshold is 100000 / sensitivity
  int polyphony = 6;           // the spectral chain's most notes at once (1: monophonic)
  double minBpm = 40;          // the slowest beat reported
  double maxBpm = 250;         // the fastest, above minBpm
  double bpmHint = 0;          // 0, or about the expected tempo (minBpm .. maxBpm)
  // The note stage: the learned model (the default), or the library's note
  // chain. The model reads the default analysis (lowest note 24, 84
  // semitones, 3 bins, 100 frames a second).
  enum class NoteMethod { Model, Spectral };
  NoteMethod noteMethod = NoteMethod::Model;
  double onsetThreshold = 0.35;  // model: a note starts at an onset posterior peak this high
  double frameThreshold = 0.35;  // model: and lasts while its sounding posterior stays this high
  double offsetThreshold = 0.4;  // model: until an offset posterior peak this high (1: never)
  double minConfidence = 0;      // model: notes less confident than this are left out
  std::string noteModel;        // model: a weights file; empty, the weights built in
  // The beat stage: the learned beat model's activation decoded by a
  // bar-pointer model (the default), or the onset curve's tracker (the
  // tempo's metrical level, beats by dynamic programming, the metre from
  // accents). The spectral note chain works on either grid.
  enum class BeatMethod { Model, Onsets };
  BeatMethod beatMethod = BeatMethod::Model;
  // The MIDI file's note tracks: one per instrument family of the model's
  // notes, or one for all notes (the spectral chain's, and any that lack a
  // family, always go to one). One by default: the families of the
  // weights built in are not yet right often enough (docs/quality.md).
  enum class Tracks { Family, One };
  Tracks tracks = Tracks::One;
  int threads = 0;              // worker threads; 0: one per core. The result does not depend on it
  // The picture (and the page's spectrum): its width in pixels (0: a column
  // a frame, 1000 .. 4000 columns) and the time it shows, from pictureStart
  // to pictureEnd s (0: the end).
  int pictureWidth = 0;
  double pictureStart = 0;
  double pictureEnd = 0;
  // The page (--format html): the recording embedded in it, linked where it
  // lies (a path from the page's folder), or left out.
  enum class PageAudio { Embed, Link, None };
  PageAudio pageAudio = PageAudio::Embed;
};

// How a front end spells an option's name: the command line's flag
// ("--min-bpm") or the Python keyword ("min_bpm").
enum class Spelling { Flag, Python };

enum class OptionKind {
  Integer,
  Real,
  Choice,  // one of a few words
  Path,    // a file; empty: none given
};

// Where the JSON's options block holds an option.
enum class InJson { Always, WithModel, Never };

// An option's value whatever its kind: integers and reals as numbers,
// choices and paths as text.
using OptionValue = std::variant<std::int64_t, double, std::string>;

struct OptionInfo {
  std::string id;  // "minBpm": the JSON's key; the flag and the keyword are made from it
  OptionKind kind = OptionKind::Real;
  std::string help;
  // Integer and Real: the values allowed, an end excluded where open.
  double low = 0, high = 0;
  bool lowOpen = false, highOpen = false;
  std::vector<std::string> choices;  // Choice: the words, in the order of the field's enum
  // Non-empty where the default is chosen at run time: what it is then
  // ("one per core"); the field's default value then means "not given".
  std::string automatic;
  bool changesResult = true;  // false: the outputs are the same whatever the value
  InJson inJson = InJson::Always;
  std::function<OptionValue(const TranscriptionOptions&)> get;
  std::function<void(TranscriptionOptions&, const OptionValue&)> set;

  std::string Name(Spelling spelling) const;  // "--min-bpm" or "min_bpm"
  OptionValue Default() const { return get(TranscriptionOptions{}); }
  // The value as a person writes it: 440, 0.3, model, or the automatic text.
  std::string Text(const OptionValue& value) const;
  // "[20, 300]", "(0, 1)", "model, spectral"; empty for a path.
  std::string RangeText() const;
};

// Every option, in the order of the JSON's options block and of --help.
const std::vector<OptionInfo>& OptionTable();
// The option of that name in that spelling, or null.
const OptionInfo* FindOption(const std::string& name, Spelling spelling);

// An option refused: the message names options by their identifiers in
// braces ("{maxBpm}: 100 is not above {minBpm} 200"), which Text() spells as
// the caller does; what() is the command line's spelling.
class OptionError : public InputError {
 public:
  explicit OptionError(const std::string& pattern);
  std::string Text(Spelling spelling) const;

 private:
  std::string pattern_;
};

// Sets the option to a value of its kind (an Integer an std::int64_t, a
// Real a double, a Choice or Path a string). Throws OptionError for an
// integer beyond the field, a word that is no choice (ranges are checked by
// ValidateOptions), std::bad_variant_access for a value of another kind.
void SetOption(TranscriptionOptions& options, const OptionInfo& option, const OptionValue& value);
// The same from its text as typed on a command line: OptionError for text
// that is no value of the option's kind.
void SetOptionFromText(TranscriptionOptions& options, const OptionInfo& option,
                       const std::string& text);

// Throws OptionError for the first value outside its range or in conflict
// with another (--max-bpm not above --min-bpm, the note model and another
// analysis).
void ValidateOptions(const TranscriptionOptions& options);

// A number as a person writes it: the shortest text that reads back as the
// same double (300.5, 200, 0.001).
std::string HumanNumber(double value);

// The worker threads a record asks for: `threads`, or one per core.
int ResolvedThreads(const TranscriptionOptions& options);

}  // namespace korimbal::transcription
