// korimbal: the command-line host of the korimbal library.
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

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "korimbal: %s\n", message.c_str());
  return code;
}

// What was printed must also have arrived: a standard output that cannot be
// written (a full disk, /dev/full) fails the run.
int Done() {
  if (std::fflush(stdout) != 0) {
    return Fail(kExitBadInput, std::string("standard output: cannot write: ") + std::strerror(errno));
  }
  if (std::ferror(stdout) != 0) return Fail(kExitBadInput, "standard output: cannot write");
  return kExitDone;
}

// A real option value in [low, high]. CLI::Range lets NaN through (every
// comparison with it is false); this refuses NaN and the infinities.
class RealRange : public CLI::Validator {
 public:
  RealRange(double low, double high) {
    char text[96];
    std::snprintf(text, sizeof text, "FLOAT in [%g - %g]", low, high);
    description(text);
    func_ = [low, high, range = std::string(text + 6)](std::string& input) {
      double value = 0;
      if (!CLI::detail::lexical_cast(input, value) || !std::isfinite(value) || value < low ||
          value > high) {
        return "Value " + input + " is not a finite number " + range;
      }
      return std::string();
    };
  }
};

// How --help shows an option's value: its kind and range.
std::string TypeName(const transcription::OptionInfo& option) {
  using transcription::OptionKind;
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

}  // namespace

int main(int argc, char** argv) {
  transcription::FailWritesPastTheFileSizeLimit();
  CLI::App app{
      "korimbal: music transcription with the korimbal library.\n"
      "Transcribes recordings into MIDI, pictures, tempo and chords, and does the\n"
      "other jobs of a transcription application. Exit codes: 0 done, 1 bad input\n"
      "or options, 2 internal failure.",
      "korimbal"};
  app.require_subcommand(1);
  app.set_version_flag("--version", VersionText(), "print the release, interface and source versions");
  // Every option's --help shows its default; subcommands inherit this.
  app.option_defaults()->always_capture_default();
  // What the bash completion offers after an option that takes a value.
  CompletionHints completion;

  TranscribeCommand transcribe;
  CLI::App* transcribeApp = app.add_subcommand(
      "transcribe",
      "Transcribe recordings into NAME.mid, NAME.png and NAME.json.");
  transcribeApp->footer(
      "\nReads WAV, FLAC, OGG or MP3 (whatever libsndfile reads), converted to 16-bit\n"
      "samples at the file's own rate and mixed to mono. Writes, under the input's\n"
      "name in the output folder: NAME.mid, a Standard MIDI File (format 1) with a\n"
      "tempo map that follows the tracked beats, the metre's time signature, the key\n"
      "signature, chord markers and the notes, every downbeat on a bar line;\n"
      "NAME.png, the spectrum with the notes drawn over it; NAME.json, tempo,\n"
      "beats, downbeats, metre, tempo curve, notes, chords per bar and key. Other\n"
      "formats: NAME.csv (notes with a header line), NAME.notes.txt (the MIREX note\n"
      "list: onset, offset, frequency), NAME.lab (chords), NAME.beats.txt (beats).\n"
      "Outputs are written under temporary names and put in place together when\n"
      "all are complete; an output that would replace its input is refused.\n\n"
      "Folders are searched for audio files (.wav .flac .ogg .mp3 .aiff ...), with\n"
      "--recursive in their subfolders too; with -o DIR the outputs mirror each\n"
      "folder's tree under DIR, and a batch writes DIR/summary.csv (file, seconds,\n"
      "tempo, key, notes, status, time). A bad recording gets one error line and\n"
      "the others go on. -o - writes one text format of one recording to standard\n"
      "output. - reads a recording from standard input (needs -o; its outputs are\n"
      "stdin.* unless --name says otherwise).\n\n"
      "NAME.json fields: tempo (bpm, the median beat interval's), tempoConfidence\n"
      "(0..1), tempoCandidates ({bpm, strength}, three at most), meter ({beatsPerBar,\n"
      "beatUnit}), downbeat (s, the first), beats and downbeats (s, tracked),\n"
      "tempoCurve (180 values for 60..239 bpm, best 1.0), notes ({onset, offset} in\n"
      "s, pitch as a MIDI note number, velocity), chords per bar ({start, end, label}\n"
      "with labels such as C:maj, A:min, G:7, C:maj7, A:min7, N for none), key (such\n"
      "as C:maj) and keyName (C major), warnings, and the versions, sample rate,\n"
      "channels and options of the run. With nothing to hear (a peak below -60 dBFS)\n"
      "or no clear beat or key, tempo, meter, downbeat, chords and key are null and\n"
      "a warning says why (also on standard error); nothing to hear and steady noise\n"
      "get no notes, key or chords either.\n\n"
      "Examples:\n  korimbal transcribe song.flac -o out --threads 4\n"
      "  korimbal transcribe music/ --recursive -o transcriptions --jobs 4\n"
      "  korimbal transcribe song.wav --format mirex -o - > song.notes.txt\n\n"
      "Exit status: 0 done, 1 a bad recording or option (one line on standard error\n"
      "names the file and the problem), 2 internal failure.");
  transcribeApp->add_option("inputs", transcribe.inputs, "recordings and folders of them")
      ->required()->default_str("");
  completion[transcribeApp->add_option("-o,--output", transcribe.outputFolder,
                                       "folder for the outputs; - for standard output")
                 ->default_str("beside each input")] = {ValueCompletion::Folders, ""};
  transcribeApp->add_flag("-r,--recursive", transcribe.recursive, "search folders' subfolders too");
  transcribeApp->add_option("-j,--jobs", transcribe.jobs, "recordings transcribed at a time")
      ->check(CLI::Range(1, 128))->capture_default_str();
  std::string formatWords, defaultFormats;
  for (const transcription::OutputFormat& f : transcription::OutputFormats()) {
    formatWords += (formatWords.empty() ? "" : " ") + f.name;
    if (f.byDefault) defaultFormats += (defaultFormats.empty() ? "" : ",") + f.name;
  }
  completion[transcribeApp->add_option("--format", transcribe.formats,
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
  std::vector<std::string> optionTexts(table.size());
  std::vector<CLI::Option*> optionFlags;
  for (size_t i = 0; i < table.size(); ++i) {
    optionFlags.push_back(transcribeApp->add_option(table[i].Name(transcription::Spelling::Flag),
                                                    optionTexts[i], table[i].help)
                              ->type_name(TypeName(table[i]))
                              ->default_str(table[i].Text(table[i].Default())));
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
    std::printf("%s", BashCompletion(app, completion).c_str());
    return Done();
  }
  if (argc <= 1) {  // usage, but no job was named
    std::printf("%s", app.help().c_str());
    return kExitBadInput;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::printf("%s", app.help().c_str());
    return Done();
  } catch (const CLI::CallForAllHelp&) {
    std::printf("%s", app.help("", CLI::AppFormatMode::All).c_str());
    return Done();
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return Done();
  } catch (const CLI::ParseError& e) {
    return Fail(kExitBadInput, e.what());
  }

  try {
    if (*transcribeApp) {
      for (size_t i = 0; i < table.size(); ++i) {
        if (optionFlags[i]->count() > 0) {
          transcription::SetOptionFromText(transcribe.settings, table[i], optionTexts[i]);
        }
      }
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
    return Fail(kExitBadInput, e.what());
  } catch (const std::bad_alloc&) {
    return Fail(kExitInternal, "internal failure: out of memory");
  } catch (const std::exception& e) {
    return Fail(kExitInternal, std::string("internal failure: ") + e.what());
  }
  return Done();
}
