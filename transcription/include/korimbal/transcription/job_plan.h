// Which recordings a run transcribes and where each one's outputs go: the
// command line and the batch runner plan their runs alike.
//
// Inputs are files (taken as given), folders (their audio files, with their
// subfolders' where `recursive`), glob patterns that name no file
// (`music/**/*.flac`: `**` reaches into subfolders; a folder that matches
// gives its audio files, with every subfolder's) and listed paths (taken as
// they are, even when missing: the run then fails that recording). Audio
// files are known by their suffix (AudioSuffixes(), in any case); a file
// named twice is one job.
//
// The output path rule: with an output folder, every recording's outputs
// mirror its place below the common folder of all the inputs (a file's own
// folder, a folder itself, a pattern's fixed part), so that `a/x.wav -o out`
// writes out/x.*, `music/ -o out` out/ and music's tree below it, and
// `rock/ jazz/ -o out` out/rock/... and out/jazz/...; without one, each
// recording's outputs go beside it.
//
// Refused before any work, each with a line naming both files: a recording
// whose outputs would have the same names as an earlier one's (x.wav beside
// x.flac), or one of whose outputs (by the suffixes given) would replace an
// input of the run (its own or another's, by any name: links and hard links
// are followed), another recording's output or the run's summary; an audio
// name in a folder that leads nowhere (a dangling symbolic link); a folder
// or subfolder that cannot be read (the rest of the tree is still searched).
// A summary that would replace an input refuses the whole run.
//
// Without an output folder, an input that is not a regular file, or is named
// through /dev or /proc (/dev/stdin redirected from a file), is refused: its
// folder is no place for outputs (/dev/stdin.json). Where the settings allow
// it, "-" is standard input, a recording of its own: it needs an output
// folder, and its outputs are named "stdin" unless `name` says otherwise.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace korimbal::transcription {

struct PlannedJob {
  std::string input;  // the path as found: the JSON's input
  std::string name;   // its outputs' path below the output folder, without suffix ("x/b")
  std::string stem;   // where its outputs go, without suffix: the folder and name joined
};

struct JobPlan {
  std::vector<PlannedJob> jobs;  // the inputs' order; a folder's files in name order
  // Recordings (and folders) refused before any work: (input, why), each a
  // failed row of the run's summary.
  std::vector<std::pair<std::string, std::string>> refused;
  // Inputs that name nothing to transcribe, one line each ("x: no such
  // file or folder", "music: the folder holds no audio files").
  std::vector<std::string> errors;
  bool batch = false;  // several inputs, a folder or a pattern
};

struct PlanSettings {
  std::string outputFolder;  // empty: beside each recording
  bool recursive = false;    // folders with their subfolders
  // The outputs' suffixes (".json", ...), each checked against the inputs,
  // the other outputs and the summary; none: only the stems are compared.
  std::vector<std::string> suffixes = {};
  // The file the run records its recordings in, which no output may
  // replace (empty: none), and what the messages call it.
  std::string summary = {};
  std::string summaryName = "summary";
  // "-" names standard input (else a file of that name).
  bool standardInput = false;
  // The outputs go to standard output: no folder is needed for them.
  bool toStandardOutput = false;
  // The outputs' name (no folder) of the one recording of the run; empty:
  // its own. Refused for a batch.
  std::string name = {};
};

// The input that stands for standard input where PlanSettings::standardInput.
inline constexpr const char* kStandardInput = "-";

// Throws InputError when the summary would replace an input, or for a
// `name` that is no file name or is given to a batch.
JobPlan PlanJobs(const std::vector<std::string>& inputs, const std::vector<std::string>& listed,
                 const PlanSettings& settings);

// Whether the inputs make a batch: several of them, a folder or a pattern.
bool IsBatch(const std::vector<std::string>& inputs, const std::vector<std::string>& listed);

// The suffixes of the files a folder or pattern gives: ".wav", ".flac", ...
const std::vector<std::string>& AudioSuffixes();
bool IsAudioFileName(const std::string& path);

}  // namespace korimbal::transcription
