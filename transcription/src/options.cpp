// The option table: one entry per transcription option, and the one
// validation every front end goes through.
#include "korimbal/transcription/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "note_model.h"

namespace korimbal::transcription {
namespace {

using O = TranscriptionOptions;

// Both lambdas capture only the pointer to member, so one entry can read or write its field in
// whichever options object it is handed. Values travel as std::int64_t, and set narrows to int
// unchecked because SetOption has already refused what an int cannot hold.
OptionInfo Integer(std::string id, int O::*field, double low, double high, std::string help) {
  OptionInfo o;
  o.id = std::move(id);
  o.kind = OptionKind::Integer;
  o.low = low;
  o.high = high;
  o.help = std::move(help);
  o.get = [field](const O& options) { return OptionValue(std::int64_t{options.*field}); };
  o.set = [field](O& options, const OptionValue& v) { options.*field = static_cast<int>(std::get<std::int64_t>(v)); };
  return o;
}

// low and high belong to the range unless Open or BuildTable marks an end as open. set stores
// whatever double it gets; the range is judged later, by CheckRange.
OptionInfo Real(std::string id, double O::*field, double low, double high, std::string help) {
  OptionInfo o;
  o.id = std::move(id);
  o.kind = OptionKind::Real;
  o.low = low;
  o.high = high;
  o.help = std::move(help);
  o.get = [field](const O& options) { return OptionValue(options.*field); };
  o.set = [field](O& options, const OptionValue& v) { options.*field = std::get<double>(v); };
  return o;
}

// The words stand for the enum's values 0, 1, ... in order.
template <typename Enum>
OptionInfo Choice(std::string id, Enum O::*field, std::vector<std::string> words, std::string help) {
  OptionInfo o;
  o.id = std::move(id);
  o.kind = OptionKind::Choice;
  // Copied, not moved: the two lambdas below still need words and each keeps a copy of its own.
  o.choices = words;
  o.help = std::move(help);
  o.get = [field, words](const O& options) {
    // The enum's value is used as an index without a check, so the list needs a word for each
    // enumerator, in the enum's order. With {"model", "spectral"} the value 1 reads as "spectral".
    return OptionValue(words[static_cast<std::size_t>(options.*field)]);
  };
  o.set = [field, words](O& options, const OptionValue& v) {
    const auto at = std::find(words.begin(), words.end(), std::get<std::string>(v));
    // A word not in the list would give the index one past the last word, so SetOption looks the
    // word up before it calls set.
    options.*field = static_cast<Enum>(at - words.begin());
  };
  return o;
}

// A path has neither range nor choices: RangeText is empty for it and CheckRange lets it pass.
OptionInfo Path(std::string id, std::string O::*field, std::string help) {
  OptionInfo o;
  o.id = std::move(id);
  o.kind = OptionKind::Path;
  o.help = std::move(help);
  o.get = [field](const O& options) { return OptionValue(options.*field); };
  o.set = [field](O& options, const OptionValue& v) { options.*field = std::get<std::string>(v); };
  return o;
}

// Takes and returns the entry by value, so that it can wrap a maker inside the table's
// initializer. With both ends open, a threshold of exactly 0 or 1 is refused.
OptionInfo Open(OptionInfo o) {
  o.lowOpen = o.highOpen = true;
  return o;
}

// Besides marking the entry for the JSON, this makes ValidateOptions skip its range check when the
// note method is not the model.
OptionInfo WithModel(OptionInfo o) {
  o.inJson = InJson::WithModel;
  return o;
}

// The order of entries shows: ValidateOptions walks the table and reports the first value out of
// range. This runs while OptionTable initializes its static, so nothing in here may call
// OptionTable, Option or the OptionError constructor, which would enter that initialization again.
std::vector<OptionInfo> BuildTable() {
  std::vector<OptionInfo> table = {
      Real("a4", &O::a4Frequency, 200, 1000, "frequency of A4 in Hz"),
      Integer("lowestNote", &O::lowestNote, 0, 120, "MIDI note number of the lowest note analysed"),
      Integer("notes", &O::noteCount, 12, 128, "number of semitones analysed upward"),
      Integer("bins", &O::binsPerSemitone, 1, 9, "pitch bins per semitone"),
      Integer("fps", &O::framesPerSecond, 20, 400, "analysis frames per second"),
      Integer("sensitivity", &O::sensitivity, 1, 10000,
              "spectral: the note threshold is 100000 / sensitivity"),
      Integer("polyphony", &O::polyphony, 1, 64, "spectral: most notes sounding at once (1: monophonic)"),
      Real("minBpm", &O::minBpm, 20, 300, "the slowest tempo reported, beats a minute"),
      Real("maxBpm", &O::maxBpm, 30, 400, "the fastest tempo reported, beats a minute"),
      Real("bpmHint", &O::bpmHint, 0, 400,
           "about the expected tempo: the metrical level nearest to it is taken (0: none)"),
      Choice("noteMethod", &O::noteMethod, {"model", "spectral"},
             "model: the learned note model; spectral: the library's note chain"),
      Choice("beatMethod", &O::beatMethod, {"model", "onsets"},
             "model: the learned beat model and a bar-pointer decoder; onsets: the onset curve's "
             "tempo and beat tracker"),
      WithModel(Open(Real("onsetThreshold", &O::onsetThreshold, 0, 1,
                          "model: a note starts where its onset posterior peaks this high "
                          "(lower: more notes, more of them wrong)"))),
      WithModel(Open(Real("frameThreshold", &O::frameThreshold, 0, 1,
                          "model: a note lasts while its sounding posterior stays this high "
                          "(higher: shorter notes)"))),
      WithModel(Real("offsetThreshold", &O::offsetThreshold, 0, 1,
                     "model: a note ends at an offset posterior peak this high (1: never; lower: "
                     "shorter notes)")),
      WithModel(Real("minConfidence", &O::minConfidence, 0, 1,
                     "model: leave out notes whose onset posterior is below this")),
      Choice("tracks", &O::tracks, {"family", "one"},
             "the MIDI file's note tracks: one per instrument family of the model's notes, or one"),
      Path("noteModel", &O::noteModel, "model: a weights file to use instead of the built-in weights"),
      Integer("threads", &O::threads, 1, 1024, "worker threads, shared by everything a run transcribes at once; the result does not depend on them"),
      Integer("pictureWidth", &O::pictureWidth, 400, 20000,
              "width of the picture in pixels (its plot 136 fewer columns)"),
      Real("pictureStart", &O::pictureStart, 0, 100000, "where the picture starts, seconds into the recording"),
      Real("pictureEnd", &O::pictureEnd, 0, 100000, "where the picture ends, seconds into the recording"),
      Choice("pageAudio", &O::pageAudio, {"embed", "link", "none"},
             "html: the recording embedded in the page, linked where it lies, or left out"),
  };
  // Sets what the makers take no argument for. Entries are matched by their id as text, so an id
  // changed above must be changed here too.
  for (OptionInfo& o : table) {
    // The upper end stays closed because 1 means never, so the range reads (0, 1].
    if (o.id == "offsetThreshold") o.lowOpen = true;  // at 0 every frame would end a note
    if (o.id == "noteModel") {
      // A non-empty automatic text gives the default a special role: Text prints this phrase
      // instead of the value, CheckRange accepts the value even outside the range, and SetOption
      // refuses it when given explicitly.
      o.automatic = "the weights built in";
      o.inJson = InJson::Never;  // the JSON's noteModel record names the weights
    }
    if (o.id == "threads") {
      o.automatic = "one per core";
      o.changesResult = false;
      o.inJson = InJson::Never;
    }
    // The picture's options shape the picture and the page, not the JSON.
    if (o.id == "pictureWidth") o.automatic = "a column a frame, 1000 to 4000 columns";
    if (o.id == "pictureEnd") o.automatic = "the end";
    // rfind from position 0 can match only at the start, so this is a prefix test; it catches
    // pictureWidth, pictureStart and pictureEnd.
    if (o.id.rfind("picture", 0) == 0 || o.id == "pageAudio") o.inJson = InJson::Never;
  }
  return table;
}

// "lowestNote" as "lowest-note" or "lowest_note".
std::string Words(const std::string& id, char separator) {
  // Only the capitals A to Z are changed: "minBpm" becomes "min-bpm", while "a4" and "fps" stay as
  // they are.
  std::string out;
  for (char c : id) {
    if (c >= 'A' && c <= 'Z') {
      out += separator;
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

bool Inside(const OptionInfo& o, double v) {
  // Written so that NaN fails too.
  return (o.lowOpen ? v > o.low : v >= o.low) && (o.highOpen ? v < o.high : v <= o.high);
}

// Messages write an option as its id in braces, and OptionError puts in the spelling the reader
// knows. A message that names an option without braces would keep the bare id.
std::string Braced(const std::string& id) { return "{" + id + "}"; }

// Never returns normally. An fps of 500 gives "{fps}: 500 is outside [20, 400]", with the braces
// still to be replaced by OptionError.
void Refuse(const OptionInfo& o, const OptionValue& value, const std::string& why) {
  const std::string shown = std::holds_alternative<std::int64_t>(value) ? std::to_string(std::get<std::int64_t>(value))
                            : std::holds_alternative<double>(value)     ? HumanNumber(std::get<double>(value))
                                                                        : Quoted(std::get<std::string>(value));
  throw OptionError(Braced(o.id) + ": " + shown + " " + why);
}

void CheckRange(const OptionInfo& o, const TranscriptionOptions& options) {
  const OptionValue value = o.get(options);
  // Must come before the range test, since an automatic default may lie outside the range a user
  // can choose from.
  if (!o.automatic.empty() && value == o.Default()) return;
  if (o.kind == OptionKind::Integer || o.kind == OptionKind::Real) {
    const double v = o.kind == OptionKind::Integer ? static_cast<double>(std::get<std::int64_t>(value))
                                                   : std::get<double>(value);
    if (!Inside(o, v)) Refuse(o, value, "is outside " + o.RangeText());
  }
}

// For ids written in this code, so an unknown one is a programming error and throws
// std::logic_error, not OptionError. The reference stays good because the table is static and
// never changes.
const OptionInfo& Option(const std::string& id) {
  for (const OptionInfo& o : OptionTable()) {
    if (o.id == id) return o;
  }
  throw std::logic_error("no option " + id);
}

}  // namespace

std::string OptionInfo::Name(Spelling spelling) const {
  return spelling == Spelling::Flag ? "--" + Words(id, '-') : Words(id, '_');
}

std::string OptionInfo::Text(const OptionValue& value) const {
  if (!automatic.empty() && value == Default()) return automatic;
  if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) return HumanNumber(*d);
  return std::get<std::string>(value);
}

// Gives the interval in mathematical notation, a square bracket for an end that is included and a
// round one for an end that is not, or the choices joined by commas, as in "model, spectral".
std::string OptionInfo::RangeText() const {
  switch (kind) {
    case OptionKind::Integer:
    case OptionKind::Real:
      return std::string(lowOpen ? "(" : "[") + HumanNumber(low) + ", " + HumanNumber(high) +
             (highOpen ? ")" : "]");
    case OptionKind::Choice: {
      std::string words;
      for (const std::string& c : choices) words += (words.empty() ? "" : ", ") + c;
      return words;
    }
    case OptionKind::Path:
      break;
  }
  return "";
}

// Built on the first call; the language makes that initialization safe across threads. Since the
// table is const and static, pointers and references to its entries can be kept.
const std::vector<OptionInfo>& OptionTable() {
  static const std::vector<OptionInfo> table = BuildTable();
  return table;
}

// Compares the complete spelled name: as a flag, "--lowest-note" is found, but "lowest-note" and
// "lowestNote" are not. Returns null when no entry matches.
const OptionInfo* FindOption(const std::string& name, Spelling spelling) {
  for (const OptionInfo& o : OptionTable()) {
    if (o.Name(spelling) == name) return &o;
  }
  return nullptr;
}

// The base class is constructed before pattern_, so its text is built here from the argument, in
// the flag spelling. pattern_ keeps the braces for Text to spell differently later.
OptionError::OptionError(const std::string& pattern)
    : InputError([&] {
        std::string text = pattern;
        for (const OptionInfo& o : OptionTable()) {
          // Searches from the start after each replacement, which ends because a flag name
          // contains no braces. The 2 added to the id's length below covers the pair of braces.
          for (std::size_t at = text.find(Braced(o.id)); at != std::string::npos; at = text.find(Braced(o.id))) {
            text.replace(at, o.id.size() + 2, o.Name(Spelling::Flag));
          }
        }
        return text;
      }()),
      pattern_(pattern) {}

std::string OptionError::Text(Spelling spelling) const {
  std::string text = pattern_;
  for (const OptionInfo& o : OptionTable()) {
    for (std::size_t at = text.find(Braced(o.id)); at != std::string::npos; at = text.find(Braced(o.id))) {
      text.replace(at, o.id.size() + 2, o.Name(spelling));
    }
  }
  return text;
}

// Checks that the value has the right type and can be stored, not that it lies in the range: an
// fps of 500 is stored here and refused by ValidateOptions. Callers must therefore validate once
// all options are set.
void SetOption(TranscriptionOptions& options, const OptionInfo& o, const OptionValue& value) {
  const std::string name = Braced(o.id);
  // An option whose default is chosen at run time cannot be given the
  // value that stands for "not given".
  if (!o.automatic.empty() && value == o.Default()) {
    // RangeText is empty for a path, so it needs a message of its own.
    if (o.kind == OptionKind::Path) throw OptionError(name + ": give a file");
    Refuse(o, value, "is outside " + o.RangeText());
  }
  switch (o.kind) {
    case OptionKind::Integer: {
      const std::int64_t v = std::get<std::int64_t>(value);
      // Without this test the narrowing in set could turn 4294967316 into 20, which would then
      // pass as a valid fps.
      if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
        throw OptionError(name + ": " + std::to_string(v) + " is outside " + o.RangeText());
      }
      break;
    }
    case OptionKind::Real:
      // The result is dropped on purpose: std::get throws std::bad_variant_access when the value
      // holds another type.
      std::get<double>(value);
      break;
    case OptionKind::Choice: {
      const std::string& word = std::get<std::string>(value);
      if (std::find(o.choices.begin(), o.choices.end(), word) == o.choices.end()) {
        throw OptionError(name + ": " + Quoted(word) + " is not one of " + o.RangeText());
      }
      break;
    }
    case OptionKind::Path:
      std::get<std::string>(value);
      break;
  }
  // Reached only when the checks above have passed, so a refused value leaves the options as they
  // were.
  o.set(options, value);
}

// Parses the text into the type the option's kind stores, then leaves the remaining checks to
// SetOption.
void SetOptionFromText(TranscriptionOptions& options, const OptionInfo& o, const std::string& text) {
  const std::string name = Braced(o.id);
  switch (o.kind) {
    case OptionKind::Integer: {
      std::int64_t value = 0;
      const char* end = text.data() + text.size();
      // std::from_chars takes a minus sign but no plus, so a leading '+' is stepped over: "+12" is
      // read from the "1".
      const auto [at, error] = std::from_chars(text.data() + (!text.empty() && text[0] == '+'), end, value);
      // at != end catches trailing characters, as in "12x" or "3.5". Digits too many for 64 bits
      // are still consumed to the end, so they get past this test and are reported as out of range
      // below.
      if (text.empty() || error == std::errc::invalid_argument || at != end) {
        throw OptionError(name + ": " + Quoted(text) + " is not a whole number");
      }
      if (error == std::errc::result_out_of_range) throw OptionError(name + ": " + text + " is outside " + o.RangeText());
      SetOption(options, o, value);
      return;
    }
    case OptionKind::Real: {
      char* end = nullptr;
      const double value = text.empty() ? 0 : std::strtod(text.c_str(), &end);
      // The empty test comes first because end is still null then. strtod skips leading white
      // space by itself, hence the separate look at the first character.
      if (text.empty() || end != text.c_str() + text.size() || std::isspace(static_cast<unsigned char>(text[0]))) {
        throw OptionError(name + ": " + Quoted(text) + " is not a number");
      }
      // strtod accepts "inf" and "nan", and turns "1e999" into infinity.
      if (!std::isfinite(value)) throw OptionError(name + ": " + text + " is not a finite number");
      SetOption(options, o, value);
      return;
    }
    case OptionKind::Choice:
      SetOption(options, o, text);
      return;
    case OptionKind::Path:
      SetOption(options, o, text);
      return;
  }
}

// Tests each option alone first, then the relations between options, which can thus count on
// fields already in range.
void ValidateOptions(const TranscriptionOptions& options) {
  const bool model = options.noteMethod == TranscriptionOptions::NoteMethod::Model;
  for (const OptionInfo& o : OptionTable()) {
    // The model's decisions are checked where the model runs.
    if (o.inJson == InJson::WithModel && !model) continue;
    CheckRange(o, options);
  }
  // Equal limits are refused as well: 120 to 120 leaves no tempo range.
  if (!(options.maxBpm > options.minBpm)) {
    throw OptionError("{maxBpm}: " + HumanNumber(options.maxBpm) + " is not above {minBpm} " +
                      HumanNumber(options.minBpm));
  }
  // The table allows 0 to 400 for any hint, but one that is given must also lie within the tempo
  // limits: with 60 to 200, a hint of 40 gets past the table and fails here.
  if (options.bpmHint != 0 && !(options.bpmHint >= options.minBpm && options.bpmHint <= options.maxBpm)) {
    throw OptionError("{bpmHint}: " + HumanNumber(options.bpmHint) + " is outside {minBpm} .. {maxBpm} (" +
                      HumanNumber(options.minBpm) + " .. " + HumanNumber(options.maxBpm) + ")");
  }
  if (options.pictureEnd != 0 && !(options.pictureEnd > options.pictureStart)) {
    throw OptionError("{pictureEnd}: " + HumanNumber(options.pictureEnd) + " is not after {pictureStart} " +
                      HumanNumber(options.pictureStart));
  }
  // The highest note is lowestNote + noteCount - 1, so a sum of 128 just reaches note 127, while
  // 100 + 36 = 136 is refused. The range checks above keep the sum far from overflow.
  if (options.lowestNote + options.noteCount > 128) {
    throw OptionError("{notes}: " + std::to_string(options.noteCount) + " semitones from note " +
                      std::to_string(options.lowestNote) + " pass note 127");
  }
  // The model's input layout is fixed. noteCount is already known to match when the product is
  // compared, so the product pins binsPerSemitone.
  if (model && (options.lowestNote != NoteModel::kLowestNote || options.noteCount != NoteModel::kSemitones ||
                options.binsPerSemitone * options.noteCount != NoteModel::kBins ||
                options.framesPerSecond != NoteModel::kFramesPerSecond)) {
    // The message prints the table's defaults while the test uses NoteModel's constants; the two
    // must agree for the advice to be true.
    const auto shown = [](const char* id) {
      const OptionInfo& o = Option(id);
      return Braced(id) + " " + o.Text(o.Default());
    };
    throw OptionError("{noteMethod} model reads the default analysis (" + shown("lowestNote") + ", " +
                      shown("notes") + ", " + shown("bins") + ", " + shown("fps") +
                      "); for other settings use {noteMethod} spectral");
  }
}

std::string HumanNumber(double value) {
  char text[64];
  // Whole numbers as they are written (100000, not 1e+05); others the
  // shortest text that reads back as the same double.
  const bool whole = std::isfinite(value) && value == std::round(value) && std::abs(value) < 1e15;
  // Below 1e15 the fixed form has at most 15 digits and a sign, well within the buffer. to_chars
  // writes no terminating zero, so the string is built from the end it returns.
  const auto [end, error] = whole ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed)
                                  : std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::to_string(value);
}

int ResolvedThreads(const TranscriptionOptions& options) {
  if (options.threads > 0) return options.threads;
  // hardware_concurrency returns 0 when the count is unknown; max then still gives one thread.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace korimbal::transcription
