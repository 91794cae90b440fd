/*
 * Turns Python keywords and command-line texts into the engine's options by way of its option
 * table, and lists that table to Python. OptionsOf starts from default options, finds each key by
 * its Python spelling, has ValueOf convert the object to the table's kind of value, sets it, and
 * validates the whole set after the last key. OptionsFromFlags goes the same way from flag texts,
 * but leaves the parsing to the engine and returns keywords that OptionsOf takes. All of it
 * handles Python objects, so it must run with the GIL held.
 */
#include "options.h"

#include <pybind11/stl.h>

#include "arrays.h"
#include "option_text.h"

namespace korimbal::python {
namespace {

// The bare class name without its module: an array reads as 'ndarray' and None as 'NoneType' in
// the messages of ValueOf.
std::string TypeOf(py::handle value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

// A keyword's value as the table's kind of value; TypeError for another type.
tr::OptionValue ValueOf(const tr::OptionInfo& o, py::handle value) {
  // The messages name the option as the Python caller typed it, not by its flag.
  const std::string name = o.Name(tr::Spelling::Python);
  // Python's bool is a subclass of int, so without this test True would pass as the number 1.
  const bool isBool = py::isinstance<py::bool_>(value);
  switch (o.kind) {
    case tr::OptionKind::Integer:
      if (isBool) throw py::type_error(name + " must be an integer, not bool");
      return Integer(value, name.c_str());
    case tr::OptionKind::Real:
      // PyIndex_Check lets in whatever has __index__, such as Python and NumPy integers, so
      // min_bpm=60 is taken and the cast below makes it 60.0. A string such as '60' has neither
      // property and is refused here.
      if (isBool || !(PyFloat_Check(value.ptr()) || PyIndex_Check(value.ptr()))) {
        throw py::type_error(name + " must be a number, not " + TypeOf(value));
      }
      return value.cast<double>();
    case tr::OptionKind::Choice:
      return Text(value, name.c_str());
    case tr::OptionKind::Path:
      // These three are what os.fsencode takes; testing first gives a message with the option's
      // name in it instead of fsencode's own TypeError.
      if (!py::isinstance<py::str>(value) && !py::isinstance<py::bytes>(value) &&
          !py::hasattr(value, "__fspath__")) {
        throw py::type_error(name + " must be a path, not " + TypeOf(value));
      }
      // The path's bytes (os.fsencode): a name that is not UTF-8 comes as
      // os.fsdecode's surrogate escapes, or as bytes.
      return py::module_::import("os").attr("fsencode")(value).cast<std::string>();
  }
  // Each of the four kinds returns or throws above, so this is reached only by a value outside the
  // enumeration.
  return {};
}

// Runs a setter or the validator and turns its OptionError into a ValueError worded with Python's
// option names. Other exceptions pass through unchanged. OptionsFromFlags does without it, because
// its messages must keep the flags' wording.
template <typename Call>
void InPythonWords(Call&& call) {
  try {
    call();
  } catch (const tr::OptionError& e) {
    throw py::value_error(e.Text(tr::Spelling::Python));
  }
}

// The way back from ValueOf: the alternative the variant holds picks the Python type, not the
// option's kind, so a choice and a path both take the last line.
py::object PythonValue(const tr::OptionValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return py::int_(*i);
  if (const auto* d = std::get_if<double>(&value)) return py::float_(*d);
  // Text of the table is ASCII; a path's bytes come back as os.fsdecode gives them.
  return py::bytes(std::get<std::string>(value)).attr("decode")("utf-8", "surrogateescape");
}

// These words are part of what option_table() documents, so a script may compare against them;
// renaming one changes the Python interface.
const char* KindName(tr::OptionKind kind) {
  switch (kind) {
    case tr::OptionKind::Integer:
      return "int";
    case tr::OptionKind::Real:
      return "float";
    case tr::OptionKind::Choice:
      return "choice";
    case tr::OptionKind::Path:
      return "path";
  }
  return "";
}

// Builds new dicts on every call, so a caller may change them without touching the engine's table.
// The table itself needs its tr:: prefix here, as this function has the same name.
py::list OptionTable() {
  py::list out;
  for (const tr::OptionInfo& o : tr::OptionTable()) {
    py::dict d;
    d["name"] = o.Name(tr::Spelling::Python);
    d["flag"] = o.Name(tr::Spelling::Flag);
    d["id"] = o.id;
    d["kind"] = KindName(o.kind);
    // None for an option chosen at run time can be handed straight back as a keyword, since
    // OptionsOf skips None.
    d["default"] = o.automatic.empty() ? PythonValue(o.Default()) : py::none();
    d["automatic"] = o.automatic.empty() ? py::object(py::none()) : py::str(o.automatic);
    if (o.kind == tr::OptionKind::Integer || o.kind == tr::OptionKind::Real) {
      // The two flags say whether an end is excluded: (200.0, 1000.0, False, False) for a4 admits
      // both 200 and 1000.
      d["range"] = py::make_tuple(o.low, o.high, o.lowOpen, o.highOpen);
    } else {
      d["range"] = py::none();
    }
    d["choices"] = o.choices;
    d["help"] = o.help;
    // Taken from Default() even for an automatic option, whose `default` above is None.
    d["shown"] = o.Text(o.Default());
    d["in_json"] = o.inJson == tr::InJson::Always ? "always" : o.inJson == tr::InJson::WithModel ? "with model" : "never";
    d["changes_result"] = o.changesResult;
    out.append(d);
  }
  return out;
}

// {flag: text} as the command line takes them into {keyword: value},
// refused in the command line's words.
py::dict OptionsFromFlags(const py::dict& texts) {
  // One options object collects all the flags, so that the check after the loop sees them
  // together.
  tr::TranscriptionOptions options;
  py::dict out;
  for (auto [key, value] : texts) {
    const std::string flag = py::str(key);
    const tr::OptionInfo* o = tr::FindOption(flag, tr::Spelling::Flag);
    if (o == nullptr) throw py::value_error(flag + ": no such transcription option");
    const std::string text = py::str(value);
    try {
      tr::SetOptionFromText(options, *o, text);
    } catch (const tr::OptionError& e) {
      // what() is passed on as it is, where InPythonWords would have asked for Python's spelling.
      throw py::value_error(e.what());
    }
    // The value is read back from the options rather than taken from the text, so it has the
    // table's type: '442' for --a4 is stored as a double and comes out as the float 442.0 under
    // the key 'a4'.
    out[py::str(o->Name(tr::Spelling::Python))] = PythonValue(o->get(options));
  }
  try {
    // Waits until every flag is set, so that the verdict is on the final set and not on the order
    // of the flags.
    tr::ValidateOptions(options);
  } catch (const tr::OptionError& e) {
    throw py::value_error(e.what());
  }
  return out;
}

}  // namespace

// Callers take out keywords of their own before calling: Transcribe removes sr and DecodeNotes
// keeps restrike_threshold back, since any key outside the table ends in the TypeError below.
tr::TranscriptionOptions OptionsOf(const py::dict& given, const std::string& caller) {
  tr::TranscriptionOptions options;
  for (auto [key, value] : given) {
    const std::string name = py::str(key);
    const tr::OptionInfo* o = tr::FindOption(name, tr::Spelling::Python);
    if (o == nullptr) throw py::type_error(caller + "() got an unknown option '" + name + "'");
    // Comes after the lookup, so a misspelt keyword is refused even when its value is None.
    if (value.is_none()) continue;
    // Stays outside InPythonWords because ValueOf raises finished Python errors itself.
    const tr::OptionValue v = ValueOf(*o, value);
    InPythonWords([&] { tr::SetOption(options, *o, v); });
  }
  // Runs for an empty dict too, so what is returned has been through validation in every case.
  InPythonWords([&] { tr::ValidateOptions(options); });
  return options;
}

void RegisterOptions(py::module_& m) {
  m.def("option_table", &OptionTable,
        R"doc(List the transcription options, from the engine's option table.

Returns
-------
list of dict
    A dict per option with its keyword `name`, command-line `flag`, `id`
    (the JSON's key), `kind` ('int', 'float', 'choice', 'path'), `default`
    (None where chosen at run time, as `automatic` says), `shown` (the
    default as --help shows it), `range` ((low, high, low_open,
    high_open) for numbers, else None), `choices`, `help`,
    `changes_result` and `in_json` ('always', 'with model', 'never': where
    the JSON's options block holds it).

Examples
--------
>>> a4 = next(o for o in korimbal.option_table() if o["name"] == "a4")
>>> a4["flag"], a4["default"], a4["range"]
('--a4', 440.0, (200.0, 1000.0, False, False)))doc");
  m.def("_options_from_flags", &OptionsFromFlags, py::arg("texts"),
        R"doc(Command-line option texts ({'--a4': '442'}) as transcription keywords
({'a4': 442.0}), checked; ValueError names the flag.)doc");
  // The options built are dropped; only the exceptions matter. The name 'transcribe' makes the
  // message for an unknown keyword read like that function's own.
  m.def("_check_options", [](const py::kwargs& options) { OptionsOf(options, "transcribe"); },
        R"doc(Raises what transcribe() raises for these options, without a recording.)doc");
}

}  // namespace korimbal::python
