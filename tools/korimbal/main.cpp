// korimbal: the command-line host of the korimbal library.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>

#include "commands.h"
#include "errors.h"
#include "korimbal.h"

namespace {

using namespace korimbal::cli;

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
  } catch (const CLI::CallForVersion&) {
    std::printf("korimbal %d\n", static_cast<int>(GetDllVer()));
    return kExitDone;
  } catch (const CLI::ParseError& e) {
    return Fail(kExitBadInput, e.what());
  }

  try {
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
