// Effects and wave utilities, synthesis and WAV conversion.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "arrays.h"
#include "bindings.h"
#include "korimbal.h"
#include "korimbal/transcription/errors.h"
#include "korimbal/transcription/stretch.h"


namespace korimbal::python {
namespace {

// The whole signal through the engine's stretch driver (TimeStretch block
// after block over the signal with silence around it).
py::array Stretch(py::handle object, std::int64_t sampleRate, double inputSpan, double outputSpan,
                  const std::string& alignment, const std::string& crossfade) {
  const Pcm pcm = PcmInput(object, "pcm");
  RequireRange(sampleRate, 1, std::numeric_limits<std::int32_t>::max(), "sample_rate");
  RequirePositiveFinite(inputSpan, "input_span");
  RequirePositiveFinite(outputSpan, "output_span");
  const int align = IndexOf(alignment, {"none", "zero_crossing", "search"}, "alignment");
  const int fade = IndexOf(crossfade, {"equal_power", "linear", "mean"}, "crossfade");
  const transcription::StretchSettings settings{inputSpan, outputSpan, align + 4 * fade};
  std::vector<std::uint8_t> stretched;
  try {
    py::gil_scoped_release release;
    stretched = transcription::StretchPcm(pcm.data, pcm.frames, pcm.channels, pcm.bits,
                                          static_cast<std::int32_t>(sampleRate), settings);
  } catch (const transcription::InputError& e) {
    Fail(e.what());
  }
  py::array result = NewPcmLike(pcm, static_cast<std::int64_t>(stretched.size()) / pcm.FrameBytes());
  std::memcpy(result.mutable_data(), stretched.data(), stretched.size());
  return result;
}

// The block resampled to `frames` frames; the frame after the block, which
// the last output frames lean toward, repeats the block's last frame.
py::array PitchShiftBlock(py::handle object, std::int64_t frames) {
  const Pcm pcm = PcmInput(object, "pcm");
  if (pcm.frames < 1) Fail("pcm must hold at least one frame");
  RequireRange(frames, 0, std::numeric_limits<std::int32_t>::max() / pcm.FrameBytes(), "frames");
  if (frames * pcm.frames >= std::int64_t{1} << 31) {
    Fail("frames * input frames must stay below 2**31");
  }
  if (pcm.bits == 16 && frames > 65535) Fail("16-bit blocks resample to at most 65535 frames");
  const auto frameBytes = static_cast<size_t>(pcm.FrameBytes());
  std::vector<std::uint8_t> input(static_cast<size_t>(pcm.frames + 1) * frameBytes);
  std::memcpy(input.data(), pcm.data, static_cast<size_t>(pcm.frames) * frameBytes);
  std::memcpy(input.data() + static_cast<size_t>(pcm.frames) * frameBytes,
              input.data() + static_cast<size_t>(pcm.frames - 1) * frameBytes, frameBytes);
  py::array result = NewPcmLike(pcm, frames);
  void* out = result.mutable_data();
  const auto inLength = static_cast<std::int32_t>(pcm.frames * pcm.FrameBytes());
  const auto outLength = static_cast<std::int32_t>(frames * pcm.FrameBytes());
  py::gil_scoped_release release;
  PitchShift(input.data(), out, inLength, outLength, pcm.bits, pcm.channels);
  return result;
}

// The ten-band equalizer and its filter histories, one stream at a time.
class Equalizer {
 public:
  Equalizer(double sampleRate, py::handle frequencyObject, py::handle gainObject, double q) {
    RequirePositiveFinite(sampleRate, "sample_rate");
    RequirePositiveFinite(q, "q");
    const py::array frequencyView = View<double>(frequencyObject, "frequencies");
    const py::array gainView = View<double>(gainObject, "gains_db");
    RequireShape(frequencyView, "frequencies", {10});
    RequireShape(gainView, "gains_db", {10});
    const auto frequencies = Contiguous<double>(frequencyView);
    const auto gains = Contiguous<double>(gainView);
    EqSettings settings{};
    settings.sampleRate = sampleRate;
    settings.q = q;
    for (int j = 0; j < 10; ++j) {
      RequireFinite(frequencies.data()[j], "frequencies");
      RequireFinite(gains.data()[j], "gains_db");
      settings.frequency[j] = frequencies.data()[j];
      settings.gainDb[j] = gains.data()[j];
    }
    SetEqPrm(&settings, bands_.data());
  }

  void Apply(py::handle object, double gain) {
    Pcm pcm = PcmInPlace(object, "pcm");
    RequireFinite(gain, "gain");
    std::vector<double> scratch(static_cast<size_t>(pcm.frames));
    void* samples = MutableData(pcm);
    py::gil_scoped_release release;
    const std::lock_guard<std::mutex> lock(mutex_);
    Equalize(bands_.data(), samples, scratch.data(), pcm.frames * pcm.FrameBytes(), pcm.bits,
             pcm.channels, gain);
  }

  py::array GainsDb() const {
    CArray<double> gains(10);
    for (int j = 0; j < 10; ++j) gains.mutable_data()[j] = bands_[static_cast<size_t>(j)].gainDb;
    return gains;
  }

 private:
  std::array<EqBand, 10> bands_{};
  std::mutex mutex_;
};

void MatrixInPlace(py::handle object, const std::string& mode) {
  const int index = IndexOf(mode, {"side", "mid", "left_to_right", "right_to_left"}, "mode");
  Pcm pcm = PcmInPlace(object, "pcm");
  if (pcm.channels != 2) Fail("pcm must be stereo, shape (frames, 2)");
  void* samples = MutableData(pcm);
  py::gil_scoped_release release;
  Matrix(samples, pcm.frames * pcm.FrameBytes(), pcm.bits, 2, index + 1);
}

py::tuple Peaks(py::handle object, py::object countObject, std::int64_t block) {
  const Pcm pcm = PcmInput(object, "pcm");
  const std::int64_t count = OptionalInteger(countObject, pcm.frames, "block_length");
  RequireRange(count, 0, pcm.frames, "block_length");
  RequireRange(block, 0, count == 0 ? 0 : pcm.frames / count - 1, "block");
  std::int32_t left = 0, right = 0;
  {
    py::gil_scoped_release release;
    GetWVol(pcm.data, pcm.bits, pcm.channels, static_cast<std::int32_t>(block),
            static_cast<std::int32_t>(count), &left, &right);
  }
  return py::make_tuple(left, right);
}

void Mix(py::handle targetObject, py::handle sourceObject, std::int64_t targetOffset,
         std::int64_t sourceOffset, py::object countObject, bool subtract) {
  Pcm target = PcmInPlace(targetObject, "target");
  const Pcm source = PcmInput(sourceObject, "source");
  if (source.bits != target.bits || source.array.ndim() != target.array.ndim() ||
      source.channels != target.channels) {
    Fail("source must have the dtype and channel layout of target");
  }
  RequireRange(targetOffset, 0, target.frames, "target_offset");
  RequireRange(sourceOffset, 0, source.frames, "source_offset");
  const std::int64_t count = OptionalInteger(
      countObject,
      std::min<std::int64_t>(target.frames - targetOffset, source.frames - sourceOffset), "count");
  RequireRange(count, 0,
               std::min<std::int64_t>(target.frames - targetOffset, source.frames - sourceOffset),
               "count");
  void* samples = MutableData(target);
  py::gil_scoped_release release;
  AddWaveData(samples, source.data, static_cast<std::int32_t>(count),
              static_cast<std::int32_t>(targetOffset), static_cast<std::int32_t>(sourceOffset),
              target.bits, target.channels, subtract ? 1 : 0);
}

py::array CreateSoundBlock(py::handle voiceObject, std::int64_t blockLength, std::int64_t gain,
                           const std::string& waveform, std::int64_t sampleRate, double a4) {
  if (!py::isinstance<py::array_t<SynthVoice>>(voiceObject)) {
    Fail("voices must be a NumPy array of korimbal.VOICE_DTYPE");
  }
  auto voices = InPlace<SynthVoice>(voiceObject, "voices");
  RequireNdim(voices, "voices", 1, 1);
  RequireRange(blockLength, 1, 1 << 24, "block_length");
  RequireRange(gain, 0, std::numeric_limits<std::int32_t>::max(), "gain");
  RequireRange(sampleRate, 100, std::numeric_limits<std::int32_t>::max(), "sample_rate");
  RequirePositiveFinite(a4, "a4");
  const int shape = IndexOf(waveform, {"sine", "square", "sawtooth"}, "waveform");
  const std::int32_t count = Count32(voices.shape(0), "the voice count");
  CArray<std::int16_t> output(blockLength);
  std::vector<std::int32_t> work(static_cast<size_t>(2 * blockLength));
  {
    std::int16_t* out = output.mutable_data();
    SynthVoice* v = voices.mutable_data();
    py::gil_scoped_release release;
    CreateSound(out, work.data(), v, static_cast<std::int32_t>(blockLength), count,
                static_cast<std::int32_t>(gain), shape, static_cast<std::int32_t>(sampleRate), a4);
  }
  return output;
}

// An error about the two paths: the message names them as Python shows
// paths (os.fsdecode), so that names that are not UTF-8 stay readable.
[[noreturn]] void FailOnPaths(PyObject* type, const char* format, const py::object& input,
                              const py::object& output) {
  const py::object fsdecode = py::module_::import("os").attr("fsdecode");
  const py::str message = py::str(format).format(fsdecode(input), fsdecode(output));
  PyErr_SetObject(type, message.ptr());
  throw py::error_already_set();
}

void ConvertWav(py::object inputPath, py::object outputPath) {
  const py::object fsencode = py::module_::import("os").attr("fsencode");
  const auto input = fsencode(inputPath).cast<std::string>();
  const auto output = fsencode(outputPath).cast<std::string>();
  if (input.find('\0') != std::string::npos || output.find('\0') != std::string::npos) {
    Fail("paths must not contain NUL characters");
  }
  std::int32_t result = 0;
  {
    py::gil_scoped_release release;
    result = ConvWavFormat(input.c_str(), output.c_str());
  }
  if (result == -1) {
    FailOnPaths(PyExc_OSError,
                "cannot convert {0!r} into {1!r}: a file cannot be opened, read or written, or "
                "both name the same file",
                inputPath, outputPath);
  }
  if (result == -2) {
    FailOnPaths(PyExc_ValueError,
                "{0!r} is not a 24- or 32-bit integer or 32- or 64-bit float WAV file of 1 or 2 "
                "channels",
                inputPath, outputPath);
  }
}

}  // namespace

void RegisterEffects(py::module_& m) {
  PYBIND11_NUMPY_DTYPE_EX(SynthVoice, reserved0, "reserved0", note, "note", velocity, "velocity",
    blocksPlayed, "blocks_played", blocksReleased, "blocks_released", released,
    "released", startMs, "start_ms", endMs, "end_ms");
  m.attr("VOICE_DTYPE") = py::dtype::of<SynthVoice>();

  m.def("stretch", &Stretch, py::arg("pcm"), py::arg("sample_rate"), py::arg("input_span"),
        py::arg("output_span"), py::kw_only(), py::arg("alignment") = "zero_crossing",
        py::arg("crossfade") = "equal_power",
        R"doc(Time stretch without a change of pitch, block after block.

pcm          int16 or uint8, (n,) or (n, 2); or floats (1.0 full scale), (n,) or (2, n).
sample_rate  Hz.
input_span, output_span
             half-seconds of input and of output per block: the result
             lasts output_span / input_span times as long. A block is
             output_span * (sample_rate // 2) frames; sample_rate *
             output_span must be at least 20.
alignment    "none", "zero_crossing" or "search" (join at matching zero
             crossings, or at the smallest waveform difference).
crossfade    "equal_power", "linear" or "mean".

Returns a new array of int(n * output_span / input_span) frames. The signal
is taken as silent before and after its frames; `korimbal stretch` runs the
same driver.)doc");

  m.def("pitch_shift", &PitchShiftBlock, py::arg("pcm"), py::arg("frames"),
        R"doc(Resamples a block to `frames` frames by linear interpolation.

pcm     int16 or uint8, (n,) or (n, 2), at least one frame; or floats (1.0 full
        scale), (n,) or (2, n), read as 16 bits.
frames  output frames; played at the same rate the block sounds n / frames
        times higher. frames * n < 2**31, and frames <= 65535 for int16.

The frame after the block repeats its last frame. Returns a new array.)doc");

  py::class_<Equalizer>(m, "Equalizer", R"doc(Ten-band peaking equalizer of one stream.

Equalizer(sample_rate, frequencies, gains_db, q=1.0)
sample_rate  Hz.
frequencies  ten centre frequencies (Hz); a band at or above half the
             sample rate is switched off.
gains_db     ten gains (dB); 0 switches a band off.
q            quality factor shared by all bands.)doc")
      .def(py::init<double, py::handle, py::handle, double>(), py::arg("sample_rate"),
           py::arg("frequencies"), py::arg("gains_db"), py::arg("q") = 1.0)
      .def("apply", &Equalizer::Apply, py::arg("pcm"), py::arg("gain") = 1.0,
           R"doc(Runs the next block of the stream through the bands, in place.

pcm   int16 or uint8, (n,) or (n, 2), C-contiguous and writeable.
gain  linear factor applied after the bands.)doc")
      .def_property_readonly("gains_db", &Equalizer::GainsDb,
                             "The bands' effective gains (dB), 0 for bands switched off.");

  m.def("matrix", &MatrixInPlace, py::arg("pcm"), py::arg("mode"),
        R"doc(Rewrites a stereo block in place.

pcm   int16 or uint8 of shape (n, 2), C-contiguous and writeable.
mode  "side" ((L - R) / 2 on both channels), "mid" ((L + R) / 2),
      "left_to_right" (right := left) or "right_to_left" (left := right).)doc");

  m.def("peaks", &Peaks, py::arg("pcm"), py::arg("block_length") = py::none(),
        py::arg("block") = 0,
        R"doc(Peak levels (left, right) of one block on the 16-bit scale, 0 .. 32768.

pcm           int16 or uint8, (n,) or (n, 2); or floats (1.0 full scale), (n,) or
              (2, n); mono gives the same peak twice.
block_length  frames per block (default: the whole array).
block         the block number.)doc");

  m.def("mix", &Mix, py::arg("target"), py::arg("source"), py::kw_only(),
        py::arg("target_offset") = 0, py::arg("source_offset") = 0, py::arg("count") = py::none(),
        py::arg("subtract") = false,
        R"doc(Adds (or subtracts) source frames into target, in place, with saturation.

target, source  PCM arrays of the same dtype and channel layout; target
                C-contiguous and writeable.
target_offset, source_offset  frames.
count           frames (default: as many as both hold).)doc");

  m.def("create_sound", &CreateSoundBlock, py::arg("voices"), py::arg("block_length"),
        py::kw_only(), py::arg("gain") = 1, py::arg("waveform") = "sine",
        py::arg("sample_rate") = 44100, py::arg("a4") = 440.0,
        R"doc(Renders one block of the sounding voices into mono int16 samples.

voices        array of korimbal.VOICE_DTYPE (note, velocity, start_ms, ...),
              updated in place (blocks_played, blocks_released) so that the
              next call continues the stream.
block_length  samples per block.
gain          common loudness factor (amplitude 0.008 * velocity**2 * gain).
waveform      "sine", "square" or "sawtooth".
sample_rate   Hz, at least 100.
a4            Hz of note 69.

Returns int16 (block_length,).)doc");

  m.def("convert_wav", &ConvertWav, py::arg("input_path"), py::arg("output_path"),
        R"doc(Converts a 24/32-bit integer or 32/64-bit float WAV file to 16-bit PCM.

Raises OSError when a file cannot be opened, read or written (or both paths
name the same file), ValueError when the input is not an accepted WAV file
(the output is then left empty).)doc");
}

}  // namespace korimbal::python
