// korimbal: the command-line host of the korimbal library.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "commands.h"
#include "errors.h"
#include "korimbal.h"

namespace {

using namespace korimbal::cli;
namespace transcription = korimbal::transcription;

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "korimbal: %s\n", message.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "korimbal: music transcription with the korimbal library.\n"
      "Transcribes recordings into MIDI, pictures, tempo and chords, and does the\n"
      "other jobs of a transcription application. Exit codes: 0 done, 1 bad input\n"
      "or options, 2 internal failure.",
      "korimbal"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("korimbal ") + std::to_string(GetDllVer()));

  TranscribeCommand transcribe;
  transcribe.settings.threads = std::max(1u, std::thread::hardware_concurrency());
  CLI::App* transcribeApp = app.add_subcommand(
      "transcribe",
      "Transcribe a recording into NAME.mid, NAME.png and NAME.json.");
  transcribeApp->footer(
      "\nReads WAV, FLAC, OGG or MP3 (whatever libsndfile reads), converted to 16-bit\n"
      "samples at the file's own rate and mixed to mono. Writes, under the input's\n"
      "name in the output folder: NAME.mid, a Standard MIDI File (format 1) with the\n"
      "estimated tempo, a 4/4 time signature and the notes, the first downbeat on a\n"
      "bar line; NAME.png, the spectrum with the notes drawn over it; NAME.json,\n"
      "tempo, downbeat, beats, tempo curve, notes, chords per bar and key.\n"
      "Outputs are written under temporary names and renamed when complete.\n\n"
      "NAME.json fields: tempo (bpm), downbeat (s), beats (s, the grid of tempo and\n"
      "downbeat), tempoCurve (180 values for 60..239 bpm, best 1.0), notes ({onset,\n"
      "offset} in s, pitch as a MIDI note number, velocity), chords per bar ({start,\n"
      "end, label} with labels such as C:maj, A:min, G:7, C:maj7, A:min7, N for none),\n"
      "key (such as C:maj).\n\n"
      "Example:\n  korimbal transcribe song.flac -o out --threads 4\n\n"
      "Exit status: 0 done, 1 bad input or options (one line on standard error names\n"
      "the file and the problem), 2 internal failure.");
  transcribeApp->add_option("input", transcribe.input, "recording to transcribe")->required();
  transcribeApp->add_option("-o,--output", transcribe.outputFolder,
                            "folder for the outputs (default: the input's folder)");
  transcription::TranscriptionOptions& ts = transcribe.settings;
  transcribeApp->add_option("--a4", ts.a4Frequency, "frequency of A4 in Hz")
      ->check(CLI::Range(200.0, 1000.0))->capture_default_str();
  transcribeApp->add_option("--lowest-note", ts.lowestNote, "MIDI note number of the lowest note analysed")
      ->check(CLI::Range(0, 120))->capture_default_str();
  transcribeApp->add_option("--notes", ts.noteCount, "number of semitones analysed upward")
      ->check(CLI::Range(12, 128))->capture_default_str();
  transcribeApp->add_option("--bins", ts.binsPerSemitone, "pitch bins per semitone")
      ->check(CLI::Range(1, 9))->capture_default_str();
  transcribeApp->add_option("--fps", ts.framesPerSecond, "analysis frames per second")
      ->check(CLI::Range(20, 400))->capture_default_str();
  transcribeApp->add_option("--sensitivity", ts.sensitivity,
                            "note sensitivity: the note threshold is 100000 / sensitivity")
      ->check(CLI::Range(1, 10000))->capture_default_str();
  transcribeApp->add_option("--polyphony", ts.polyphony, "most notes sounding at once (1: monophonic)")
      ->check(CLI::Range(1, 64))->capture_default_str();
  transcribeApp->add_option("--threads", ts.threads, "analysis threads (default: all cores)")
      ->check(CLI::Range(1, 1024));
  transcribeApp->add_flag("-q,--quiet", transcribe.quiet, "no progress bar and no summary");

  StretchCommand stretch;
  CLI::App* stretchApp = app.add_subcommand(
      "stretch", "Change the length of a recording without changing its pitch (16-bit WAV out).");
  stretchApp->add_option("input", stretch.input, "audio file")->required();
  stretchApp->add_option("output", stretch.output, "WAV file to write")->required();
  stretchApp->add_option("--factor", stretch.factor, "the output lasts FACTOR times the input")
      ->required()->check(CLI::Range(0.25, 4.0));

  ConvertCommand convert;
  CLI::App* convertApp = app.add_subcommand(
      "convert", "Convert an audio file (24/32-bit or float WAV, FLAC, ...) to 16-bit PCM WAV\n"
                 "at the same rate and channel count (more than two channels are mixed to stereo).");
  convertApp->add_option("input", convert.input, "audio file")->required();
  convertApp->add_option("output", convert.output, "WAV file to write")->required();

  SynthCommand synth;
  CLI::App* synthApp = app.add_subcommand(
      "synth", "Render a MIDI file into a 16-bit mono WAV with the library's note synthesis.");
  synthApp->add_option("input", synth.input, "MIDI file (format 0 or 1)")->required();
  synthApp->add_option("output", synth.output, "WAV file to write")->required();
  synthApp->add_option("--rate", synth.options.sampleRate, "sample rate in Hz")
      ->check(CLI::Range(8000, 192000));
  synthApp->add_option("--waveform", synth.options.waveform, "1 square, 2 sawtooth, 3 sine")
      ->check(CLI::Range(1, 3));
  synthApp->add_option("--gain", synth.options.gain, "loudness factor of every voice")
      ->check(CLI::Range(1, 1000));
  synthApp->add_option("--a4", synth.options.a4Frequency, "frequency of A4 in Hz")
      ->check(CLI::Range(200.0, 1000.0));

  ScoreCommand score;
  CLI::App* scoreApp = app.add_subcommand(
      "score", "Compare an estimated MIDI transcription with a reference: note onset F1\n"
               "(onset within the tolerance and the same pitch) and onset-only F1.");
  scoreApp->add_option("reference", score.reference, "reference MIDI file")->required();
  scoreApp->add_option("estimate", score.estimate, "estimated MIDI file")->required();
  scoreApp->add_option("--tolerance", score.tolerance, "onset tolerance in seconds")
      ->check(CLI::Range(0.0, 1.0));

  InfoCommand info;
  CLI::App* infoApp = app.add_subcommand("info", "Print an audio file's format, length and peaks.");
  infoApp->add_option("input", info.input, "audio file")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::printf("%s", app.help().c_str());
    return kExitDone;
  } catch (const CLI::CallForAllHelp&) {
    std::printf("%s", app.help("", CLI::AppFormatMode::All).c_str());
    return kExitDone;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return kExitDone;
  } catch (const CLI::ParseError& e) {
    return Fail(kExitBadInput, e.what());
  }

  try {
    if (*transcribeApp) RunTranscribe(transcribe);
    if (*stretchApp) RunStretch(stretch);
    if (*convertApp) RunConvert(convert);
    if (*synthApp) RunSynth(synth);
    if (*scoreApp) RunScore(score);
    if (*infoApp) RunInfo(info);
  } catch (const InputError& e) {
    return Fail(kExitBadInput, e.what());
  } catch (const OutputError& e) {
    return Fail(kExitBadInput, e.what());
  } catch (const std::exception& e) {
    return Fail(kExitInternal, std::string("internal failure: ") + e.what());
  }
  return kExitDone;
}
