// korimbal: the command-line host of the korimbal library, run by the
// program's main() and by the Python package's `korimbal` command.
#include "command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "completion.h"
#include "errors.h"
#include "korimbal.h"
#include "korimbal/transcription/formats.h"
#include "korimbal/transcription/output_files.h"
#include "version.h"

namespace {

using namespace korimbal::cli;
namespace transcription = korimbal::transcription;

// Returns the code it was given, so a caller can report and leave in one statement. The prefix and
// the newline are added here; messages come without them.
int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "korimbal: %s\n", message.c_str());
  return code;
}

// What was printed must also have arrived: a standard output that cannot be
// written (a full disk, /dev/full) fails the run.
int Done() {
  // Small output can sit in the stdio buffer until this flush, so a full disk may first show here.
  // errno is read at once, while it still belongs to the flush.
  if (std::fflush(stdout) != 0) {
    return Fail(kExitBadInput, std::string("standard output: cannot write: ") + std::strerror(errno));
  }
  // The error flag stays set after an earlier write has failed, even when this last flush
  // succeeds. errno may be stale by then, so the message gives no reason.
  if (std::ferror(stdout) != 0) return Fail(kExitBadInput, "standard output: cannot write");
  return kExitDone;
}

// A real option value in [low, high]. CLI::Range lets NaN through (every
// comparison with it is false); this refuses NaN and the infinities.
class RealRange : public CLI::Validator {
 public:
  // The text for --help and the check are made from the same two bounds, which are themselves
  // accepted. %g keeps them short: 0.25 and 4.0 give "FLOAT in [0.25 - 4]".
  RealRange(double low, double high) {
    char text[96];
    std::snprintf(text, sizeof text, "FLOAT in [%g - %g]", low, high);
    description(text);
    // The captured text starts after the six characters of "FLOAT ", so an input of 5 is refused
    // with "Value 5 is not a finite number in [0.25 - 4]". It is copied into a string because the
    // buffer is gone once the constructor returns.
    func_ = [low, high, range = std::string(text + 6)](std::string& input) {
      double value = 0;
      if (!CLI::detail::lexical_cast(input, value) || !std::isfinite(value) || value < low ||
          value > high) {
        return "Value " + input + " is not a finite number " + range;
      }
      // CLI11 takes an empty string as acceptance and other text as the error message.
      return std::string();
    };
  }
};

// How --help shows an option's value: its kind and range.
std::string TypeName(const transcription::OptionInfo& option) {
  using transcription::OptionKind;
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when a kind is added. Path leaves the switch for the return below it.
  switch (option.kind) {
    case OptionKind::Integer:
      return "INT in " + option.RangeText();
    case OptionKind::Real:
      return "FLOAT in " + option.RangeText();
    case OptionKind::Choice:
      return "TEXT in {" + option.RangeText() + "}";
    case OptionKind::Path:
      break;
  }
  return "FILE";
}

// The edit distance of two words (insertions, deletions, substitutions and
// swaps of neighbours each one step).
std::size_t Distance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i letters of a and the first j of b. The extra row
  // and column stand for the empty prefix, whose distance to a word is that word's length.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The cheapest of deleting a letter of a, inserting one of b, or pairing the two letters,
      // which costs 1 when they differ and 0 when they match.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      // A swap counts one step from the state before both letters: "tarnscribe" is 1 away from
      // "transcribe", where two substitutions would make it 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The candidate nearest to a mistyped word, where it is near enough to be
// what was meant; empty otherwise.
std::string Nearest(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  // The limit starts one above the greatest distance accepted, as the test in the loop is strict:
  // 2 steps for words under 9 characters, a third of the length from there on, so 4 for 12
  // characters. On equal distances the earlier candidate stays.
  std::size_t bestDistance = std::max<std::size_t>(2, word.size() / 3) + 1;
  for (const std::string& c : candidates) {
    // The prefix rule needs three characters, so that a word such as "s" does not match each
    // command that begins with it.
    const std::size_t d = Distance(word, c);
    // A prefix of a longer name counts as near: --min for --min-bpm.
    const std::size_t distance = c.rfind(word, 0) == 0 && word.size() >= 3 ? 1 : d;
    if (distance < bestDistance) {
      best = c;
      bestDistance = distance;
    }
  }
  return best;
}

// CLI11 keeps names without their dashes; they are put back so that the result compares directly
// with words of the command line. Positional arguments have neither kind of name and add nothing.
std::vector<std::string> OptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* o : app.get_options()) {
    for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
    for (const std::string& n : o->get_snames()) names.push_back("-" + n);
  }
  return names;
}

// What the user most likely mistyped, said as a person would: an unknown
// command or option with the nearest one, or empty to keep CLI11's message.
std::string Mistyped(const CLI::App& app, int argc, char** argv) {
  // Called once CLI11 has refused the command line: the words are walked again in order and the
  // first unknown one is described. The empty filter asks for all subcommands, where a call
  // without an argument gives only the parsed ones.
  std::vector<std::string> commands;
  for (const CLI::App* sub : app.get_subcommands({})) commands.push_back(sub->get_name());
  const auto known = [](const std::string& candidate, const std::string& text) {
    return candidate.empty() ? text : text + "; did you mean '" + candidate + "'?";
  };
  const CLI::App* command = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // What follows "--" is positional, so a leading dash there does not make an option.
    if (word == "--") break;
    // A lone "-" stands for standard input or output, hence the length test.
    if (word.size() > 1 && word[0] == '-') {
      // "--fromat=html" is looked up as "--fromat". Without an equals sign find returns npos and
      // substr keeps the whole word.
      const std::string name = word.substr(0, word.find('='));
      std::vector<std::string> names = OptionNames(app);
      // Before the subcommand only the program's own options count as known; after it the
      // subcommand's are added to them.
      if (command != nullptr) {
        const std::vector<std::string> own = OptionNames(*command);
        names.insert(names.end(), own.begin(), own.end());
      }
      if (std::find(names.begin(), names.end(), name) != names.end()) continue;
      // A short option's letters may run together (-rq) or carry a value (-j4).
      if (name.size() > 2 && name[1] != '-') continue;
      const std::string where = command != nullptr ? " for " + command->get_name() : "";
      // A letter of its own reads as the long option it begins (-V: --version).
      std::string nearest;
      if (name.size() == 2) {
        // The cast to unsigned char keeps tolower defined for bytes above 127. -V becomes "--v"
        // here, and the first name that starts so is taken, the program's own options being
        // searched before the subcommand's.
        const std::string start = std::string("--") + static_cast<char>(std::tolower(static_cast<unsigned char>(name[1])));
        for (const std::string& n : names) {
          if (n.rfind(start, 0) == 0 && nearest.empty()) nearest = n;
        }
      }
      if (nearest.empty()) nearest = Nearest(name, names);
      // For example: "unknown option '--fromat' for transcribe; did you mean '--format'? (korimbal
      // transcribe --help lists them)".
      return known(nearest, "unknown option '" + name + "'" + where) +
             " (korimbal " + (command != nullptr ? command->get_name() + " " : "") + "--help lists them)";
    }
    // Only the first plain word is taken for the command. Later ones may be file names or option
    // values, which this walk does not tell apart, so they pass unchecked.
    if (command == nullptr) {
      if (std::find(commands.begin(), commands.end(), word) == commands.end()) {
        std::string list;
        for (const std::string& c : commands) list += (list.empty() ? "" : ", ") + c;
        return known(Nearest(word, commands), "unknown command '" + word + "'") + " (commands: " + list + ")";
      }
      // get_subcommand throws for an unknown name; the search above has ruled that out.
      command = app.get_subcommand(word);
    }
  }
  return "";
}

}  // namespace

// The options are bound by reference to the command structs declared along the way, so these must
// stay in place until the parse has filled them. After the parse the chosen job runs, and the
// exceptions of both steps are turned into exit codes here.
int korimbal::cli::RunCommandLine(int argc, char** argv) {
  transcription::FailWritesPastTheFileSizeLimit();
  CLI::App app{
      "korimbal: music transcription with the korimbal library.\n"
      "Transcribes recordings into MIDI, pictures, tempo and chords, and does the\n"
      "other jobs of a transcription application. Exit codes: 0 done, 1 bad input\n"
      "or options, 2 internal failure.",
      "korimbal"};
  // Exactly one subcommand is required, which is why the separate tests at the end start one job
  // at most.
  app.require_subcommand(1);
  app.set_version_flag("--version", VersionText(), "print the release, interface and source versions");
  // Every option's --help shows its default; subcommands inherit this.
  app.option_defaults()->always_capture_default();
  // What the bash completion offers after an option that takes a value.
  CompletionHints completion;

  TranscribeCommand transcribe;
  // A subcommand copies the option defaults when it is added, so the add_subcommand calls must
  // stay below the option_defaults line.
  CLI::App* transcribeApp = app.add_subcommand(
      "transcribe",
      "Transcribe recordings into NAME.mid, NAME.png and NAME.json.");
  transcribeApp->footer(
      "\nReads WAV, FLAC, OGG or MP3 (whatever libsndfile reads), converted to 16-bit\n"
      "samples at the file's own rate and mixed to mono, and analyses it on all\n"
      "cores into a tone spectrum of 84 semitones from C1. From it: the tempo at the\n"
      "level a listener taps and the beats tracked through tempo changes, the metre\n"
      "and the downbeats; the notes, found by a small learned note model (or, with\n"
      "--note-method spectral, by the library's note chain); the chord of every bar\n"
      "and the key. Writes, under the input's name in the output folder: NAME.mid, a\n"
      "Standard MIDI File (format 1) that notation programs import with its key,\n"
      "metre, pickup bar and one tempo mark for a steady piece, chord markers on the\n"
      "bar lines; NAME.png, the spectrum at its level in dBFS with the notes, bars,\n"
      "beats and chords over it (--picture-width, --picture-start, --picture-end);\n"
      "NAME.json, every result (below). Other formats: NAME.html (a page to check\n"
      "the transcription in a browser: the recording and the notes played, the\n"
      "piano roll over the spectrum), NAME.csv (notes with a header line),\n"
      "NAME.notes.txt (the MIREX note list: onset, offset, frequency), NAME.lab\n"
      "(chords), NAME.beats.txt (beats). Outputs are written under temporary names\n"
      "and put in place together when all are complete; an output that would\n"
      "replace its input is refused.\n\n"
      "Folders are searched for audio files (.wav .flac .ogg .mp3 .aiff ...), with\n"
      "--recursive in their subfolders too; with -o DIR the outputs mirror each\n"
      "folder's tree under DIR, and a batch writes DIR/summary.csv (file, seconds,\n"
      "tempo, key, notes, status, time). A bad recording gets one error line and\n"
      "the others go on. -o - writes one text format of one recording to standard\n"
      "output (the JSON unless --format names another). - reads a recording from\n"
      "standard input (needs -o; its outputs are stdin.* unless --name says\n"
      "otherwise).\n\n"
      "NAME.json (schema 5) fields: tempo (bpm, the one that lasts longest),\n"
      "tempoConfidence (0..1), tempoCandidates ({bpm, strength}, three at most),\n"
      "meter ({beatsPerBar, beatUnit}), downbeat (s, the first), beats and downbeats\n"
      "(s, tracked), tempoCurve (a value a bpm from --min-bpm to --max-bpm, best\n"
      "1.0; its axis in tempoCurveBpm), notes ({onset, offset} in s, pitch as a MIDI\n"
      "note number, velocity, confidence), chords per bar ({start, end, label} with\n"
      "labels such as C:maj, A:min, G:7, C:maj7, A:min7, N for none), key (such as\n"
      "C:maj) and keyName (C major), warnings, and the versions, sample rate,\n"
      "channels and options of the run. What is not known is null: with nothing to\n"
      "hear (a peak below -60 dBFS) or no clear beat or key, tempo, meter, downbeat,\n"
      "beats, chords and key, and a warning says why (also on standard error);\n"
      "nothing to hear and steady noise get no notes, key or chords either.\n\n"
      "Examples:\n  korimbal transcribe song.flac -o out --threads 4\n"
      "  korimbal transcribe music/ --recursive -o transcriptions --jobs 4\n"
      "  korimbal transcribe song.wav --format mirex -o - > song.notes.txt\n"
      "  korimbal transcribe song.flac --format html,mid && xdg-open song.html\n\n"
      "Exit status: 0 done, 1 a bad recording or option (one line on standard error\n"
      "names the file and the problem), 2 internal failure.");
  // A required argument has no default, so the captured one is blanked to keep it out of the help.
  transcribeApp->add_option("inputs", transcribe.inputs, "recordings and folders of them")
      ->required()->default_str("");
  // default_str changes only what --help shows; the stored folder stays empty, which means beside
  // each input. The hint is filed under the option's address, which stays valid because the app
  // owns the option.
  completion[transcribeApp->add_option("-o,--output", transcribe.outputFolder,
                                       "folder for the outputs; - for standard output")
                 ->default_str("beside each input")] = {ValueCompletion::Folders, ""};
  transcribeApp->add_flag("-r,--recursive", transcribe.recursive, "search folders' subfolders too");
  transcribeApp->add_option("-j,--jobs", transcribe.jobs, "recordings transcribed at a time")
      ->check(CLI::Range(1, 128))->capture_default_str();
  // Both lists come from the format registry, so a new entry reaches the help and the completion
  // without a change here. Completion words are separated by spaces, the defaults by commas, as a
  // user types them.
  std::string formatWords, defaultFormats;
  for (const transcription::OutputFormat& f : transcription::OutputFormats()) {
    formatWords += (formatWords.empty() ? "" : " ") + f.name;
    if (f.byDefault) defaultFormats += (defaultFormats.empty() ? "" : ",") + f.name;
  }
  // Kept so that, after the parse, its count can tell whether --format was given.
  CLI::Option* formatOption = nullptr;
  // The comma splits one word into several formats. Refusing extra arguments keeps the option from
  // swallowing what follows: in "--format html,mid song.flac" the last word remains a recording.
  completion[formatOption = transcribeApp->add_option("--format", transcribe.formats,
                                                      "outputs: " + transcription::FormatNames())
                 ->delimiter(',')->allow_extra_args(false)
                 ->default_str(defaultFormats)] = {ValueCompletion::WordList, formatWords};
  completion[transcribeApp->add_option("--summary", transcribe.summary, "where to write the run's summary.csv")
                 ->default_str("DIR/summary.csv for a batch with -o DIR")] = {ValueCompletion::Files, ""};
  transcribeApp->add_option("--name", transcribe.name,
                            "the outputs' name (NAME.json ...) for standard input or the one recording")
      ->default_str("stdin for -, else the recording's");
  // The transcription options, from the engine's table; their values are
  // read (and refused, in the table's words) once the command line is parsed.
  const std::vector<transcription::OptionInfo>& table = transcription::OptionTable();
  // Sized in full before the loop because each option holds a reference to its element, and
  // growing the vector would leave those dangling. Index i means the same option in table,
  // optionTexts and optionFlags.
  std::vector<std::string> optionTexts(table.size());
  std::vector<CLI::Option*> optionFlags;
  for (size_t i = 0; i < table.size(); ++i) {
    // Bound to plain text, so that the table judges the value and not CLI11. The default shown
    // comes from the table too, while the text stays empty until the option is given.
    optionFlags.push_back(transcribeApp->add_option(table[i].Name(transcription::Spelling::Flag),
                                                    optionTexts[i], table[i].help)
                              ->type_name(TypeName(table[i]))
                              ->default_str(table[i].Text(table[i].Default())));
    // Number options get no hint, and the completion then offers nothing after them.
    if (table[i].kind == transcription::OptionKind::Choice) {
      std::string words;
      for (const std::string& word : table[i].choices) words += (words.empty() ? "" : " ") + word;
      completion[optionFlags.back()] = {ValueCompletion::Words, words};
    } else if (table[i].kind == transcription::OptionKind::Path) {
      completion[optionFlags.back()] = {ValueCompletion::Files, ""};
    }
  }
  transcribeApp->add_flag("-q,--quiet", transcribe.quiet, "no progress bar and no summary");

  StretchCommand stretch;
  CLI::App* stretchApp = app.add_subcommand(
      "stretch", "Change the length of a recording without changing its pitch (16-bit WAV out).");
  stretchApp->add_option("input", stretch.input, "audio file")->required();
  stretchApp->add_option("output", stretch.output, "WAV file to write")->required();
  stretchApp->add_option("--factor", stretch.factor, "the output lasts FACTOR times the input")
      ->required()->check(RealRange(0.25, 4.0))->default_str("");  // required: no default

  ConvertCommand convert;
  CLI::App* convertApp = app.add_subcommand(
      "convert", "Convert an audio file (24/32-bit or float WAV, FLAC, ...) to 16-bit PCM WAV\n"
                 "at the same rate and channel count (more than two channels are mixed to stereo).");
  convertApp->add_option("input", convert.input, "audio file")->required();
  convertApp->add_option("output", convert.output, "WAV file to write")->required();

  SynthCommand synth;
  CLI::App* synthApp = app.add_subcommand(
      "synth", "Render a MIDI file into a 16-bit mono WAV with the library's note synthesis\n"
               "(at most an hour of audio and a day of notes added up).");
  synthApp->add_option("input", synth.input, "MIDI file (format 0 or 1)")->required();
  synthApp->add_option("output", synth.output, "WAV file to write")->required();
  // The defaults that --help shows for this option and the three after it are the values
  // synth.options holds at this point, captured as each option is added.
  synthApp->add_option("--rate", synth.options.sampleRate, "sample rate in Hz")
      ->check(CLI::Range(8000, 192000));
  completion[synthApp->add_option("--waveform", synth.options.waveform, "1 square, 2 sawtooth, 3 sine")
                 ->check(CLI::Range(1, 3))] = {ValueCompletion::Words, "1 2 3"};
  synthApp->add_option("--gain", synth.options.gain, "loudness factor of every voice")
      ->check(CLI::Range(1, 1000));
  synthApp->add_option("--a4", synth.options.a4Frequency, "frequency of A4 in Hz")
      ->check(RealRange(200.0, 1000.0));

  ScoreCommand score;
  CLI::App* scoreApp = app.add_subcommand(
      "score", "Compare an estimated MIDI transcription with a reference: note onset F1\n"
               "(onset within the tolerance and the same pitch) and onset-only F1.");
  scoreApp->add_option("reference", score.reference, "reference MIDI file")->required();
  scoreApp->add_option("estimate", score.estimate, "estimated MIDI file")->required();
  scoreApp->add_option("--tolerance", score.tolerance, "onset tolerance in seconds")
      ->check(RealRange(0.0, 1.0));

  InfoCommand info;
  CLI::App* infoApp = app.add_subcommand("info", "Print an audio file's format, length and peaks.");
  infoApp->add_option("input", info.input, "audio file")->required();

  // Written at build time into the installed completion script.
  if (argc == 2 && std::strcmp(argv[1], "--bash-completion") == 0) {
    // The script is an argument and not the format string, since it holds percent signs, as in
    // ${cur%,*}. This has to come after the last option is added and before the parse, which knows
    // no --bash-completion.
    std::printf("%s", BashCompletion(app, completion).c_str());
    return Done();
  }
  if (argc <= 1) {  // usage, but no job was named
    std::printf("%s", app.help().c_str());
    return kExitBadInput;
  }
  try {
    // CLI11 reports help and version requests as exceptions derived from ParseError, so their
    // handlers must stand before the general one, or --help would end as bad input.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // The main app's help() hands over to a parsed subcommand, so "korimbal synth --help" prints
    // the page of synth.
    std::printf("%s", app.help().c_str());
    return Done();
  } catch (const CLI::CallForAllHelp&) {
    std::printf("%s", app.help("", CLI::AppFormatMode::All).c_str());
    return Done();
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return Done();
  } catch (const CLI::ParseError& e) {
    // Asked before CLI11's own message is used, as that may name a consequence, such as a missing
    // argument, where a misspelt word is the cause.
    const std::string mistyped = Mistyped(app, argc, argv);
    return Fail(kExitBadInput, mistyped.empty() ? e.what() : mistyped);
  }

  try {
    // An App converts to true when its name was on the command line.
    if (*transcribeApp) {
      for (size_t i = 0; i < table.size(); ++i) {
        // Options not given are skipped, so their settings keep the values they started with
        // instead of being read from an empty text.
        if (optionFlags[i]->count() > 0) {
          transcription::SetOptionFromText(transcribe.settings, table[i], optionTexts[i]);
        }
      }
      // Standard output takes one text: the JSON, unless a format is named.
      if (transcribe.outputFolder == "-" && formatOption->count() == 0) transcribe.formats = {"json"};
      // This job returns a status of its own, since one bad recording does not stop the others. A
      // status other than done is passed on as it is.
      const int code = RunTranscribe(transcribe);
      if (code != kExitDone) return code;
    }
    if (*stretchApp) RunStretch(stretch);
    if (*convertApp) RunConvert(convert);
    if (*synthApp) RunSynth(synth);
    if (*scoreApp) RunScore(score);
    if (*infoApp) RunInfo(info);
  } catch (const InputError& e) {
    return Fail(kExitBadInput, e.what());
  } catch (const OutputError& e) {
    // An output that cannot be written shares exit code 1 with bad input; 2 is kept for failures
    // of the program itself.
    return Fail(kExitBadInput, e.what());
  } catch (const std::bad_alloc&) {
    // Must come before the std::exception handler, whose class is the base of bad_alloc and would
    // catch it first.
    return Fail(kExitInternal, "internal failure: out of memory");
  } catch (const std::exception& e) {
    return Fail(kExitInternal, std::string("internal failure: ") + e.what());
  }
  return Done();
}
