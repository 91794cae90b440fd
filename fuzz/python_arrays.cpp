// libFuzzer target for the Python bindings' array conversion: NumPy arrays
// of every dtype the bindings meet, at any byte offset, strided, reversed
// and transposed, built from the input in an embedded interpreter and read
// as PCM (PcmInput), as a recording (RecordingOf) and as a spectrum
// (Spectrum). Beyond the sanitizers' findings (a misaligned load above
// all), a view must be refused exactly when its aligned C-contiguous copy
// is, and read as the same values: the data the library gets is aligned
// and C-contiguous, and floats become floor(x * 32768) within 16 bits, NaN
// 0. Anything else stops the run.
//
// With the argument `--seeds FOLDER` it writes its seed corpus instead: every
// dtype in each of a few layouts, over a sine's bytes.
#include <pybind11/embed.h>
#include <pybind11/numpy.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "arrays.h"
#include "korimbal/transcription/errors.h"

namespace {

namespace py = pybind11;
namespace kp = korimbal::python;

// The arrays, made in Python: a fresh buffer, the input's bytes from a byte
// offset of 0 .. 7 on, viewed as the dtype in one to three dimensions,
// every other row, reversed or transposed as the second byte says.
constexpr const char* kMakers = R"(
import numpy as np
DTYPES = ['<i2', 'u1', '<f4', '<f8', '>f8', '<f2', '<i4', '<u2', '?']
def make(data):
    if len(data) < 4:
        return None
    dtype = np.dtype(DTYPES[data[0] % len(DTYPES)])
    layout = data[1]
    ndim = 1 + layout % 3
    shape = [1 + data[2] % 64, 1 + data[3] % 6, 1 + (data[3] >> 4) % 6][:ndim]
    step = 2 if layout & 16 else 1
    offset = (layout >> 5) & 7
    shape[0] *= step
    n = int(np.prod(shape)) * dtype.itemsize
    raw = np.zeros(n + offset, np.uint8)
    raw[offset:] = np.resize(np.frombuffer(data[4:] or b'\0', np.uint8), n)
    view = raw[offset:].view(dtype).reshape(shape)[::step]
    if layout & 8:
        view = view[::-1]
    if layout & 4:
        view = view.T
    return view
def expected_pcm(view):
    with np.errstate(invalid='ignore', over='ignore'):
        y = np.floor(view.astype(np.float64) * 32768.0)
    return np.where(np.isnan(y), 0, np.clip(y, -32768, 32767)).astype(np.int16)
)";

py::object g_make, g_expected, g_copy;

[[noreturn]] void Stop(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::abort();
}

bool Aligned(const void* data, std::size_t alignment) {
  return reinterpret_cast<std::uintptr_t>(data) % alignment == 0;
}

bool CContiguous(const py::array& a) { return (a.flags() & py::array::c_style) != 0; }

// Runs `read` on the view and on its copy: both refuse (with a ValueError
// or TypeError, or the engine's InputError), or both give a result.
template <typename Read, typename Compare>
void Differential(const py::object& view, const py::object& copy, Read read, Compare compare) {
  bool refused = false;
  bool copyRefused = false;
  decltype(read(view)) a{}, b{};
  try {
    a = read(view);
  } catch (const py::builtin_exception&) {
    refused = true;
  } catch (const korimbal::transcription::InputError&) {
    refused = true;
  }
  try {
    b = read(copy);
  } catch (const py::builtin_exception&) {
    copyRefused = true;
  } catch (const korimbal::transcription::InputError&) {
    copyRefused = true;
  }
  if (refused != copyRefused) Stop("a view and its aligned copy are not both refused");
  if (!refused) compare(a, b);
}

void WriteSeeds(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::vector<std::uint8_t> sine(256);
  for (std::size_t i = 0; i < sine.size(); ++i) {
    sine[i] = static_cast<std::uint8_t>(128 + std::lround(100 * std::sin(static_cast<double>(i) / 5)));
  }
  // layout bytes: plain; two dimensions, transposed; one byte on, every other
  // row; three dimensions, reversed, three bytes on
  const std::uint8_t layouts[] = {0x00, 0x05, 0x30, 0x6a};
  for (std::uint8_t dtype = 0; dtype < 9; ++dtype) {
    for (const std::uint8_t layout : layouts) {
      std::vector<std::uint8_t> bytes = {dtype, layout, 40, 0x21};
      bytes.insert(bytes.end(), sine.begin(), sine.end());
      std::ofstream(folder / ("seed-" + std::to_string(dtype) + "-" + std::to_string(layout)), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i + 1 < *argc; ++i) {
    if (std::strcmp((*argv)[i], "--seeds") == 0) {
      WriteSeeds((*argv)[i + 1]);
      std::exit(0);
    }
  }
  // Python's allocations through malloc, where AddressSanitizer sees them;
  // the interpreter's paths (its NumPy) as the one the bindings are built for.
  setenv("PYTHONMALLOC", "malloc", 1);
  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  PyConfig_SetBytesString(&config, &config.program_name, KORIMBAL_PYTHON);
  py::initialize_interpreter(&config);
  py::dict scope;
  py::exec(kMakers, scope);
  g_make = scope["make"];
  g_expected = scope["expected_pcm"];
  g_copy = py::module_::import("numpy").attr("array");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const py::object view = g_make(py::bytes(reinterpret_cast<const char*>(data), size));
    if (view.is_none()) return 0;
    const py::object copy = g_copy(view);  // C-contiguous and aligned, same dtype
    const char kind = py::array(view).dtype().kind();

    Differential(view, copy, [](const py::object& v) { return kp::PcmInput(v, "pcm"); },
                 [&](const kp::Pcm& a, const kp::Pcm& b) {
                   if (!Aligned(a.data, static_cast<std::size_t>(a.bits / 8)) || !CContiguous(a.array)) {
                     Stop("PCM that is not aligned and C-contiguous reaches the library");
                   }
                   if (a.frames != b.frames || a.channels != b.channels || a.bits != b.bits ||
                       std::memcmp(a.data, b.data, static_cast<std::size_t>(a.frames) *
                                                       static_cast<std::size_t>(a.FrameBytes())) != 0) {
                     Stop("a view reads as other PCM than its copy");
                   }
                   if (kind == 'f') {
                     // (channels, n) floats are read as (n, channels) frames
                     py::object expected = g_expected(view);
                     if (py::array(view).ndim() == 2) expected = expected.attr("T");
                     if (!py::module_::import("numpy").attr("array_equal")(a.array, expected).cast<bool>()) {
                       Stop("floats read as other than floor(x * 32768)");
                     }
                   }
                 });
    Differential(view, copy, [](const py::object& v) { return kp::RecordingOf(v, 8000); },
                 [](const korimbal::transcription::Recording& a, const korimbal::transcription::Recording& b) {
                   if (a.mono != b.mono || a.channels != b.channels) Stop("a view records other samples");
                 });
    Differential(view, copy, [](const py::object& v) { return kp::Spectrum(v, py::none(), "spectrum"); },
                 [](const kp::SpectrumInput& a, const kp::SpectrumInput& b) {
                   if (!Aligned(a.array.data(), 2) || !CContiguous(a.array)) {
                     Stop("a spectrum that is not aligned and C-contiguous reaches the library");
                   }
                   if (!py::module_::import("numpy").attr("array_equal")(a.array, b.array).cast<bool>()) {
                     Stop("a view reads as another spectrum than its copy");
                   }
                 });
  } catch (const py::error_already_set& e) {
    if (!e.matches(PyExc_MemoryError)) Stop(std::string("unexpected Python error: ") + e.what());
  }
  return 0;
}
