// The transcription options as Python shows them, from the engine's option
// table: each keyword's type hint, its default as Python writes it, and the
// docstring's lines. The module's docstrings and the generated signatures
// (option_stubs.cpp) both use these.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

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

// Text as a docstring's description: indented by four spaces, lines
// broken between words before column 76.
inline std::string Indented(const std::string& text) {
  std::string out, line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (!line.empty() && 4 + line.size() + 1 + word.size() > 75) {
      out += "    " + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    at = end + 1;
  }
  return out + "    " + line;
}

// The options as a docstring's Parameters entries, one per option (those
// of `only`, where given, in the table's order):
//   a4 : float, default 440.0
//       Frequency of A4 in Hz, in [200, 1000].
inline std::string OptionsDoc(std::initializer_list<std::string_view> only = {}) {
  std::string doc;
  for (const tr::OptionInfo& o : tr::OptionTable()) {
    if (only.size() != 0 && std::find(only.begin(), only.end(), o.Name(tr::Spelling::Python)) == only.end()) {
      continue;
    }
    std::string type;
    if (o.kind == tr::OptionKind::Choice) {
      type = "{";
      for (size_t i = 0; i < o.choices.size(); ++i) type += (i ? ", '" : "'") + o.choices[i] + "'";
      type += "}";
    } else if (o.kind == tr::OptionKind::Path) {
      type = "str or os.PathLike";
    } else {
      type = o.kind == tr::OptionKind::Integer ? "int" : "float";
    }
    type += o.automatic.empty() ? ", default " + PythonDefault(o) : ", optional";
    std::string text = o.help;
    const std::string range = o.RangeText();
    if (!range.empty() && o.kind != tr::OptionKind::Choice) text += ", in " + range;
    if (!o.automatic.empty()) text += "; None: " + o.automatic;
    doc += o.Name(tr::Spelling::Python) + " : " + type + "\n" + Indented(text + ".") + "\n";
  }
  return doc;
}

}  // namespace korimbal::python
