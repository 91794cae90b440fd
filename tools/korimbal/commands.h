// The subcommands of the command-line host.
#pragma once

#include <string>

#include "synthesis.h"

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

}  // namespace korimbal::cli
