/*
 * Builds a bash completion script as one string by walking the CLI11 app and its subcommands, so
 * the script follows the options as they are declared. One pass over the subcommands fills two
 * case statements: the option names of each, and what may follow an option that takes a value. The
 * hints for those values are looked up by option address, so they must come from the same app
 * object, and both must be complete before the call.
 */
#include "completion.h"

#include <vector>

namespace korimbal::cli {
namespace {

// A positional argument is known by having neither a long nor a short name.
bool Positional(const CLI::Option* option) {
  return option->get_lnames().empty() && option->get_snames().empty();
}

// The named options of an app that --help shows, each name once.
std::vector<const CLI::Option*> Shown(const CLI::App& app) {
  std::vector<const CLI::Option*> out;
  for (const CLI::Option* option : app.get_options()) {
    // CLI11 leaves options with an empty group out of --help, and they are left out here too.
    if (!Positional(option) && !option->get_group().empty()) out.push_back(option);
  }
  return out;
}

// Gives "-o --output", a list for compgen to choose from.
std::string Names(const CLI::Option* option) {
  std::string names;
  for (const std::string& s : option->get_snames()) names += (names.empty() ? "-" : " -") + s;
  for (const std::string& l : option->get_lnames()) names += (names.empty() ? "--" : " --") + l;
  return names;
}

// Gives "-o | --output"; BashCompletion splits it again at the bars.
std::string Pattern(const CLI::Option* option) {
  std::string pattern;
  for (const std::string& s : option->get_snames()) pattern += (pattern.empty() ? "-" : " | -") + s;
  for (const std::string& l : option->get_lnames()) pattern += (pattern.empty() ? "--" : " | --") + l;
  return pattern;
}

std::string Reply(const ValueCompletion& value) {
  switch (value.kind) {
    case ValueCompletion::Files:
      // compopt makes bash treat the replies as file names, with a slash after folders. Its errors
      // are discarded so that a shell without it still completes.
      return "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\"))";
    case ValueCompletion::Folders:
      return "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- \"$cur\"))";
    case ValueCompletion::Words:
      return "COMPREPLY=($(compgen -W \"" + value.words + "\" -- \"$cur\"))";
    // Bash replaces the whole word, so the finished entries are put back as a prefix: "html,mi"
    // keeps "html," aside, completes "mi" and replies "html,mid".
    case ValueCompletion::WordList:
      // A comma-separated list: its last entry is completed.
      return "local listed=\"\"; [[ $cur == *,* ]] && listed=${cur%,*},; "
             "COMPREPLY=($(compgen -P \"$listed\" -W \"" + value.words + "\" -- \"${cur##*,}\"))";
    case ValueCompletion::Nothing:
      break;
  }
  return "";
}

}  // namespace

std::string BashCompletion(const CLI::App& app, const CompletionHints& hints) {
  const std::vector<const CLI::App*> commands = app.get_subcommands([](const CLI::App*) { return true; });
  std::string names, options = "    \"\") echo \"", valued = "  case \"$command $prev\" in\n";
  for (const CLI::Option* option : Shown(app)) options += Names(option) + " ";
  // The closing quote overwrites the space after the last name. This relies on at least one shown
  // option, which CLI11's own --help provides; the same holds for each subcommand below.
  options.back() = '"';
  options += " ;;\n";
  for (const CLI::App* command : commands) {
    const std::string name = command->get_name();
    names += (names.empty() ? "" : " ") + name;
    options += "    " + name + ") echo \"";
    for (const CLI::Option* option : Shown(*command)) {
      options += Names(option) + " ";
      if (option->get_expected_max() == 0) continue;  // a flag
      const auto hint = hints.find(option);
      std::string pattern;
      // Each spelling gets the command in front, as in "transcribe -o" | "transcribe --output",
      // because the same option name may mean different things in two commands. The quotes are
      // needed for the space inside.
      for (const std::string& each : CLI::detail::split(Pattern(option), '|')) {
        pattern += (pattern.empty() ? "\"" : " | \"") + name + " " + CLI::detail::trim_copy(each) + "\"";
      }
      // Without a hint the branch only returns 0, which leaves the reply empty: after an option
      // that wants a number, no file names are offered.
      valued += "    " + pattern + ") " +
                (hint == hints.end() ? std::string() : Reply(hint->second) + "; ") + "return 0 ;;\n";
    }
    options.back() = '"';
    options += " ;;\n";
  }
  valued += "    *) return 1 ;;\n  esac\n";
  // The generated _korimbal empties COMPREPLY first and then asks _korimbal_value, whose 0 ends
  // the completion even with no reply. Only on 1 does it go on to options, commands or files. The
  // command is the first earlier word that names one.
  return "# bash completion for korimbal, written by `korimbal --bash-completion` from the\n"
         "# program's own options. Installed as share/bash-completion/completions/korimbal.\n\n"
         "_korimbal_commands=\"" + names + "\"\n\n"
         "# The options of a subcommand (\"\" for korimbal itself).\n"
         "_korimbal_options() {\n  case $1 in\n" + options + "  esac\n}\n\n"
         "# What the word after an option that takes a value completes to; 1 for\n"
         "# a word that follows no such option.\n"
         "_korimbal_value() {\n  local command=$1 prev=$2 cur=$3\n" + valued + "}\n\n"
         "_korimbal() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
         "  local command=\"\" word i\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    word=${COMP_WORDS[i]}\n"
         "    case \" $_korimbal_commands \" in\n"
         "      *\" $word \"*) command=$word; break ;;\n"
         "    esac\n"
         "  done\n"
         "  COMPREPLY=()\n"
         "  _korimbal_value \"$command\" \"$prev\" \"$cur\" && return 0\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$(_korimbal_options \"$command\")\" -- \"$cur\"))\n"
         "  elif [[ -z $command ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$_korimbal_commands\" -- \"$cur\"))\n"
         "  else\n"
         "    # Every argument of a subcommand is a file, read or written.\n"
         "    compopt -o filenames 2>/dev/null\n"
         "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "  fi\n"
         "  return 0\n"
         "}\n\n"
         "complete -F _korimbal korimbal\n";
}

}  // namespace korimbal::cli
