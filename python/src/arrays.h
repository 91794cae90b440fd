// Argument checks shared by the bindings: every array and value is checked
// here, with a ValueError that names the argument, before any library call.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "korimbal.h"
#include "korimbal/transcription/audio.h"

namespace korimbal::python {

namespace py = pybind11;

[[noreturn]] inline void Fail(const std::string& message) { throw py::value_error(message); }

template <class T>
const char* DtypeName() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "uint8";
  if constexpr (std::is_same_v<T, std::int16_t>) return "int16";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "uint16";
  if constexpr (std::is_same_v<T, std::int32_t>) return "int32";
  if constexpr (std::is_same_v<T, double>) return "float64";
  return "of the record";
}

template <class T>
using CArray = py::array_t<T, py::array::c_style>;

inline py::array AsArray(py::handle object, const char* name) {
  py::array array = py::array::ensure(object);
  if (!array) Fail(std::string(name) + " must be a NumPy array");
  return array;
}

inline std::string DtypeOf(const py::array& array) {
  return py::str(static_cast<py::object>(array.dtype()));
}

// An input as it was given, its dtype checked but nothing copied yet, so that
// its shape and size are checked before a copy can cost anything (a
// broadcast view may stand for gigabytes). float64 inputs also take integer
// and other real arrays, converted by Contiguous exactly as NumPy converts
// them; every other dtype must match.
template <class T>
py::array View(py::handle object, const char* name) {
  py::array array = AsArray(object, name);
  if constexpr (std::is_same_v<T, double>) {
    const char kind = array.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u') {
      Fail(std::string(name) + " must hold real numbers, not " + DtypeOf(array));
    }
  } else if (!py::isinstance<py::array_t<T>>(array)) {
    Fail(std::string(name) + " must have dtype " + DtypeName<T>() + ", not " + DtypeOf(array));
  }
  return array;
}

// Whether the library may read the array's elements as T: NumPy views can
// start at any byte, and NumPy deems a record dtype aligned at any address.
template <class T>
bool IsAligned(const py::array& array) {
  return reinterpret_cast<std::uintptr_t>(array.data()) % alignof(T) == 0;
}

// A checked view as the library reads it: dtype T, C-contiguous and aligned,
// the view itself where it is all that already, else a fresh copy. A copy
// that finds no memory raises MemoryError.
template <class T>
CArray<T> Contiguous(const py::array& view) {
  if (py::isinstance<py::array_t<T>>(view) && (view.flags() & py::array::c_style) != 0 &&
      IsAligned<T>(view)) {
    return py::reinterpret_borrow<CArray<T>>(view);
  }
  const py::object copy = py::module_::import("numpy").attr("array")(
      view, py::arg("dtype") = py::dtype::of<T>(), py::arg("order") = "C");
  return py::reinterpret_borrow<CArray<T>>(copy);
}

// An array the library changes in place: dtype T, C-contiguous, aligned,
// writeable.
template <class T>
CArray<T> InPlace(py::handle object, const char* name) {
  if (!py::isinstance<py::array>(object)) Fail(std::string(name) + " must be a NumPy array");
  auto array = py::reinterpret_borrow<py::array>(object);
  if (!py::isinstance<py::array_t<T>>(array)) {
    Fail(std::string(name) + " must have dtype " + DtypeName<T>() + ", not " + DtypeOf(array));
  }
  if ((array.flags() & py::array::c_style) == 0) {
    Fail(std::string(name) + " must be C-contiguous (it is changed in place)");
  }
  if (!IsAligned<T>(array)) Fail(std::string(name) + " must be aligned (it is changed in place)");
  if (!array.writeable()) Fail(std::string(name) + " must be writeable (it is changed in place)");
  return py::reinterpret_borrow<CArray<T>>(array);
}

// An integer argument: TypeError for anything that is not one (a float, a
// string), ValueError beyond 64 bits; None gives `fallback` where allowed.
inline std::int64_t Integer(py::handle value, const char* name) {
  if (!PyIndex_Check(value.ptr())) {
    throw py::type_error(std::string(name) + " must be an integer, not " +
                         std::string(py::str(py::type::handle_of(value).attr("__name__"))));
  }
  const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long result = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0) {
    Fail(std::string(name) + " is out of range: " + std::string(py::str(index)));
  }
  if (result == -1 && PyErr_Occurred()) throw py::error_already_set();
  return result;
}

inline std::int64_t OptionalInteger(const py::object& value, std::int64_t fallback,
                                    const char* name) {
  return value.is_none() ? fallback : Integer(value, name);
}

// A string argument; TypeError for anything else.
inline std::string Text(py::handle value, const char* name) {
  if (!py::isinstance<py::str>(value)) {
    throw py::type_error(std::string(name) + " must be a string, not " +
                         std::string(py::str(py::type::handle_of(value).attr("__name__"))));
  }
  return py::cast<std::string>(value);
}

inline void RequireNdim(const py::array& array, const char* name, py::ssize_t low,
                        py::ssize_t high) {
  if (array.ndim() < low || array.ndim() > high) {
    Fail(std::string(name) + " must have " + std::to_string(low) +
         (low == high ? "" : " to " + std::to_string(high)) + " dimensions, not " +
         std::to_string(array.ndim()));
  }
}

// A shape as NumPy prints it: (3,) or (2, 5).
inline std::string ShapeText(const py::ssize_t* shape, size_t ndim) {
  std::string text = "(";
  for (size_t d = 0; d < ndim; ++d) text += (d ? ", " : "") + std::to_string(shape[d]);
  return text + (ndim == 1 ? ",)" : ")");
}

inline void RequireShape(const py::array& array, const char* name,
                         const std::vector<py::ssize_t>& shape) {
  bool same = array.ndim() == static_cast<py::ssize_t>(shape.size());
  for (size_t d = 0; same && d < shape.size(); ++d) same = array.shape(static_cast<py::ssize_t>(d)) == shape[d];
  if (!same) {
    Fail(std::string(name) + " must have shape " + ShapeText(shape.data(), shape.size()) +
         ", not " + ShapeText(array.shape(), static_cast<size_t>(array.ndim())));
  }
}

// A count that the library takes as a 32-bit integer.
inline std::int32_t Count32(std::int64_t value, const char* what) {
  if (value < 0 || value > std::numeric_limits<std::int32_t>::max()) {
    Fail(std::string(what) + " must lie in 0 .. 2147483647, not " + std::to_string(value));
  }
  return static_cast<std::int32_t>(value);
}

inline void RequireRange(std::int64_t value, std::int64_t low, std::int64_t high,
                         const char* name) {
  if (value < low || value > high) {
    Fail(std::string(name) + " must lie in " + std::to_string(low) + " .. " +
         std::to_string(high) + ", not " + std::to_string(value));
  }
}

inline void RequirePositiveFinite(double value, const char* name) {
  if (!(std::isfinite(value) && value > 0.0)) {
    Fail(std::string(name) + " must be a positive finite number, not " + std::to_string(value));
  }
}

inline void RequireFinite(double value, const char* name) {
  if (!std::isfinite(value)) Fail(std::string(name) + " must be finite");
}

// The index of `value` among `names`; a ValueError that lists them for any
// other value.
inline int IndexOf(const std::string& value, std::initializer_list<const char*> names,
                   const char* what) {
  int i = 0;
  std::string list;
  for (const char* name : names) {
    if (value == name) return i;
    list += (i ? ", " : "") + std::string(name);
    ++i;
  }
  Fail(std::string(what) + " must be one of " + list + ", not '" + value + "'");
}

// A PCM block: uint8 (unsigned 8-bit, 128 silence) or int16 samples, shape
// (frames,) for mono or (frames, 2) for interleaved stereo.
struct Pcm {
  py::array array;  // C-contiguous, keeps the samples alive
  const void* data = nullptr;
  std::int32_t frames = 0;
  std::int32_t channels = 1;
  std::int32_t bits = 16;
  std::int32_t FrameBytes() const { return channels * bits / 8; }
};

// Floats on the scale where 1.0 is full scale, shape (n,) or (channels, n),
// become 16-bit frames as the transcription engine reads them:
// floor(x * 32768) limited to the 16-bit range, NaN 0.
inline py::array PcmFromFloats(const py::array& array, const char* name) {
  RequireNdim(array, name, 1, 2);
  const py::ssize_t channels = array.ndim() == 2 ? array.shape(0) : 1;
  const py::ssize_t frames = array.ndim() == 2 ? array.shape(1) : array.shape(0);
  if (channels != 1 && channels != 2) {
    Fail(std::string(name) + " of floats must have shape (n,) or (channels, n) with 1 or 2 "
         "channels, not " + ShapeText(array.shape(), static_cast<size_t>(array.ndim())));
  }
  if (frames > std::numeric_limits<std::int32_t>::max() / (2 * channels)) {
    Fail(std::string(name) + " holds too many frames (" + std::to_string(frames) +
         ") for 32-bit byte counts");
  }
  // A copy where the array is not C-contiguous, aligned float64 already
  // (NumPy views may start at any byte).
  const CArray<double> floats = Contiguous<double>(array);
  std::vector<py::ssize_t> shape{frames};
  if (array.ndim() == 2) shape.push_back(channels);
  CArray<std::int16_t> out(shape);
  std::int16_t* pcm = out.mutable_data();
  const double* x = floats.data();
  for (py::ssize_t c = 0; c < channels; ++c) {
    for (py::ssize_t i = 0; i < frames; ++i) pcm[i * channels + c] = transcription::SampleTo16(x[c * frames + i]);
  }
  return out;
}

inline Pcm PcmInput(py::handle object, const char* name) {
  py::array array = AsArray(object, name);
  if (array.dtype().kind() == 'f') array = PcmFromFloats(array, name);
  Pcm pcm;
  if (py::isinstance<py::array_t<std::int16_t>>(array)) {
    pcm.bits = 16;
  } else if (py::isinstance<py::array_t<std::uint8_t>>(array)) {
    pcm.bits = 8;
  } else {
    Fail(std::string(name) + " must have dtype int16, uint8 or float, not " + DtypeOf(array));
  }
  RequireNdim(array, name, 1, 2);
  if (array.ndim() == 2 && array.shape(1) != 1 && array.shape(1) != 2) {
    Fail(std::string(name) + " must have shape (frames,) or (frames, 2), not (" +
         std::to_string(array.shape(0)) + ", " + std::to_string(array.shape(1)) + ")");
  }
  pcm.channels = array.ndim() == 2 ? static_cast<std::int32_t>(array.shape(1)) : 1;
  // Byte counts are 32-bit integers in the library.
  if (array.shape(0) > std::numeric_limits<std::int32_t>::max() / pcm.FrameBytes()) {
    Fail(std::string(name) + " holds too many frames (" + std::to_string(array.shape(0)) +
         ") for 32-bit byte counts");
  }
  pcm.frames = static_cast<std::int32_t>(array.shape(0));
  pcm.array = pcm.bits == 16 ? static_cast<py::array>(Contiguous<std::int16_t>(array))
                             : static_cast<py::array>(Contiguous<std::uint8_t>(array));
  pcm.data = pcm.array.data();
  return pcm;
}

// A PCM array that the library changes in place.
inline Pcm PcmInPlace(py::handle object, const char* name) {
  if (py::isinstance<py::array_t<std::uint8_t>>(object)) {
    InPlace<std::uint8_t>(object, name);
  } else if (py::isinstance<py::array_t<std::int16_t>>(object)) {
    InPlace<std::int16_t>(object, name);
  }
  else {
    // Floats would be converted into a copy that the caller never sees.
    Fail(std::string(name) + " is changed in place: it must have dtype int16 or uint8, not " +
         DtypeOf(AsArray(object, name)));
  }
  // The accepted dtypes are already as the library reads them, so nothing
  // is copied.
  Pcm pcm = PcmInput(object, name);
  pcm.data = pcm.array.mutable_data();
  return pcm;
}

inline void* MutableData(Pcm& pcm) { return const_cast<void*>(pcm.data); }

// A fresh zeroed PCM array of the same dtype and channel layout.
inline py::array NewPcmLike(const Pcm& pcm, std::int64_t frames) {
  std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(frames)};
  if (pcm.array.ndim() == 2) shape.push_back(pcm.channels);
  py::array out(pcm.array.dtype(), shape);
  std::memset(out.mutable_data(), 0, static_cast<size_t>(out.nbytes()));
  return out;
}

// An array source, of every dtype in the one layout librosa's users know:
// (n,) or (channels, n); int16, uint8 (128 silence) or floats with 1.0 as
// full scale. An array whose first axis is longer than any channel count is
// frames first: refused with its shape, and how to turn it. The engine's
// refusals (bounds) are its InputErrors.
inline transcription::Recording RecordingOf(py::handle source, std::int32_t rate) {
  py::array array = AsArray(source, "source");
  RequireNdim(array, "source", 1, 2);
  if (array.ndim() == 2 && array.shape(0) > transcription::kMaxChannels) {
    Fail("source has shape (" + std::to_string(array.shape(0)) + ", " + std::to_string(array.shape(1)) +
         "): arrays are (n,) or (channels, n), so this would be " + std::to_string(array.shape(0)) +
         " channels; for frames first, as soundfile.read gives them, pass source.T");
  }
  const std::int64_t channels = array.ndim() == 2 ? array.shape(0) : 1;
  const std::int64_t frames = array.ndim() == 2 ? array.shape(1) : array.shape(0);
  const char kind = array.dtype().kind();
  if (kind == 'f') {
    // A copy where the array is not C-contiguous, aligned float32 already
    // (NumPy views may start at any byte).
    const CArray<float> floats = Contiguous<float>(array);
    py::gil_scoped_release release;
    return transcription::RecordingFromFloat(floats.data(), frames,
                                             static_cast<std::int32_t>(channels), rate, "source");
  }
  // The library's PCM is frames first: the channels interleaved.
  if (array.ndim() == 2) array = py::array(array.attr("T"));
  std::vector<std::int16_t> widened;
  const std::int16_t* pcm = nullptr;
  CArray<std::int16_t> sixteen;
  if (py::isinstance<py::array_t<std::uint8_t>>(array)) {
    // Unsigned 8-bit samples, 128 silence, on the 16-bit scale, as the
    // library reads them.
    const auto bytes = CArray<std::uint8_t>::ensure(array);
    widened.resize(static_cast<size_t>(bytes.size()));
    for (size_t i = 0; i < widened.size(); ++i) {
      widened[i] = static_cast<std::int16_t>((bytes.data()[i] - 128) * 256);
    }
    pcm = widened.data();
  } else if (py::isinstance<py::array_t<std::int16_t>>(array)) {
    sixteen = Contiguous<std::int16_t>(array);
    pcm = sixteen.data();
  } else {
    Fail("source must have dtype int16, uint8 or float, not " + DtypeOf(array));
  }
  py::gil_scoped_release release;
  return transcription::RecordingFromPcm16(pcm, frames, static_cast<std::int32_t>(channels), rate,
                                           "source");
}

// One spectrum plane or whole frames: uint16 of shape (frames, 5, bins), a
// tone spectrum, or (frames, bins), a single plane or any frame layout.
struct SpectrumInput {
  CArray<std::uint16_t> array;
  std::int32_t frames = 0;
  std::int32_t bins = 0;         // values of the selected plane per frame
  std::int32_t frameStride = 0;  // values from one frame to the next
  std::int32_t planeOffset = 0;  // values from a frame's start to the plane
};

inline int PlaneIndex(const std::string& name) {
  static const char* const kPlanes[5] = {"mix", "side", "mid", "left", "right"};
  for (int q = 0; q < 5; ++q) {
    if (name == kPlanes[q]) return q;
  }
  Fail("unknown plane '" + name + "': expected mix, side, mid, left or right");
}

inline SpectrumInput Spectrum(py::handle object, const py::object& plane, const char* name) {
  SpectrumInput s;
  const py::array view = View<std::uint16_t>(object, name);
  RequireNdim(view, name, 2, 3);
  std::int64_t planes = 1;
  int q = 0;
  if (view.ndim() == 3) {
    if (view.shape(1) != KORIMBAL_PLANE_COUNT) {
      Fail(std::string(name) + " of 3 dimensions must have shape (frames, 5, bins)");
    }
    planes = KORIMBAL_PLANE_COUNT;
    q = plane.is_none() ? 0 : PlaneIndex(Text(plane, "plane"));
  } else if (!plane.is_none()) {
    Fail(std::string(name) + " of shape (frames, bins) holds one plane: leave plane at None");
  }
  const std::int64_t bins = view.shape(view.ndim() - 1);
  const std::int64_t frames = view.shape(0);
  // Offsets into the spectrum are 32-bit integers in the library.
  if (bins * planes * frames > std::numeric_limits<std::int32_t>::max() / 2) {
    Fail(std::string(name) + " is too large for 32-bit offsets");
  }
  s.array = Contiguous<std::uint16_t>(view);
  s.frames = static_cast<std::int32_t>(frames);
  s.bins = static_cast<std::int32_t>(bins);
  s.frameStride = static_cast<std::int32_t>(bins * planes);
  s.planeOffset = static_cast<std::int32_t>(bins * q);
  return s;
}

// Semitones of a spectrum read one centre bin per semitone, as the chord
// and note functions do: bins must be whole semitones, 1024 at most.
inline std::int64_t Semitones(const SpectrumInput& s, std::int64_t binsPerSemitone) {
  RequireRange(binsPerSemitone, 1, std::numeric_limits<std::int32_t>::max(),
               "bins_per_semitone");
  if (s.bins % binsPerSemitone != 0) {
    Fail("the spectrum's " + std::to_string(s.bins) + " bins are no whole number of semitones of " +
         std::to_string(binsPerSemitone) + " bins");
  }
  const std::int64_t semitones = s.bins / binsPerSemitone;
  RequireRange(semitones, 1, 1024, "semitones (bins / bins_per_semitone)");
  return semitones;
}

}  // namespace korimbal::python
