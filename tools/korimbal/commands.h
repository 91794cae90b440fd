// The subcommands of the command-line host.
#pragma once

#include <string>
#include <vector>

#include "synthesis.h"
#include "engine.h"

namespace korimbal::cli {

struct SynthCommand {
  std::string input;   // MIDI file
  std::string output;  // WAV file
  SynthOptions options;
};
void RunSynth(const SynthCommand& command);

struct ScoreCommand {
  std::string reference;
  std::string estimate;
  double tolerance = 0.05;  // seconds
};
void RunScore(const ScoreCommand& command);

struct InfoCommand {
  std::string input;
};
void RunInfo(const InfoCommand& command);

struct TranscribeCommand {
  std::vector<std::string> inputs;  // recordings and folders of them
  std::string outputFolder;         // empty: beside each input; "-": standard output
  bool recursive = false;           // folders with their subfolders
  int jobs = 1;                     // recordings transcribed at a time
  std::vector<std::string> formats;  // the registry's names; empty: its default ones
  std::string summary;              // summary.csv's path; empty: chosen by the run
  std::string name;                 // the outputs' name for "-" or the one input; empty: its own
  transcription::TranscriptionOptions settings;  // threads 0: the cores divided among the jobs
  bool quiet = false;
};
// Exits with the worst outcome: 0 when every recording was transcribed, 1
// when one was bad, 2 for an internal failure.
int RunTranscribe(const TranscribeCommand& command);

struct StretchCommand {
  std::string input;
  std::string output;
  double factor = 1.0;  // the output lasts factor times the input
};
void RunStretch(const StretchCommand& command);

struct ConvertCommand {
  std::string input;
  std::string output;
};
void RunConvert(const ConvertCommand& command);

}  // namespace korimbal::cli
