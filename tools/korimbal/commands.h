// The subcommands of the command-line host.
#pragma once

#include <string>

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
  std::string input;
  std::string outputFolder;  // empty: the input's folder
  transcription::TranscriptionOptions settings;
  bool quiet = false;
};
void RunTranscribe(const TranscribeCommand& command);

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
