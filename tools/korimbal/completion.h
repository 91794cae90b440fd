// The bash completion of the command line, written from its own CLI11
// declarations (`korimbal --bash-completion`, run at build time), so that it
// offers exactly the subcommands and options that --help lists.
#pragma once

#include <CLI/CLI.hpp>

#include <map>
#include <string>

namespace korimbal::cli {

// What the word after an option that takes a value completes to.
struct ValueCompletion {
  enum Kind { Nothing, Files, Folders, Words, WordList } kind = Nothing;
  std::string words;  // Words and WordList (comma-separated entries): space-separated
};

// Options not named here complete nothing after them; positional arguments
// complete file names.
using CompletionHints = std::map<const CLI::Option*, ValueCompletion>;

std::string BashCompletion(const CLI::App& app, const CompletionHints& hints);

}  // namespace korimbal::cli
