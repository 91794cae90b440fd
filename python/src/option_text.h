// The transcription options as Python shows them, from the engine's option
// table: each keyword's type hint, its default as Python writes it, and the
// docstring's lines. The module's docstrings and the generated signatures
// (option_stubs.cpp) both use these.
#pragma once

#include <string>

#include "korimbal/transcription/options.h"

namespace korimbal::python {

namespace tr = korimbal::transcription;

// The default as a Python literal: 440.0, 24, 'model'; None where the
// default is chosen at run time.
inline std::string PythonDefault(const tr::OptionInfo& o) {
  if (!o.automatic.empty()) return "None";
  const tr::OptionValue value = o.Default();
  if (o.kind == tr::OptionKind::Real) {
    std::string text = tr::HumanNumber(std::get<double>(value));
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
  }
  if (o.kind == tr::OptionKind::Integer) return std::to_string(std::get<std::int64_t>(value));
  return "'" + std::get<std::string>(value) + "'";
}

// The type hint of the keyword.
inline std::string PythonType(const tr::OptionInfo& o) {
  std::string type;
  switch (o.kind) {
    case tr::OptionKind::Integer:
      type = "int";
      break;
    case tr::OptionKind::Real:
      type = "float";
      break;
    case tr::OptionKind::Choice:
      type = "Literal[";
      for (size_t i = 0; i < o.choices.size(); ++i) type += (i ? ", '" : "'") + o.choices[i] + "'";
      type += "]";
      break;
    case tr::OptionKind::Path:
      type = "PathLike";
      break;
  }
  return o.automatic.empty() ? type : "Optional[" + type + "]";
}

// One line per option: "  a4=440.0  frequency of A4 in Hz, in [200, 1000]".
inline std::string OptionsDoc() {
  std::string doc;
  for (const tr::OptionInfo& o : tr::OptionTable()) {
    std::string line = "  " + o.Name(tr::Spelling::Python) + "=" + PythonDefault(o);
    line.resize(std::max<size_t>(line.size() + 1, 24), ' ');
    line += o.help;
    const std::string range = o.RangeText();
    if (!range.empty()) line += o.kind == tr::OptionKind::Choice ? " (" + range + ")" : ", in " + range;
    if (!o.automatic.empty()) line += "; None: " + o.automatic;
    doc += line + "\n";
  }
  return doc;
}

}  // namespace korimbal::python
