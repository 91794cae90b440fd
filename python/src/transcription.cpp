// korimbal._core: the transcription engine, the one behind `korimbal
// transcribe`, over paths and NumPy arrays: load() and transcribe().
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "arrays.h"
#include "bindings.h"
#include "option_text.h"
#include "options.h"
#include "korimbal/transcription/audio.h"
#include "korimbal/transcription/errors.h"
#include "korimbal/transcription/formats.h"
#include "korimbal/transcription/job_plan.h"
#include "korimbal/transcription/note_stage.h"
#include "korimbal/transcription/output_files.h"
#include "korimbal/transcription/summary.h"
#include "korimbal/transcription/transcription.h"
#include "korimbal/transcription/writers.h"

namespace korimbal::python {
namespace {

namespace tr = korimbal::transcription;

// An engine error on its way to Python: the kind of exception and the
// message, whose bytes need not be UTF-8 (a file name).
struct EngineMessage {
  // A borrowed pointer to one of the interpreter's built-in exception types. They outlive any
  // call, so it can be copied without the GIL and without counting references.
  PyObject* type;
  std::string message;
};

// The engine's errors as Python's: what the user gave is a ValueError, an
// internal failure a RuntimeError, an output that cannot be written an
// OSError. Calls run with the GIL released, so nothing here touches
// Python: the translator that RegisterTranscription installs, which
// pybind11 calls with the GIL, raises them.
template <typename Call>
auto Engine(Call&& call) {
  // Only these two engine errors are converted. An OutputError passes through to
  // TranslateEngineErrors, which needs its errno and path, and any other exception is left to
  // pybind11's own translators. The call's result is returned by value, so a lambda may build it
  // from its own locals.
  try {
    return call();
  } catch (const tr::InputError& e) {
    // The text is copied into the message, because the engine's exception is gone once this
    // handler has been left.
    throw EngineMessage{PyExc_ValueError, e.what()};
  } catch (const tr::InternalError& e) {
    throw EngineMessage{PyExc_RuntimeError, e.what()};
  }
}

// Bytes from the engine as Python text: a path as os.fsdecode makes it
// (surrogate escapes give its bytes back), a message with backslash
// escapes for bytes that are not UTF-8, so that it prints anywhere.
py::object PathText(const std::string& bytes) {
  // Needs the GIL, so results are turned into text only after a release scope has ended. PathOf
  // undoes it: the text made here gives the same bytes again.
  return py::module_::import("os").attr("fsdecode")(py::bytes(bytes));
}
// For text meant to be read, not turned back into a path: a stray byte 0xFF becomes the four
// characters \xff, where PathText on a UTF-8 system makes the lone surrogate U+DCFF, which a
// strict UTF-8 stream refuses to print.
py::object MessageText(const std::string& bytes) {
  return py::bytes(bytes).attr("decode")("utf-8", "backslashreplace");
}

// With the system's errno an output error is OSError(errno, reason, path),
// which Python turns into its subclass (FileNotFoundError, PermissionError,
// ...).
void TranslateEngineErrors(std::exception_ptr error) {
  // Rethrowing is how pybind11 translators look at an exception. One that matches neither handler
  // leaves this function again, and pybind11 then offers it to the next translator, so no
  // catch-all belongs here.
  try {
    if (error) std::rethrow_exception(error);
  } catch (const EngineMessage& e) {
    // PyErr_SetObject takes its own reference to the value, so the temporary made here may be
    // released at the end of the line.
    PyErr_SetObject(e.type, MessageText(e.message).ptr());
  } catch (const tr::OutputError& e) {
    // Code 0 means that no system error number is known; the exception then carries only the
    // message and has no errno.
    if (e.code() != 0) {
      // Python unpacks a tuple value as the constructor's arguments, which fills errno, strerror
      // and filename. With EACCES as the code, the caller catches a PermissionError.
      const py::tuple args = py::make_tuple(e.code(), std::strerror(e.code()), PathText(e.path()));
      PyErr_SetObject(PyExc_OSError, args.ptr());
    } else {
      PyErr_SetObject(PyExc_OSError, MessageText(e.what()).ptr());
    }
  }
}

// Bytes count as a path here, never as the contents of an audio file; a caller with the contents
// in memory wraps them in a file object. Objects such as pathlib.Path are recognised by
// __fspath__.
bool IsPath(py::handle source) {
  return py::isinstance<py::str>(source) || py::isinstance<py::bytes>(source) ||
         py::hasattr(source, "__fspath__");
}

// A path's bytes as the file system has them (os.fsencode): a name that is
// not UTF-8 arrives as the surrogate escapes of os.fsdecode, or as bytes.
std::string PathOf(py::handle source) {
  // Raises Python's TypeError for an object that is no path, which Load relies on for sources that
  // are not file objects. The cast from bytes keeps them unchanged, with no decoding in between.
  return py::module_::import("os").attr("fsencode")(source).cast<std::string>();
}

// Converts everything up front, while the GIL is held, so that the engine can work on the plain
// strings after it is released. A single string is itself an iterable, of its characters, so even
// one path has to come in a list or tuple.
std::vector<std::string> PathsOf(const py::iterable& paths) {
  std::vector<std::string> out;
  for (py::handle path : paths) out.push_back(PathOf(path));
  return out;
}

// A missing file is Python's FileNotFoundError; whatever else is wrong
// with a file is the engine's to say.
void RequireExistingFile(const std::string& path) {
  // Asked with the path's bytes, so the name is not decoded and encoded once more. It tests for
  // existence only: a directory passes and is left to the engine. It calls Python, so it must come
  // before the GIL is released.
  if (!py::module_::import("os").attr("path").attr("exists")(py::bytes(path)).cast<bool>()) {
    // 2 is ENOENT. The three arguments give the exception its errno and filename, as open() would.
    PyErr_SetObject(PyExc_FileNotFoundError,
                    py::make_tuple(2, "No such file", PathText(path)).ptr());
    // Picks up the error set just above and carries it through the C++ frames back to Python.
    throw py::error_already_set();
  }
}

std::int32_t SampleRate(const py::object& rate) {
  // None is refused here and not by the binding, because the same argument has to be left out when
  // the source is a file.
  if (rate.is_none()) Fail("sample_rate is needed when the source is an array");
  const std::int64_t value = Integer(rate, "sample_rate");
  // The check is made on 64 bits, before the narrowing below: 4294975296 is 2^32 + 8000 and would
  // otherwise shrink to a plausible 8000.
  RequireRange(value, tr::kMinSampleRate, tr::kMaxSampleRate, "sample_rate");
  return static_cast<std::int32_t>(value);
}



// A file object: something with read() that is no path.
bool IsFileObject(py::handle source) { return !IsPath(source) && py::hasattr(source, "read"); }

// Its bytes and a name for errors: its `name` where it has one.
std::pair<std::string, std::string> FileObjectBytes(py::handle source) {
  // read() without a size takes the rest of an ordinary file from its current position. The object
  // is neither rewound nor closed here; both stay the caller's business.
  py::object data = source.attr("read")();
  // A file opened in text mode gives str, whose decoding has already altered the audio data, so
  // only bytes are taken.
  if (!py::isinstance<py::bytes>(data)) {
    throw py::type_error("source: a file object must be opened in binary mode ('rb')");
  }
  std::string name = "<file object>";
  // The name need not be a string: a Python file opened from a descriptor has the descriptor's
  // number there. Such a file keeps the placeholder.
  if (py::hasattr(source, "name") && py::isinstance<py::str>(source.attr("name"))) {
    name = source.attr("name").cast<std::string>();
  }
  return {data.cast<std::string>(), name};
}

// The sample rate of an array: `sample_rate` or `sr`, as librosa names it.
py::object RateOf(const py::object& sampleRate, py::kwargs& options) {
  // Works on the caller's keywords by reference, since sr has to be gone from them before
  // OptionsOf sees them; it is not in the option table and would be reported as unknown.
  if (!options.contains("sr")) return sampleRate;
  py::object sr = options["sr"];
  // Removed before the early return, so sr=None does not stay behind either. The object taken on
  // the line above keeps the value alive after the dict lets go of it.
  PyDict_DelItemString(options.ptr(), "sr");
  if (sr.is_none()) return sampleRate;
  // Two rates are refused even when they are equal; a None on either side counts as not given.
  if (!sampleRate.is_none()) throw py::type_error("give sample_rate or sr, not both");
  return sr;
}

// The transcription, its source named as the JSON records it (t.input).
struct Result {
  // TranscribeWith fills it, and the properties and writers bound below only read it, which is
  // what allows WriteFormat to use it with the GIL released.
  tr::Transcription t;
};

// Notes as a structured array: onset, offset (s), pitch, velocity,
// confidence (NaN where the note stage gives none), cents, family ('' where
// none).
py::array NotesArray(const std::vector<tr::Note>& notes) {
  // The layout is spelled out with fixed sizes and little-endian order, so it is the same on every
  // platform. Names and order are those of the CSV's header, and scripts index the array by them.
  py::list fields;
  fields.append(py::make_tuple("onset", "<f8"));
  fields.append(py::make_tuple("offset", "<f8"));
  fields.append(py::make_tuple("pitch", "<i4"));
  fields.append(py::make_tuple("velocity", "<i4"));
  fields.append(py::make_tuple("confidence", "<f8"));
  fields.append(py::make_tuple("cents", "<f8"));
  // Seven characters fit 'strings', the longest family name; NumPy would cut a longer one off
  // without an error.
  fields.append(py::make_tuple("family", "<U7"));
  const auto n = static_cast<py::ssize_t>(notes.size());
  // The records hold no meaningful values until every field has been assigned below.
  py::array out(py::dtype::from_args(fields), std::vector<py::ssize_t>{n});
  // Each field is first gathered as a column of its own and then assigned by name, so no C++
  // struct has to match the record's layout byte for byte.
  py::array_t<double> onset(n), offset(n), confidence(n), cents(n);
  py::array_t<std::int32_t> pitch(n), velocity(n);
  py::list family;
  for (py::ssize_t i = 0; i < n; ++i) {
    const tr::Note& note = notes[static_cast<size_t>(i)];
    onset.mutable_at(i) = note.onset;
    offset.mutable_at(i) = note.offset;
    pitch.mutable_at(i) = note.pitch;
    velocity.mutable_at(i) = note.velocity;
    // A negative confidence stands for none. NaN cannot be mistaken for a real 0, but it also
    // fails every comparison, so a filter such as confidence >= 0.5 drops these notes.
    confidence.mutable_at(i) = note.confidence >= 0 ? note.confidence : std::numeric_limits<double>::quiet_NaN();
    cents.mutable_at(i) = note.cents;
    // A negative index stands for no family; any other must be a valid place in kFamilyNames, as
    // it is not checked further.
    family.append(note.family >= 0 ? tr::kFamilyNames[note.family] : "");
  }
  // Assigning to a field of a structured array copies the whole column into the records, so the
  // columns can be released when this function returns.
  const py::object set = out.attr("__setitem__");
  set("onset", onset);
  set("offset", offset);
  set("pitch", pitch);
  set("velocity", velocity);
  set("confidence", confidence);
  set("cents", cents);
  // NumPy makes a float64 array of an empty list, not one of strings; with no notes there is
  // nothing to assign, so the step is left out.
  if (n > 0) set("family", py::array(family));
  return out;
}

// Without a base object pybind11 copies the values, so the array stays valid when the vector is a
// temporary, as the result of Downbeats() may be.
py::array_t<double> Doubles(const std::vector<double>& values) {
  return py::array_t<double>(static_cast<py::ssize_t>(values.size()), values.data());
}

// Serves both the one-off transcribe() and a prepared Transcriber. A file object is tried first,
// then a path, and whatever is left is taken as an array. In each branch all work on Python
// objects comes before the GIL is released; past that point only C++ values are used.
Result TranscribeWith(const tr::Transcriber& transcriber, py::handle source, const py::object& sampleRate) {
  Result result;
  if (IsFileObject(source)) {
    if (!sampleRate.is_none()) Fail("sample_rate is the file's own; give it only with an array");
    // Both are C++ strings by now, so nothing the engine reads below belongs to a Python object.
    auto [bytes, name] = FileObjectBytes(source);
    // Held to the end of the branch. If an exception leaves it, unwinding takes the GIL back
    // before pybind11 calls the translator.
    py::gil_scoped_release release;
    result.t = Engine([&] {
      // The reader is handed the name itself, so it stays outside the inner try and its errors are
      // not prefixed there.
      const tr::Recording recording = tr::ReadRecordingFromBytes(std::move(bytes), name);
      try {
        return transcriber.Transcribe(recording);
      } catch (const tr::InputError& e) {
        // A Recording is transcribed without its source's name being passed along, so the name is
        // put in front here: an error for take.wav begins with 'take.wav: '. It remains an
        // InputError, which Engine then turns into a ValueError.
        throw tr::InputError(name + ": " + e.what());
      }
    });
    result.t.input = name;
    return result;
  }
  if (IsPath(source)) {
    if (!sampleRate.is_none()) Fail("sample_rate is the file's own; give it only with an array");
    const std::string path = PathOf(source);
    // Has to stand before the release below, since it calls os.path.exists and may raise a Python
    // exception.
    RequireExistingFile(path);
    py::gil_scoped_release release;
    // TranscribeFile is given the path, so the result's input is left as the engine set it; the
    // other two branches set it themselves.
    result.t = Engine([&] { return transcriber.TranscribeFile(path); });
    return result;
  }
  // Runs with the GIL still held, because the array and the rate are Python objects. Engine is
  // there only to turn the engine's errors into Python's.
  const tr::Recording recording = Engine([&] { return RecordingOf(source, SampleRate(sampleRate)); });
  py::gil_scoped_release release;
  result.t = Engine([&] { return transcriber.Transcribe(recording); });
  // The `input` property compares with this exact text, so the two must change together.
  result.t.input = "<array>";
  return result;
}

// One output through the atomic-output protocol, without the GIL.
void WriteFormat(const Result& r, const std::string& path, const tr::OutputFormat& format) {
  // The result is only read, and path and format are plain C++ values, so other Python threads can
  // run while the file is written.
  py::gil_scoped_release release;
  tr::OutputFile file(path);
  // The writer sees only the temporary name. If it throws, Commit() is not reached and the
  // exception leaves with the output not put in place; an OutputError goes to the translator
  // without passing through Engine.
  file.Write([&](const std::string& temporary) { format.write(temporary, r.t); });
  file.Commit();
}

// A transcriber of the options named by Python keywords; a weights file that
// cannot be used is its own error, not a source's.
std::shared_ptr<tr::Transcriber> Prepare(const py::dict& options, const std::string& caller) {
  // Stands outside Engine and needs the GIL: it reads Python objects and raises finished Python
  // exceptions.
  const tr::TranscriptionOptions o = OptionsOf(options, caller);
  return Engine([&] { return std::make_shared<tr::Transcriber>(o); });
}

// Makes a transcriber for this one recording. The temporary lives to the end of the return
// statement, so it outlasts the transcription and is then released, which is why many recordings
// are better served by one Transcriber.
Result Transcribe(py::handle source, const py::object& givenRate, py::kwargs options) {
  // Must come before Prepare: it takes sr out of the options, and Prepare refuses keywords that
  // the table does not have.
  const py::object sampleRate = RateOf(givenRate, options);
  return TranscribeWith(*Prepare(options, "transcribe"), source, sampleRate);
}

// The options a transcriber runs with, by keyword.
py::dict OptionsDict(const tr::TranscriptionOptions& options) {
  // Reports what the transcriber holds, not what the caller passed, so options left out appear
  // with their values too.
  py::dict out;
  for (const tr::OptionInfo& o : tr::OptionTable()) {
    const tr::OptionValue v = o.get(options);
    py::object value;
    // As in PythonValue, the alternative held decides the Python type.
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
      value = py::int_(*i);
    } else if (const auto* d = std::get_if<double>(&v)) {
      // Only an empty text becomes None, and only where the table calls the option automatic. An
      // automatic option that is a number is reported as the number it holds.
      value = py::float_(*d);
    } else if (std::get<std::string>(v).empty() && !o.automatic.empty()) {
      value = py::none();
    } else {
      value = py::str(std::get<std::string>(v));
    }
    out[py::str(o.Name(tr::Spelling::Python))] = value;
  }
  return out;
}

// Decodes without transcribing. There is no branch for arrays: anything that is not a file object
// is treated as a path, and PathOf raises a TypeError if it is none.
py::tuple Load(py::handle source) {
  // Declared outside the branches so that the samples outlive the scopes without the GIL; the
  // NumPy array can only be made after those have ended.
  tr::FloatAudio audio;
  if (IsFileObject(source)) {
    auto [bytes, name] = FileObjectBytes(source);
    py::gil_scoped_release release;
    audio = Engine([&] { return tr::ReadFloatAudioFromBytes(std::move(bytes), name); });
  } else {
    const std::string path = PathOf(source);
    RequireExistingFile(path);
    py::gil_scoped_release release;
    audio = Engine([&] { return tr::ReadFloatAudio(path); });
  }
  // One row per channel. The flat copy below fills row 0 first, so the engine's buffer is taken as
  // channel after channel and not interleaved. Half a second of stereo at 8000 Hz gives shape (2,
  // 4000) and copies 8000 values.
  py::array_t<float> samples({static_cast<py::ssize_t>(audio.channels),
                              static_cast<py::ssize_t>(audio.frames)});
  std::copy(audio.samples.begin(), audio.samples.end(), samples.mutable_data());
  return py::make_tuple(samples, audio.sampleRate);
}

// The note stage step by step (note_stage.h), for training and evaluation.
py::array_t<std::uint16_t> AnalysisPlane(py::handle source, const py::object& sampleRate, const py::kwargs& options) {
  // Options are checked before the source is touched, so a wrong keyword is reported without
  // reading a recording. The name passed on appears in the message for an unknown one.
  const tr::TranscriptionOptions o = OptionsOf(options, "analysis_plane");
  tr::Spectrum spectrum;
  if (IsPath(source)) {
    if (!sampleRate.is_none()) Fail("sample_rate is the file's own; give it only with an array");
    const std::string path = PathOf(source);
    RequireExistingFile(path);
    py::gil_scoped_release release;
    // Reading and analysis both run without the GIL. The thread count goes to the reader
    // separately, as it is not given the options.
    spectrum = Engine([&] { return tr::AnalysisPlane(tr::ReadRecording(path, o.threads), o); });
  } else {
    // Needs the GIL for the array, so the release comes only after the samples are in a Recording.
    const tr::Recording recording = RecordingOf(source, SampleRate(sampleRate));
    py::gil_scoped_release release;
    spectrum = Engine([&] { return tr::AnalysisPlane(recording, o); });
  }
  // One row per frame and one column per bin: 84 semitones of 3 bins each would give 252 columns,
  // the width that ModelPlane insists on.
  const auto frames = static_cast<py::ssize_t>(spectrum.params.frameCount);
  const auto bins = static_cast<py::ssize_t>(spectrum.params.semitoneCount * spectrum.params.binsPerSemitone);
  py::array_t<std::uint16_t> out({frames, bins});
  // The copy has no bound of its own, so the plane must hold exactly frames * bins values, frame
  // after frame.
  std::copy(spectrum.plane.begin(), spectrum.plane.end(), out.mutable_data());
  return out;
}

// The order is shared with the `outputs` arrays in NotePosteriors and DecodeNotes, which use the
// same index, so a change here has to be made in both. 'family' is handled apart because it has a
// third dimension.
constexpr const char* kPosteriorNames[] = {"onset", "frame", "offset", "velocity"};

// Checks a plane from Python before its bare pointer goes to the engine, which gets no shape with
// it. NotePosteriors and DecodeNotes both rely on these checks.
CArray<std::uint16_t> ModelPlane(py::handle plane) {
  py::array array = AsArray(plane, "plane");
  // The type is tested and not converted: floats forced to uint16 would lose their fractions and
  // give a plane that looks valid.
  if (!py::isinstance<py::array_t<std::uint16_t>>(array)) Fail("plane must have dtype uint16, not " + DtypeOf(array));
  RequireNdim(array, "plane", 2, 2);
  if (array.shape(1) != 252) Fail("plane must have 252 bins a frame (the note model's analysis)");
  // Both callers keep the number of frames in an int, so a larger count is refused before it is
  // narrowed.
  if (array.shape(0) > std::numeric_limits<int>::max()) Fail("plane has too many frames");
  // The callers pass data() on without strides, so the rows must lie one after another in memory,
  // which a slice or a transposed view does not promise.
  return CArray<std::uint16_t>::ensure(array);
}

py::dict NotePosteriors(py::handle plane, const py::kwargs& options) {
  const tr::TranscriptionOptions o = OptionsOf(options, "note_posteriors");
  // Keeps a reference to the array, so its memory stays valid while the engine reads it without
  // the GIL.
  const CArray<std::uint16_t> levels = ModelPlane(plane);
  const int frames = static_cast<int>(levels.shape(0));
  tr::Posteriors p;
  {
    // The braces end the release before the output arrays are made, because creating NumPy objects
    // needs the GIL.
    py::gil_scoped_release release;
    p = Engine([&] { return tr::NotePosteriors(levels.data(), frames, o); });
  }
  py::dict out;
  // In the order of kPosteriorNames, so that index i gives an output and its key together.
  const std::vector<float>* outputs[] = {&p.onset, &p.frame, &p.offset, &p.velocity};
  for (int i = 0; i < 4; ++i) {
    // Each output must hold frames * 84 values, since the copy trusts its source: 8400 for 100
    // frames.
    py::array_t<float> a({static_cast<py::ssize_t>(frames), py::ssize_t{84}});
    std::copy(outputs[i]->begin(), outputs[i]->end(), a.mutable_data());
    out[kPosteriorNames[i]] = a;
  }
  // Row order puts a pitch's family chances side by side: 100 frames of 84 pitches with 8 families
  // make 67200 values.
  py::array_t<float> family({static_cast<py::ssize_t>(frames), py::ssize_t{84}, py::ssize_t{tr::kFamilyCount}});
  std::copy(p.family.begin(), p.family.end(), family.mutable_data());
  out["family"] = family;
  return out;
}

// Splits the keywords, copies the posteriors into C++ vectors and checks that all shapes agree,
// then decodes without the GIL. The checks matter because the engine receives flat buffers and a
// single frame count.
py::array DecodeNotes(const py::dict& posteriors, const py::object& plane, const py::kwargs& given) {
  // The decoder's constants, for tuning; everything else is an option.
  py::dict options;
  tr::DecoderConstants constants;
  for (auto [key, value] : given) {
    // This keyword is not in the option table, so it has to be kept from OptionsOf, which would
    // call it unknown.
    if (py::str(key).cast<std::string>() == "restrike_threshold") {
      if (!py::isinstance<py::float_>(value) && !py::isinstance<py::int_>(value)) {
        throw py::type_error("decode_notes(): restrike_threshold must be a number");
      }
      constants.restrikeThreshold = value.cast<double>();
      // Written as a negation so that NaN is refused as well: both comparisons are false for it,
      // while a test for < 0 or > 1 would let it through.
      if (!(constants.restrikeThreshold >= 0 && constants.restrikeThreshold <= 1)) {
        throw py::value_error("decode_notes(): restrike_threshold must be within 0 .. 1");
      }
    } else {
      // Everything else is passed on unjudged; OptionsOf checks it and names decode_notes() in its
      // message.
      options[key] = value;
    }
  }
  const tr::TranscriptionOptions o = OptionsOf(options, "decode_notes");
  tr::Posteriors p;
  // The same order as kPosteriorNames, as in NotePosteriors.
  std::vector<float>* outputs[] = {&p.onset, &p.frame, &p.offset, &p.velocity};
  for (int i = 0; i < 4; ++i) {
    if (!posteriors.contains(kPosteriorNames[i])) Fail(std::string("posteriors lack '") + kPosteriorNames[i] + "'");
    // Unlike the plane, posteriors are converted: nested lists and float64 arrays become dense
    // float32 rows.
    const auto a = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(posteriors[kPosteriorNames[i]]);
    // ensure() gives a null array instead of raising when it cannot convert, so that test must
    // come before ndim() is asked.
    if (!a || a.ndim() != 2 || a.shape(1) != 84) Fail(std::string("posteriors['") + kPosteriorNames[i] + "'] must be frames x 84");
    // The first array, 'onset', sets the number of frames that the plane and all other arrays are
    // held to.
    if (i == 0) p.frames = static_cast<int>(a.shape(0));
    if (a.shape(0) != p.frames) Fail("the posteriors must all have the same frames");
    // Copied, so the engine works on its own memory even if another Python thread changes the
    // array meanwhile.
    outputs[i]->assign(a.data(), a.data() + a.size());
  }
  if (posteriors.contains("family")) {
    const auto a = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(posteriors["family"]);
    // The null test comes first here too, and the frame count must be the one 'onset' set.
    if (!a || a.ndim() != 3 || a.shape(0) != p.frames || a.shape(1) != 84 || a.shape(2) != tr::kFamilyCount) {
      Fail("posteriors['family'] must be frames x 84 x 8");
    }
    p.family.assign(a.data(), a.data() + a.size());
  } else {
    // Equal chances for all families leave every note without one. The cast makes the product 64
    // bits wide where size_t is: 4,000,000 frames * 84 * 8 is 2,688,000,000, more than an int
    // holds.
    p.family.assign(static_cast<size_t>(p.frames) * 84 * tr::kFamilyCount, 0.0f);
  }
  // Declared out here so that the plane's memory lasts through the decoding; it goes unused when
  // no plane was given.
  CArray<std::uint16_t> levels;
  if (!plane.is_none()) {
    levels = ModelPlane(plane);
    // The decoder is not told the plane's length, only that of the posteriors, so the two have to
    // match.
    if (levels.shape(0) != p.frames) Fail("plane and posteriors must have the same frames");
  }
  std::vector<tr::Note> notes;
  {
    py::gil_scoped_release release;
    // Safe to evaluate without the GIL only because is_none() compares pointers and data() reads
    // one; nothing here may create or release a Python object. A null pointer tells the decoder
    // that there is no plane.
    notes = Engine([&] { return tr::DecodePosteriors(p, plane.is_none() ? nullptr : levels.data(), o, constants); });
  }
  return NotesArray(notes);
}

// The formats' suffixes and names as a docstring lists them.
std::string FormatList(std::string tr::OutputFormat::*field) {
  // The member pointer picks the column, suffix or name, so one loop serves both lists; entries
  // come in the registry's order, separated by commas.
  std::string text;
  for (const tr::OutputFormat& f : tr::OutputFormats()) text += (text.empty() ? "" : ", ") + f.*field;
  return text;
}

// Put together when the module is loaded, so the suffixes and names listed in help() follow the
// engine's registry without an edit here.
std::string WriteDoc() {
  return R"doc(Write the transcription in one of the output formats.

The format is named or, without a name, told by the path's suffix:
)doc" + FormatList(&tr::OutputFormat::suffix) + R"doc(.
The file is written under a temporary name and put in place when
complete.

Parameters
----------
path : str or os.PathLike
    The file to write.
format : str, optional
)doc" + Indented("A format's name (output_formats()): " + FormatList(&tr::OutputFormat::name) + ".") + R"doc(

Raises
------
ValueError
    An unknown format, or no format and a path that ends in no format's
    suffix.
OSError
    The file cannot be written (with the system's errno).

Examples
--------
>>> tone = np.sin(2 * np.pi * 440 * np.arange(8000) / 8000)  # A4, 1 s at 8 kHz
>>> result = korimbal.transcribe(tone, sr=8000)
>>> result.write("tone.csv")
>>> open("tone.csv").readline().strip()
'onset,offset,pitch,velocity,confidence,cents,family'
>>> result.write("tone.txt", "beats"))doc";
}

// write_json(), write_midi(), ...: as write() with the format's name.
std::string WriterDoc(const tr::OutputFormat& f) {
  // The pieces end in an example call built from the format itself: for JSON the last line calls
  // write_json with "tone.json". The suffix includes its dot, so none is added.
  std::string help = f.help;
  return "Write " + help + " (" + f.suffix + "), as write(path, '" + f.name + R"doc(') does.

Parameters
----------
path : str or os.PathLike
    The file to write, under a temporary name first and put in place when
    complete.

Raises
------
OSError
    The file cannot be written (with the system's errno).

Examples
--------
>>> tone = np.sin(2 * np.pi * 440 * np.arange(8000) / 8000)  # A4, 1 s at 8 kHz
>>> result = korimbal.transcribe(tone, sr=8000)
>>> result.write_)doc" + f.python + "(\"tone" + f.suffix + "\")";
}

}  // namespace

void RegisterTranscription(py::module_& m) {
  // EngineMessage does not derive from std::exception, so without this translator it would reach
  // Python as an unknown exception with its message lost.
  py::register_exception_translator(TranslateEngineErrors);
  // No constructor is bound, so Python code gets these objects only from transcribe() and
  // Transcriber.transcribe().
  py::class_<Result> transcription(m, "Transcription", R"doc(The result of transcribe(): the fields of `korimbal transcribe`'s JSON, and its writers.

transcribe() and Transcriber.transcribe() make it. Its properties hold
what the JSON holds, times in seconds; write() and the write_* methods
write the output formats (output_formats()), plot() draws the notes over
the spectrum with matplotlib.

Examples
--------
>>> rate = 8000
>>> tone = 0.5 * np.sin(2 * np.pi * 440 * np.arange(rate) / rate)  # A4, 1 s
>>> result = korimbal.transcribe(tone, sr=rate)
>>> result.notes["pitch"].tolist(), result.tempo, result.seconds
([69], None, 1.0))doc");
  // The array, list and dict properties build a new object on each access. Writing into
  // result.notes therefore does not change the transcription or its files, and a loop should fetch
  // the array once instead of on every pass.
  transcription
      .def_property_readonly("input", [](const Result& r) {
                               // The array marker is plain text; every other value goes through
                               // PathText, so a path can be handed back to open() even if its
                               // bytes are not UTF-8.
                               return r.t.input == "<array>" ? py::object(py::str(r.t.input)) : PathText(r.t.input);
                             },
                             "The source: its path, a file object's name ('<file object>' without one), or '<array>'.")
      .def_property_readonly("seconds", [](const Result& r) { return r.t.seconds; },
                             "The length of the recording, s.")
      .def_property_readonly("sample_rate", [](const Result& r) { return r.t.sampleRate; },
                             "The recording's sample rate, Hz.")
      .def_property_readonly("channels", [](const Result& r) { return r.t.channels; },
                             "The channels of the source.")
      .def_property_readonly("tempo",
                             [](const Result& r) {
                               // The tempo, the downbeat and the metre hang on the same test, so
                               // they are either all given or all None.
                               return r.t.grid.HasTempo() ? py::object(py::float_(r.t.tempo())) : py::none();
                             },
                             "The tempo, bpm; None where no beat is clear enough to report.")
      .def_property_readonly("downbeat",
                             [](const Result& r) {
                               return r.t.grid.HasTempo() ? py::object(py::float_(r.t.downbeat())) : py::none();
                             },
                             "The first downbeat, s; None without a tempo.")
      .def_property_readonly("meter",
                             [](const Result& r) {
                               return r.t.grid.HasTempo()
                                          ? py::object(py::make_tuple(r.t.grid.beatsPerBar, r.t.grid.beatUnit))
                                          : py::none();
                             },
                             "The metre, (beats per bar, beat unit), such as (3, 4) or (6, 8); None without a tempo.")
      .def_property_readonly("tempo_candidates",
                             [](const Result& r) {
                               py::list out;
                               for (const tr::TempoCandidate& c : r.t.grid.candidates) {
                                 out.append(py::make_tuple(c.bpm, c.strength));
                               }
                               return out;
                             },
                             "Up to three tempo candidates (bpm, strength), strongest first (1.0).")
      .def_property_readonly("tempo_confidence", [](const Result& r) { return r.t.grid.confidence; },
                             "How clearly the pulse and its level stand out, 0 .. 1.")
      .def_property_readonly("warnings", [](const Result& r) { return r.t.warnings; },
                             "What was not reported and why, a line each.")
      .def_property_readonly("note_method", [](const Result& r) { return r.t.noteStage.method; },
                             "The note stage that found the notes: 'model' or 'spectral'.")
      .def_property_readonly("note_model",
                             [](const Result& r) {
                               // Any other method gives None, so the weights fields below are read
                               // only when the model was used.
                               if (r.t.noteStage.method != "model") return py::object(py::none());
                               py::dict d;
                               d["weights"] = PathText(r.t.noteStage.weights);
                               d["crc32"] = r.t.noteStage.checksum;
                               // The provenance as the JSON gives it: the
                               // object training wrote, or its text (bytes
                               // that are not UTF-8 as surrogate escapes).
                               py::object description = py::bytes(r.t.noteStage.description)
                                                            .attr("decode")("utf-8", "surrogateescape");
                               // The text is replaced only if it parses to an object: '{"epochs":
                               // 3}' becomes a dict, while '3' parses to a number and stays text.
                               // Words that are not JSON raise an error, which the empty handler
                               // drops; error_already_set has already taken it out of the
                               // interpreter, so none stays pending.
                               try {
                                 py::object parsed = py::module_::import("json").attr("loads")(description);
                                 if (py::isinstance<py::dict>(parsed)) description = parsed;
                               } catch (const py::error_already_set&) {
                               }
                               d["description"] = description;
                               return py::object(d);
                             },
                             "The weights that found the notes, a dict of weights, crc32 and description; None for the spectral chain.")
      .def_property_readonly("beats", [](const Result& r) { return Doubles(r.t.beats()); },
                             "The beats, s: float64 array.")
      .def_property_readonly("downbeats",
                             [](const Result& r) { return Doubles(r.t.grid.Downbeats()); },
                             "The first beat of every bar after the pickup, s: float64 array.")
      .def_property_readonly("tempo_curve", [](const Result& r) { return Doubles(r.t.tempoCurve); },
                             "The onsets' periodicity weighed by the prior over tapped tempi at each "
                             "bpm of tempo_curve_bpm, the best 1.0: float64 array.")
      .def_property_readonly("tempo_curve_bpm",
                             [](const Result& r) {
                               // The axis is not stored but counted up from the curve's start in
                               // steps of 1 bpm: three entries from 60 give 60, 61, 62. An empty
                               // curve gives an empty axis.
                               std::vector<double> bpm(r.t.tempoCurve.size());
                               for (size_t i = 0; i < bpm.size(); ++i) {
                                 bpm[i] = r.t.tempoCurveStartBpm + static_cast<double>(i);
                               }
                               return Doubles(bpm);
                             },
                             "The tempo curve's bpm axis, min_bpm, min_bpm + 1, ...: float64 array.")
      .def_property_readonly("notes", [](const Result& r) { return NotesArray(r.t.notes); },
                             "The notes, a structured array: onset, offset (s); pitch (MIDI note); velocity "
                             "1 .. 127; confidence 0 .. 1, NaN for the spectral chain; cents from equal "
                             "temperament; family: bass, keys, guitar, strings, brass, winds, synth or other, "
                             "'' for the spectral chain and for weights without a family output.")
      .def_property_readonly("chords",
                             [](const Result& r) {
                               py::list chords;
                               for (const tr::ChordSpan& c : r.t.chords) {
                                 chords.append(py::make_tuple(c.start, c.end, c.label));
                               }
                               return chords;
                             },
                             "The chords, a list of (start, end, label) per bar, s; labels such as 'C:maj', 'N'.")
      .def_property_readonly("key",
                             [](const Result& r) -> py::object {
                               return r.t.key ? py::object(py::str(r.t.key->Label())) : py::none();
                             },
                             "The key, such as 'C:maj'; None where none was found.")
      .def_property_readonly("key_name",
                             [](const Result& r) -> py::object {
                               return r.t.key ? py::object(py::str(r.t.key->Name())) : py::none();
                             },
                             "The key in mir_eval's form, such as 'C major'; None where none was found.")
      .def_property_readonly("overview",
                             [](const Result& r) {
                               const tr::SpectrumOverview& o = r.t.overview;
                               // One row per picture column, so the values are taken column after
                               // column, and there must be columns * bins of them for the
                               // unchecked copy.
                               py::array_t<std::uint16_t> values({static_cast<py::ssize_t>(o.columns),
                                                                  static_cast<py::ssize_t>(o.bins)});
                               std::copy(o.values.begin(), o.values.end(), values.mutable_data());
                               py::dict d;
                               d["values"] = values;
                               d["start"] = o.start;
                               d["seconds_per_column"] = o.secondsPerColumn;
                               d["lowest_note"] = o.lowestNote;
                               d["bins_per_semitone"] = o.binsPerSemitone;
                               d["level_db"] = o.levelDb;
                               return d;
                             },
                             "The spectrum as the picture shows it, a dict: values, uint16 (columns, bins), each "
                             "column the loudest of its frames, from start s, seconds_per_column apart; "
                             "lowest_note, bins_per_semitone; level_db, the levelling gain of the analysis.")
      .def("to_json", [](const Result& r) { return tr::TranscriptionJson(r.t, r.t.input); },
           R"doc(Return the JSON text that `korimbal transcribe` writes.

Returns
-------
str
    The JSON document (docs/json-schema.md describes its fields).

Examples
--------
>>> import json
>>> tone = np.sin(2 * np.pi * 440 * np.arange(8000) / 8000)  # A4, 1 s at 8 kHz
>>> result = korimbal.transcribe(tone, sr=8000)
>>> [note["pitch"] for note in json.loads(result.to_json())["notes"]]
[69])doc")
      .def("write",
           [](const Result& r, py::handle path, const py::object& format) {
             // Converted first, because both the lookup by suffix and the message below work on
             // the path's bytes.
             const std::string p = PathOf(path);
             const tr::OutputFormat* f = nullptr;
             if (format.is_none()) {
               // An explicit name wins over the suffix, so write("tone.txt", "beats") never looks
               // at '.txt'.
               f = tr::FormatOfPath(p);
               if (f == nullptr) {
                 // MessageText keeps the message printable whatever bytes the path holds. Fail()
                 // must not return, since the format pointer is dereferenced after these checks.
                 Fail("format: " + MessageText(p).cast<std::string>() + " ends in no format's suffix; name one of " +
                      tr::FormatNames());
               }
             } else {
               f = tr::FindFormat(Text(format, "format"));
               if (f == nullptr) {
                 Fail("format: '" + Text(format, "format") + "' is none of " + tr::FormatNames());
               }
             }
             WriteFormat(r, p, *f);
           },
           py::arg("path"), py::arg("format") = py::none(), WriteDoc().c_str());
  transcription.def(
      "write_outputs",
      [](const Result& r, py::handle stemPath, const py::object& names, const py::iterable& inputPaths,
         const std::string& partSuffix) {
        // Names are looked up before anything is written, so one unknown name stops the whole call
        // with no file touched. None takes the engine's defaults; an empty list does not.
        const std::vector<const tr::OutputFormat*> formats =
            names.is_none() ? tr::DefaultFormats()
                            : Engine([&] { return tr::FormatsNamed(names.cast<std::vector<std::string>>()); });
        // All paths become C++ strings before the release below, after which no Python object may
        // be used.
        const std::string stem = PathOf(stemPath);
        const std::vector<std::string> inputs = PathsOf(inputPaths);
        py::gil_scoped_release release;
        // Takes all formats in one call, where WriteFormat handles a single file, because they
        // have to be put in place together. An OutputError goes straight to the translator.
        tr::WriteOutputs(r.t, stem, formats, inputs, partSuffix);
      },
      py::arg("stem"), py::arg("formats") = py::none(), py::kw_only(), py::arg("inputs") = py::tuple(),
      py::arg("part_suffix") = "",
      R"doc(Write several formats at once, as `korimbal transcribe` does.

Each goes to stem + its suffix (stem 'out/song' gives out/song.json,
out/song.mid, ...), all under temporary names (stem + suffix +
part_suffix when given, else a name of this process's own), then all are
put in place together; none is left when one fails.

Parameters
----------
stem : str or os.PathLike
    The outputs' path without a suffix.
formats : list of str, optional
    Format names (output_formats()); by default json, mid and png.
inputs : iterable of str or os.PathLike, default ()
    Recordings that no output may replace.
part_suffix : str, default ""
    The temporary names' ending after stem + suffix; "" for a name of this
    process's own.

Raises
------
ValueError
    An unknown format name.
OSError
    An output that cannot be written or would replace one of `inputs`.

Examples
--------
>>> tone = np.sin(2 * np.pi * 440 * np.arange(8000) / 8000)  # A4, 1 s at 8 kHz
>>> result = korimbal.transcribe(tone, sr=8000)
>>> result.write_outputs("tone", ["json", "csv"]))doc");
  // write_json(), write_midi(), ...: one per format of the registry.
  static std::deque<std::string> writerDocs;
  // Iterates by reference on purpose: the lambda below keeps the address of f for as long as the
  // method exists, so OutputFormats() must return entries that live as long as the process.
  for (const tr::OutputFormat& f : tr::OutputFormats()) {
    // A deque leaves its elements where they are when it grows, so the c_str() pointers handed out
    // earlier stay valid; a vector would move the strings.
    writerDocs.push_back(WriterDoc(f));
    // output_formats() reports the same 'write_' + python as `method`, so the two places must
    // build the name alike.
    transcription.def(("write_" + f.python).c_str(),
                      [&f](const Result& r, py::handle path) { WriteFormat(r, PathOf(path), f); }, py::arg("path"),
                      writerDocs.back().c_str());
  }
  transcription
      .def("__repr__", [](const Result& r) {
        // MessageText makes the source printable here, since a repr often ends in a log or
        // terminal. std::to_string writes six decimals, so one second shows as 1.000000.
        return "<korimbal.Transcription " + MessageText(r.t.input).cast<std::string>() + ": " +
               std::to_string(r.t.notes.size()) + " notes, " + std::to_string(r.t.seconds) + " s>";
      });

  // Built once, with the option list taken from the engine's table, so names, defaults and ranges
  // in help() follow the table.
  static const std::string transcribeDoc =
      R"doc(Transcribe a recording as `korimbal transcribe` does, with its defaults.

The options are the command line's, in snake case; None leaves an option
at its default. Transcriber(**options) prepares the same once for many
recordings.

Parameters
----------
source : str, os.PathLike, binary file object or array_like
    A path or a file object opened 'rb' (any format libsndfile reads), or
    an array of shape (n,) or (channels, n): floats with 1.0 as full
    scale, int16, or uint8 (128 silence).
sample_rate : int, optional
    Hz, for an array source only.
sr : int, optional
    sample_rate by librosa's name.
)doc" + OptionsDoc() + R"doc(
Returns
-------
Transcription
    Tempo, beats, metre, notes, chords and key, as the JSON has them, and
    the writers of every format.

Raises
------
ValueError
    A source or option the engine refuses; the message names it.
TypeError
    An unknown option, an option of the wrong type, or both sample_rate
    and sr.
FileNotFoundError
    A path that does not exist.

Examples
--------
>>> rate = 8000
>>> tone = 0.5 * np.sin(2 * np.pi * 440 * np.arange(rate) / rate)  # A4, 1 s
>>> result = korimbal.transcribe(tone, sr=rate, min_bpm=60)
>>> result.notes["pitch"].tolist(), result.key
([69], 'A:maj')
>>> result.write("tone.mid")
>>> samples, rate = korimbal.load("song.flac")           # doctest: +SKIP
>>> korimbal.transcribe(samples, sr=rate).write("song.mid")  # doctest: +SKIP)doc";
  // sr and all options arrive together as keyword arguments, which is why Transcribe needs RateOf
  // to separate them. Argument names given here are part of the Python interface.
  m.def("transcribe", &Transcribe, py::arg("source"), py::arg("sample_rate") = py::none(),
        transcribeDoc.c_str());

  // OptionsDoc() is used again, so the class and transcribe() document the same options in the
  // same words.
  static const std::string transcriberDoc =
      R"doc(A prepared transcription, for any number of recordings.

The options are checked, the note model's weights read and the worker
threads started once. transcribe() of one recording makes one for it; a
Transcriber serves many (several Python threads may use one at once; they
share its threads).

Parameters
----------
)doc" + OptionsDoc() + R"doc(
Raises
------
ValueError
    An option the engine refuses, or a weights file it cannot use.
TypeError
    An unknown option, or an option of the wrong type.

Examples
--------
>>> transcriber = korimbal.Transcriber(min_bpm=60, threads=2)
>>> transcriber.threads, transcriber.options["min_bpm"]
(2, 60.0)
>>> rate = 8000
>>> tone = 0.5 * np.sin(2 * np.pi * 440 * np.arange(rate) / rate)
>>> [transcriber.transcribe(x, sr=rate).notes["pitch"].tolist() for x in (tone, tone[::2])]
[[69], [81]])doc";
  // The holder is a shared_ptr because Prepare returns one, so pybind11 takes over the very object
  // that was prepared.
  py::class_<tr::Transcriber, std::shared_ptr<tr::Transcriber>>(m, "Transcriber", transcriberDoc.c_str())
      .def(py::init([](const py::kwargs& options) { return Prepare(options, "Transcriber"); }))
      .def("transcribe",
           [](const tr::Transcriber& t, py::handle source, const py::object& sampleRate, const py::object& sr) {
             // sr is a named argument here and not one of the options, so RateOf is not needed;
             // the rule against giving both is kept the same by hand.
             if (!sr.is_none() && !sampleRate.is_none()) throw py::type_error("give sample_rate or sr, not both");
             // With sr left out the rate may still be None, which TranscribeWith requires for
             // files and refuses for arrays.
             return TranscribeWith(t, source, sr.is_none() ? sampleRate : sr);
           },
           py::arg("source"), py::arg("sample_rate") = py::none(), py::kw_only(), py::arg("sr") = py::none(),
           R"doc(Transcribe a recording with the transcriber's options.

Parameters
----------
source : str, os.PathLike, binary file object or array_like
    A path, a file object opened 'rb', or an array, as transcribe() takes
    them.
sample_rate : int, optional
    Hz, for an array source only.
sr : int, optional
    sample_rate by librosa's name.

Returns
-------
Transcription
    As transcribe() returns it.

Raises
------
ValueError
    A source the engine refuses; the message names it.
TypeError
    Both sample_rate and sr.
FileNotFoundError
    A path that does not exist.

Examples
--------
>>> transcriber = korimbal.Transcriber()
>>> tone = np.sin(2 * np.pi * 440 * np.arange(8000) / 8000)  # A4, 1 s at 8 kHz
>>> transcriber.transcribe(tone, sr=8000).notes["pitch"].tolist()
[69])doc")
      .def_property_readonly("options", [](const tr::Transcriber& t) { return OptionsDict(t.options()); },
                             "The options it runs with, by keyword; threads as resolved.")
      .def_property_readonly("threads", [](const tr::Transcriber& t) { return t.options().threads; },
                             "The worker threads it transcribes on.")
      .def("__repr__", [](const tr::Transcriber& t) {
        // The method is read from the prepared note stage, so the text tells which chain will run,
        // for example 'model notes, 2 threads'.
        return "<korimbal.Transcriber " + t.noteStage().method + " notes, " +
               std::to_string(t.options().threads) + " threads>";
      });

  // What the batch runner shares with the command line, from the engine.
  m.def("output_formats",
        [] {
          // A new list on each call, in the registry's order, so the caller may change it freely.
          py::list out;
          for (const tr::OutputFormat& f : tr::OutputFormats()) {
            py::dict d;
            d["name"] = f.name;
            d["suffix"] = f.suffix;
            d["text"] = f.IsText();
            d["default"] = f.byDefault;
            // Has to equal the name the writer loop registers, as callers may look the method up
            // by it.
            d["method"] = "write_" + f.python;
            d["help"] = f.help;
            out.append(d);
          }
          return out;
        },
        R"doc(List the output formats, as the command line's --format and write() take them.

Returns
-------
list of dict
    A dict per format with its `name`, `suffix`, whether it is `text`,
    whether it is written by `default`, its Transcription `method` and
    `help`.

Examples
--------
>>> [f["name"] for f in korimbal.output_formats() if f["default"]]
['json', 'mid', 'png'])doc");
  // Paths and the messages that name them go both ways as os.fsdecode
  // gives them (surrogate escapes for bytes that are not UTF-8), so that the
  // manifest keeps every name as its bytes.
  m.def("_plan_jobs",
        [](const py::iterable& inputs, const py::iterable& listed, py::handle output, bool recursive,
           const std::vector<std::string>& suffixes, py::handle summary, const std::string& summaryName) {
          tr::PlanSettings settings;
          settings.outputFolder = PathOf(output);
          settings.recursive = recursive;
          settings.suffixes = suffixes;
          // None becomes an empty string, since the settings hold plain text and have no None.
          settings.summary = summary.is_none() ? std::string() : PathOf(summary);
          settings.summaryName = summaryName;
          // The inputs and the listed lines are kept as two lists, for the engine to tell apart;
          // both are read completely here, as an iterable cannot be advanced without the GIL.
          const std::vector<std::string> paths = PathsOf(inputs);
          const std::vector<std::string> lines = PathsOf(listed);
          // Called on the spot, so the GIL is released only while the plan is made and is held
          // again for the lists below, and the plan can still be const. Engine's exceptions pass
          // through the release, which takes the GIL back on the way out.
          const tr::JobPlan plan = [&] {
            py::gil_scoped_release release;
            return Engine([&] { return tr::PlanJobs(paths, lines, settings); });
          }();
          py::list jobs;
          for (const tr::PlannedJob& job : plan.jobs) {
            jobs.append(py::make_tuple(PathText(job.input), PathText(job.name), PathText(job.stem)));
          }
          py::list refused;
          // The reason goes through PathText like the input, since it may quote a file name whose
          // bytes must survive.
          for (const auto& [input, why] : plan.refused) refused.append(py::make_tuple(PathText(input), PathText(why)));
          py::list errors;
          for (const std::string& error : plan.errors) errors.append(PathText(error));
          py::dict out;
          out["jobs"] = jobs;
          out["refused"] = refused;
          out["errors"] = errors;
          return out;
        },
        py::arg("inputs"), py::arg("listed"), py::arg("output"), py::arg("recursive"),
        py::arg("suffixes") = std::vector<std::string>{}, py::arg("summary") = py::none(),
        py::arg("summary_name") = "summary",
        "The engine's plan of a run: {'jobs': [(input, name, stem)], 'refused': [(input, why)], 'errors': [...]}.");
  m.def("_summary_columns", [] { return tr::SummaryColumns(); }, "The columns of a run's summary.");
  m.def("_summary_fields",
        [](const py::dict& record) {
          // A missing key and a None count alike, so a record of a failed job may either leave its
          // results out or set them to None.
          const auto has = [&](const char* name) { return record.contains(name) && !record[name].is_none(); };
          tr::SummaryRow row;
          // Undoes PathText: surrogate escapes in the record turn into the original bytes, which
          // is how the engine is to write them.
          row.input = PathOf(record["input"]);
          // Only the exact word 'done' counts; every other status is passed on as not done. Both
          // 'input' and 'status' must be present, unlike the fields read through has().
          row.done = record["status"].cast<std::string>() == "done";
          // The error is encoded like a path, although it is a sentence, because it may contain a
          // file name with surrogate escapes.
          row.error = has("error") ? PathOf(record["error"]) : "";
          const auto number = [&](const char* name) { return has(name) ? record[name].cast<double>() : 0.0; };
          row.seconds = number("seconds");
          // Assigned only when there is one, so a recording without a tempo keeps the row's
          // initial state and is not given a 0 as the other numbers are.
          if (has("tempo")) row.tempo = record["tempo"].cast<double>();
          row.key = has("key") ? record["key"].cast<std::string>() : "";
          // Fetched as a double by the shared helper and cut back to a count, which is exact for
          // any count below 2^53.
          row.notes = static_cast<std::size_t>(number("notes"));
          row.elapsed = number("elapsed");
          const std::vector<std::string> fields = tr::SummaryFields(row);
          py::dict out;
          // Fields and columns are paired by position, so SummaryFields must return them in the
          // order of SummaryColumns and no more of them than there are columns.
          for (size_t i = 0; i < fields.size(); ++i) out[py::str(tr::SummaryColumns()[i])] = PathText(fields[i]);
          return out;
        },
        py::arg("record"), "A record's summary fields as the command line's summary.csv writes them.");

  // The six names only choose what the docstring lists; OptionsOf still accepts every option of
  // the table. They must be in Python's spelling, as OptionsDoc leaves out a name it does not find
  // without saying so.
  m.def("analysis_plane", &AnalysisPlane, py::arg("source"), py::arg("sample_rate") = py::none(),
        (R"doc(Compute the analysed plane of a recording, as transcribe() does.

The note model reads the plane of the default analysis options.

Parameters
----------
source : str, os.PathLike or array_like
    A path or an array, as for transcribe().
sample_rate : int, optional
    Hz, for an array source only.
)doc" + OptionsDoc({"a4", "lowest_note", "notes", "bins", "fps", "threads"}) + R"doc(
Returns
-------
numpy.ndarray
    uint16 (frames, notes * bins): the mix plane the note stages read.

Raises
------
ValueError
    A source or option the engine refuses.
TypeError
    An unknown option, or an option of the wrong type.
FileNotFoundError
    A path that does not exist.

Examples
--------
>>> tone = np.sin(2 * np.pi * 440 * np.arange(8000) / 8000)  # A4, 1 s at 8 kHz
>>> korimbal.analysis_plane(tone, 8000).shape
(100, 252))doc").c_str());
  // Only the two options listed are documented here, but the others pass too. The sizes 84 and 252
  // in this text repeat the numbers in NotePosteriors and ModelPlane and have to be kept in step
  // by hand.
  m.def("note_posteriors", &NotePosteriors, py::arg("plane"),
        (R"doc(Compute the note model's posteriors over an analysed plane.

Parameters
----------
plane : numpy.ndarray
    uint16 (frames, 252), as analysis_plane() returns it with the default
    analysis.
)doc" + OptionsDoc({"note_model", "threads"}) + R"doc(
Returns
-------
dict of numpy.ndarray
    float32 arrays: 'onset', 'frame' (a note sounds), 'offset',
    'velocity', each (frames, 84) for MIDI notes 24 .. 107, and 'family'
    (frames, 84, 8): the chances of the instrument families bass, keys,
    guitar, strings, brass, winds, synth, other (all 1/8 from weights
    without a family output). The result does not depend on the threads.

Raises
------
ValueError
    A plane of another dtype or shape, or a weights file the engine
    cannot use.
TypeError
    An unknown option, or an option of the wrong type.

Examples
--------
>>> tone = np.sin(2 * np.pi * 440 * np.arange(8000) / 8000)  # A4, 1 s at 8 kHz
>>> plane = korimbal.analysis_plane(tone, 8000)
>>> posteriors = korimbal.note_posteriors(plane)
>>> posteriors["onset"].shape, posteriors["family"].shape
((100, 84), (100, 84, 8)))doc").c_str());
  // restrike_threshold is written out by hand after the generated entries, since it is not in the
  // table. Its stated default has to be kept equal to the one in DecoderConstants, and its range
  // to the check in DecodeNotes.
  m.def("decode_notes", &DecodeNotes, py::arg("posteriors"), py::arg("plane") = py::none(),
        (R"doc(Decode notes from note posteriors, as transcribe() does.

Parameters
----------
posteriors : dict of array_like
    A dict as note_posteriors() returns it; without 'family', or with
    chances all alike, no note has a family ('').
plane : numpy.ndarray, optional
    The analysed plane, for each note's cents; None: cents 0.
)doc" + OptionsDoc({"onset_threshold", "frame_threshold", "offset_threshold", "min_confidence"}) + R"doc(restrike_threshold : float, default 0.4
    The decoder's constant, for tuning, 0 .. 1: an onset peak while its
    pitch sounds starts a new note only this high.

Returns
-------
numpy.ndarray
    The notes, as Transcription.notes holds them.

Raises
------
ValueError
    Posteriors or a plane of other shapes, or an option the engine
    refuses.
TypeError
    An unknown option, or an option of the wrong type.

Examples
--------
>>> rate = 8000
>>> tone = 0.5 * np.sin(2 * np.pi * 440 * np.arange(rate) / rate)
>>> plane = korimbal.analysis_plane(tone, rate)
>>> notes = korimbal.decode_notes(korimbal.note_posteriors(plane), plane)
>>> notes["pitch"].tolist()
[69])doc").c_str());
  // The argument is called path but takes a binary file object as well; renaming it would break
  // callers that pass it by keyword.
  m.def("load", &Load, py::arg("path"),
        R"doc(Read an audio file, as transcribe() would.

Parameters
----------
path : str, os.PathLike or binary file object
    Any format libsndfile reads; a file object opened 'rb'.

Returns
-------
samples : numpy.ndarray
    float32 of shape (channels, n), 1.0 full scale.
sample_rate : int
    The file's rate in Hz.

Raises
------
ValueError
    A file that cannot be read as audio; the message names it.
FileNotFoundError
    A path that does not exist.

Examples
--------
>>> import wave
>>> with wave.open("quiet.wav", "wb") as out:  # 0.5 s of 16-bit stereo silence
...     out.setnchannels(2)
...     out.setsampwidth(2)
...     out.setframerate(8000)
...     out.writeframes(bytes(2 * 2 * 4000))
>>> samples, sr = korimbal.load("quiet.wav")
>>> samples.shape, samples.dtype.name, sr
((2, 4000), 'float32', 8000)
>>> with open("quiet.wav", "rb") as file:  # a file object reads the same
...     korimbal.load(file)[0].shape
(2, 4000))doc");
}

}  // namespace korimbal::python
