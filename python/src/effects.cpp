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
  // Pcm describes the samples by pointer, frames, channels and bits. pcm stays alive for the whole
  // function because the driver reads through pcm.data after the GIL is released.
  const Pcm pcm = PcmInput(object, "pcm");
  RequireRange(sampleRate, 1, std::numeric_limits<std::int32_t>::max(), "sample_rate");
  RequirePositiveFinite(inputSpan, "input_span");
  RequirePositiveFinite(outputSpan, "output_span");
  const int align = IndexOf(alignment, {"none", "zero_crossing", "search"}, "alignment");
  const int fade = IndexOf(crossfade, {"equal_power", "linear", "mean"}, "crossfade");
  // The two choices share one integer: the alignment (0 .. 2) is added as it is and the crossfade
  // (0 .. 2) counts in fours, so the sums never collide. The defaults give 1 + 4 * 0 = 1; "search"
  // with "linear" gives 2 + 4 * 1 = 6. Reordering either name list changes the meaning of the
  // number.
  const transcription::StretchSettings settings{inputSpan, outputSpan, align + 4 * fade};
  std::vector<std::uint8_t> stretched;
  try {
    // The release lives inside the try block, so an exception from the driver destroys it first
    // and the GIL is held again when the handler calls Fail. The result goes into a C++ vector
    // because a NumPy array cannot be created without the GIL.
    py::gil_scoped_release release;
    stretched = transcription::StretchPcm(pcm.data, pcm.frames, pcm.channels, pcm.bits,
                                          static_cast<std::int32_t>(sampleRate), settings);
  } catch (const transcription::InputError& e) {
    Fail(e.what());
  }
  // The driver decides the output's length, so the array can be created only now. The vector
  // counts bytes: 48000 bytes of 16-bit stereo, 4 bytes a frame, make 12000 frames.
  py::array result = NewPcmLike(pcm, static_cast<std::int64_t>(stretched.size()) / pcm.FrameBytes());
  std::memcpy(result.mutable_data(), stretched.data(), stretched.size());
  return result;
}

// The block resampled to `frames` frames; the frame after the block, which
// the last output frames lean toward, repeats the block's last frame.
py::array PitchShiftBlock(py::handle object, std::int64_t frames) {
  const Pcm pcm = PcmInput(object, "pcm");
  // The padding below copies frame number pcm.frames - 1, which an empty block does not have.
  if (pcm.frames < 1) Fail("pcm must hold at least one frame");
  // This bound keeps the output's byte length within 32 bits for the cast to outLength: with
  // 4-byte frames it is 2147483647 / 4 = 536870911. Zero frames are accepted and give an empty
  // array.
  RequireRange(frames, 0, std::numeric_limits<std::int32_t>::max() / pcm.FrameBytes(), "frames");
  // The product is formed in 64 bits, so the test itself cannot wrap. 65535 output frames from
  // 32768 input frames give 2147450880 and pass; one more input frame gives 2147516415 and is
  // refused.
  if (frames * pcm.frames >= std::int64_t{1} << 31) {
    Fail("frames * input frames must stay below 2**31");
  }
  if (pcm.bits == 16 && frames > 65535) Fail("16-bit blocks resample to at most 65535 frames");
  const auto frameBytes = static_cast<size_t>(pcm.FrameBytes());
  // One frame more than the block, so that interpolating past the last frame still reads inside
  // the buffer. For the samples [0, 100] it holds [0, 100, 100]; four output frames read positions
  // 0, 0.5, 1 and 1.5 and give 0, 50, 100, 100.
  std::vector<std::uint8_t> input(static_cast<size_t>(pcm.frames + 1) * frameBytes);
  std::memcpy(input.data(), pcm.data, static_cast<size_t>(pcm.frames) * frameBytes);
  // The source is the copy made by the line before, so the two copies must stay in this order.
  std::memcpy(input.data() + static_cast<size_t>(pcm.frames) * frameBytes,
              input.data() + static_cast<size_t>(pcm.frames - 1) * frameBytes, frameBytes);
  py::array result = NewPcmLike(pcm, frames);
  void* out = result.mutable_data();
  // Both lengths are in bytes, and inLength leaves out the repeated frame. Counting it would
  // change the ratio of input to output and with it the pitch.
  const auto inLength = static_cast<std::int32_t>(pcm.frames * pcm.FrameBytes());
  const auto outLength = static_cast<std::int32_t>(frames * pcm.FrameBytes());
  // Declared after result, so it is destroyed before it: the GIL is held again by the time a
  // reference to a Python object can be dropped.
  py::gil_scoped_release release;
  PitchShift(input.data(), out, inLength, outLength, pcm.bits, pcm.channels);
  return result;
}

// The ten-band equalizer and its filter histories, one stream at a time.
class Equalizer {
 public:
  // Builds the bands once: the arguments are checked, copied into EqSettings and turned by
  // SetEqPrm into bands_, the state that Apply and GainsDb work on. A refused argument throws, and
  // no Equalizer comes into being. There is no way to change the bands later, so new gains need a
  // new object, which starts with fresh histories.
  Equalizer(double sampleRate, py::handle frequencyObject, py::handle gainObject, double q) {
    RequirePositiveFinite(sampleRate, "sample_rate");
    RequirePositiveFinite(q, "q");
    const py::array frequencyView = View<double>(frequencyObject, "frequencies");
    const py::array gainView = View<double>(gainObject, "gains_db");
    // The loop below reads ten entries of each array without looking at their lengths, so the
    // shapes are settled first.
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
    // Runs after the whole loop, so the bands are derived from ten checked pairs and not from a
    // partly filled EqSettings.
    SetEqPrm(&settings, bands_.data());
  }

  // Filters the caller's own array and leaves the histories in bands_ for the next call. The
  // blocks of one stream must therefore come in order, and two streams need two objects.
  void Apply(py::handle object, double gain) {
    Pcm pcm = PcmInPlace(object, "pcm");
    RequireFinite(gain, "gain");
    // One double per frame, independent of the channel count. It belongs to this call, so
    // concurrent calls on different equalizers share no working memory.
    std::vector<double> scratch(static_cast<size_t>(pcm.frames));
    void* samples = MutableData(pcm);
    py::gil_scoped_release release;
    // The GIL is released before the mutex is taken. The other way round, a thread could wait here
    // holding the GIL while the owner of the mutex waits for the GIL, and neither would go on. On
    // the way out the lock is dropped first and the GIL taken back after it.
    const std::lock_guard<std::mutex> lock(mutex_);
    // The length is in bytes: 1000 frames of 16-bit stereo are passed as 4000.
    Equalize(bands_.data(), samples, scratch.data(), pcm.frames * pcm.FrameBytes(), pcm.bits,
             pcm.channels, gain);
  }

  // Reads the gains back from bands_ and not from the constructor's argument, so the caller sees
  // what SetEqPrm kept. The array is a new copy; writing to it does not alter the filter.
  py::array GainsDb() const {
    CArray<double> gains(10);
    for (int j = 0; j < 10; ++j) gains.mutable_data()[j] = bands_[static_cast<size_t>(j)].gainDb;
    return gains;
  }

 private:
  // The braces zero the bands before SetEqPrm fills them.
  std::array<EqBand, 10> bands_{};
  // Serializes Apply calls on one object, which can overlap because Apply gives up the GIL. A
  // mutex also makes the class neither copyable nor movable.
  std::mutex mutex_;
};

// Gives each stereo pair new values from its own two samples, according to the mode.
void MatrixInPlace(py::handle object, const std::string& mode) {
  const int index = IndexOf(mode, {"side", "mid", "left_to_right", "right_to_left"}, "mode");
  Pcm pcm = PcmInPlace(object, "pcm");
  // The literal 2 in the Matrix call rests on this test.
  if (pcm.channels != 2) Fail("pcm must be stereo, shape (frames, 2)");
  void* samples = MutableData(pcm);
  py::gil_scoped_release release;
  // The library numbers the modes from 1 while IndexOf counts from 0: "side" becomes 1 and
  // "right_to_left" 4. The order of the name list is therefore part of the contract.
  Matrix(samples, pcm.frames * pcm.FrameBytes(), pcm.bits, 2, index + 1);
}

// Cuts the signal into blocks of equal length counted from frame 0 and measures one of them.
py::tuple Peaks(py::handle object, py::object countObject, std::int64_t block) {
  const Pcm pcm = PcmInput(object, "pcm");
  const std::int64_t count = OptionalInteger(countObject, pcm.frames, "block_length");
  RequireRange(count, 0, pcm.frames, "block_length");
  // Only whole blocks can be asked for. With 1000 frames and a length of 300 the last number is
  // 1000 / 300 - 1 = 2, and the final 100 frames belong to no block. A length of 0, the default
  // for an empty signal, allows block 0 and avoids the division.
  RequireRange(block, 0, count == 0 ? 0 : pcm.frames / count - 1, "block");
  // 32 bits wide because the peak of the sample -32768 is 32768, which an int16 cannot hold.
  std::int32_t left = 0, right = 0;
  {
    py::gil_scoped_release release;
    GetWVol(pcm.data, pcm.bits, pcm.channels, static_cast<std::int32_t>(block),
            static_cast<std::int32_t>(count), &left, &right);
  }
  return py::make_tuple(left, right);
}

// Adds a stretch of source frames onto target, which is the caller's array and changes in place.
void Mix(py::handle targetObject, py::handle sourceObject, std::int64_t targetOffset,
         std::int64_t sourceOffset, py::object countObject, bool subtract) {
  Pcm target = PcmInPlace(targetObject, "target");
  const Pcm source = PcmInput(sourceObject, "source");
  // AddWaveData gets one sample width and one channel count, those of target, and reads source
  // with them too; a source of another layout would be misread.
  if (source.bits != target.bits || source.array.ndim() != target.array.ndim() ||
      source.channels != target.channels) {
    Fail("source must have the dtype and channel layout of target");
  }
  // An offset equal to the length is allowed and leaves zero frames to mix. Both offsets must pass
  // before the subtractions below, which would otherwise give negative counts.
  RequireRange(targetOffset, 0, target.frames, "target_offset");
  RequireRange(sourceOffset, 0, source.frames, "source_offset");
  const std::int64_t count = OptionalInteger(
      countObject,
      std::min<std::int64_t>(target.frames - targetOffset, source.frames - sourceOffset), "count");
  // An explicit count meets the same limit as the default. With 10 target frames from offset 4 and
  // 8 source frames from offset 3, the limit is min(6, 5) = 5.
  RequireRange(count, 0,
               std::min<std::int64_t>(target.frames - targetOffset, source.frames - sourceOffset),
               "count");
  void* samples = MutableData(target);
  py::gil_scoped_release release;
  AddWaveData(samples, source.data, static_cast<std::int32_t>(count),
              static_cast<std::int32_t>(targetOffset), static_cast<std::int32_t>(sourceOffset),
              target.bits, target.channels, subtract ? 1 : 0);
}

// Renders the next block of a stream whose position lives in the caller's voices array; nothing is
// kept here between calls. Rendering on means passing the same array again.
py::array CreateSoundBlock(py::handle voiceObject, std::int64_t blockLength, std::int64_t gain,
                           const std::string& waveform, std::int64_t sampleRate, double a4) {
  // The exact dtype is demanded: a converted copy would take the updated block counters with it,
  // and the caller's stream would stand still.
  if (!py::isinstance<py::array_t<SynthVoice>>(voiceObject)) {
    Fail("voices must be a NumPy array of korimbal.VOICE_DTYPE");
  }
  auto voices = InPlace<SynthVoice>(voiceObject, "voices");
  RequireNdim(voices, "voices", 1, 1);
  // The limit of 2**24 samples keeps the size of work, 2 * 16777216 = 33554432 entries, far inside
  // 32 bits.
  RequireRange(blockLength, 1, 1 << 24, "block_length");
  RequireRange(gain, 0, std::numeric_limits<std::int32_t>::max(), "gain");
  RequireRange(sampleRate, 100, std::numeric_limits<std::int32_t>::max(), "sample_rate");
  RequirePositiveFinite(a4, "a4");
  const int shape = IndexOf(waveform, {"sine", "square", "sawtooth"}, "waveform");
  const std::int32_t count = Count32(voices.shape(0), "the voice count");
  CArray<std::int16_t> output(blockLength);
  std::vector<std::int32_t> work(static_cast<size_t>(2 * blockLength));
  {
    // Both pointers are taken while the GIL is held; afterwards the library works on plain memory.
    // The braces end the release before output is returned.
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
  // Needs the GIL, so callers reach this after their release has ended.
  const py::object fsdecode = py::module_::import("os").attr("fsdecode");
  // Python's str.format does the work, so {0!r} is the quoted input path and {1!r} the output
  // path. A format that names only {0!r} is fine, as unused arguments are ignored.
  const py::str message = py::str(format).format(fsdecode(input), fsdecode(output));
  // The error is set in the interpreter first, since error_already_set picks up the pending Python
  // error when it is constructed. This is how the caller gets to choose the exception type.
  PyErr_SetObject(type, message.ptr());
  throw py::error_already_set();
}

// Runs the conversion on the paths' bytes and turns its result codes into Python exceptions; -1
// becomes OSError and -2 ValueError.
void ConvertWav(py::object inputPath, py::object outputPath) {
  const py::object fsencode = py::module_::import("os").attr("fsencode");
  // fsencode takes str, bytes and path objects and gives the bytes of the file system's encoding.
  // The copies in std::string stay valid without the GIL.
  const auto input = fsencode(inputPath).cast<std::string>();
  const auto output = fsencode(outputPath).cast<std::string>();
  // c_str() ends at the first NUL for the library, so a path with one inside would name a
  // different, shorter file.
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

// Binds the functions above under their Python names. The checks live in the functions, not here;
// the defaults given here pass through those same checks.
void RegisterEffects(py::module_& m) {
  // Must run before dtype::of below, which looks up the registered layout. It also gives the
  // fields their Python names, so blocksPlayed is reached as blocks_played.
  PYBIND11_NUMPY_DTYPE_EX(SynthVoice, reserved0, "reserved0", note, "note", velocity, "velocity",
    blocksPlayed, "blocks_played", blocksReleased, "blocks_released", released,
    "released", startMs, "start_ms", endMs, "end_ms");
  m.attr("VOICE_DTYPE") = py::dtype::of<SynthVoice>();

  // Alignment and crossfade can be given by keyword only. Their defaults are names from the lists
  // in Stretch and have to follow if a name there changes.
  m.def("stretch", &Stretch, py::arg("pcm"), py::arg("sample_rate"), py::arg("input_span"),
        py::arg("output_span"), py::kw_only(), py::arg("alignment") = "zero_crossing",
        py::arg("crossfade") = "equal_power",
        R"doc(Stretch a signal in time without a change of pitch, block after block.

The signal is taken as silent before and after its frames; `korimbal
stretch` runs the same driver.

Parameters
----------
pcm : numpy.ndarray
    int16 or uint8, (n,) or (n, 2); or floats (1.0 full scale), (n,) or
    (2, n), read as 16 bits.
sample_rate : int
    Hz.
input_span : float
    Half-seconds of input per block.
output_span : float
    Half-seconds of output per block: the result lasts
    output_span / input_span times as long. A block is
    output_span * (sample_rate // 2) frames; sample_rate * output_span
    must be at least 20.
alignment : {"none", "zero_crossing", "search"}, default "zero_crossing"
    Where blocks join: anywhere, at matching zero crossings, or at the
    smallest waveform difference.
crossfade : {"equal_power", "linear", "mean"}, default "equal_power"
    How blocks are faded into each other.

Returns
-------
numpy.ndarray
    A new array of int(n * output_span / input_span) frames, of the input's
    dtype and layout (int16 frames first, (n,) or (n, 2), for floats).

Raises
------
ValueError
    An argument outside its dtype, shape or range.

Examples
--------
>>> pcm = np.zeros(8000, np.int16)
>>> korimbal.stretch(pcm, 8000, 1.0, 1.5).shape
(12000,))doc");

  // In the example 2 frames become 4, so the pitch factor is 2 / 4 = 0.5, an octave lower.
  m.def("pitch_shift", &PitchShiftBlock, py::arg("pcm"), py::arg("frames"),
        R"doc(Resample a block to `frames` frames by linear interpolation.

The frame after the block repeats its last frame.

Parameters
----------
pcm : numpy.ndarray
    int16 or uint8, (n,) or (n, 2), at least one frame; or floats (1.0
    full scale), (n,) or (2, n), read as 16 bits.
frames : int
    Output frames; played at the same rate, the block sounds n / frames
    times higher. frames * n < 2**31, and frames <= 65535 for int16.

Returns
-------
numpy.ndarray
    A new array of `frames` frames, of the input's dtype and layout (int16
    frames first, (frames,) or (frames, 2), for floats).

Raises
------
ValueError
    An empty block, or frames outside the bounds above.

Examples
--------
>>> korimbal.pitch_shift(np.array([0, 100], np.int16), 4).tolist()
[0, 50, 100, 100])doc");

  py::class_<Equalizer>(m, "Equalizer", R"doc(Ten-band peaking equalizer of one stream.

The bands' filter histories carry over from one apply() to the next, so
that the blocks of a stream join without a click.

Parameters
----------
sample_rate : float
    Hz.
frequencies : array_like
    Ten centre frequencies (Hz); a band at or above half the sample rate
    is switched off.
gains_db : array_like
    Ten gains (dB); 0 switches a band off.
q : float, default 1.0
    Quality factor shared by all bands.

Raises
------
ValueError
    Values that are not finite (sample_rate and q: not positive and
    finite), or not ten frequencies and ten gains.

Examples
--------
>>> bands = [31.25 * 2 ** k for k in range(10)]
>>> equalizer = korimbal.Equalizer(8000, bands, [0, 0, 0, 0, 6, 0, 0, 0, 0, 0])
>>> equalizer.gains_db.tolist()
[0.0, 0.0, 0.0, 0.0, 6.0, 0.0, 0.0, 0.0, 0.0, 0.0])doc")
      .def(py::init<double, py::handle, py::handle, double>(), py::arg("sample_rate"),
           py::arg("frequencies"), py::arg("gains_db"), py::arg("q") = 1.0)
      .def("apply", &Equalizer::Apply, py::arg("pcm"), py::arg("gain") = 1.0,
           R"doc(Run the next block of the stream through the bands, in place.

Parameters
----------
pcm : numpy.ndarray
    int16 or uint8, (n,) or (n, 2), C-contiguous and writeable.
gain : float, default 1.0
    Linear factor applied after the bands.

Raises
------
ValueError
    pcm of another dtype (floats included: they would be changed in a
    copy), not C-contiguous or not writeable, or a gain that is not
    finite.

Examples
--------
>>> equalizer = korimbal.Equalizer(8000, [100.0 * (k + 1) for k in range(10)], [0.0] * 10)
>>> block = np.full(4, 1000, np.int16)
>>> equalizer.apply(block, gain=0.5)
>>> block.tolist()
[500, 500, 500, 500])doc")
      .def_property_readonly("gains_db", &Equalizer::GainsDb,
                             "The bands' effective gains (dB), float64 (10,), 0 for bands switched off.");

  m.def("matrix", &MatrixInPlace, py::arg("pcm"), py::arg("mode"),
        R"doc(Rewrite a stereo block in place.

Parameters
----------
pcm : numpy.ndarray
    int16 or uint8 of shape (n, 2), C-contiguous and writeable.
mode : {"side", "mid", "left_to_right", "right_to_left"}
    "side" ((L - R) / 2 on both channels), "mid" ((L + R) / 2),
    "left_to_right" (right := left) or "right_to_left" (left := right).

Raises
------
ValueError
    pcm that is not stereo int16 or uint8, C-contiguous and writeable, or
    an unknown mode.

Examples
--------
>>> block = np.array([[300, 100], [0, 0]], np.int16)
>>> korimbal.matrix(block, "mid")
>>> block.tolist()
[[200, 200], [0, 0]])doc");

  // None stands for the whole array, which leaves block 0 as the one valid number.
  m.def("peaks", &Peaks, py::arg("pcm"), py::arg("block_length") = py::none(),
        py::arg("block") = 0,
        R"doc(Measure the peak levels of one block on the 16-bit scale, 0 .. 32768.

Parameters
----------
pcm : numpy.ndarray
    int16 or uint8, (n,) or (n, 2); or floats (1.0 full scale), (n,) or
    (2, n).
block_length : int, optional
    Frames per block; by default the whole array.
block : int, default 0
    The block number.

Returns
-------
left : int
    The left channel's peak; mono gives the same peak twice.
right : int
    The right channel's peak.

Raises
------
ValueError
    An argument outside its dtype, shape or range.

Examples
--------
>>> korimbal.peaks(np.array([[100, -300], [-200, 50]], np.int16))
(200, 300))doc");

  // In the example the first sum, 35000, is limited to 32767, the second is 15, and count=2 leaves
  // the third sample alone.
  m.def("mix", &Mix, py::arg("target"), py::arg("source"), py::kw_only(),
        py::arg("target_offset") = 0, py::arg("source_offset") = 0, py::arg("count") = py::none(),
        py::arg("subtract") = false,
        R"doc(Add (or subtract) source frames into target, in place, with saturation.

Parameters
----------
target : numpy.ndarray
    A PCM array (int16 or uint8, (n,) or (n, 2)), C-contiguous and
    writeable.
source : numpy.ndarray
    A PCM array of the same dtype and channel layout.
target_offset : int, default 0
    The first frame of target written, frames.
source_offset : int, default 0
    The first frame of source read, frames.
count : int, optional
    Frames; by default as many as both hold.
subtract : bool, default False
    Subtract instead of add.

Raises
------
ValueError
    Arrays of different dtypes or layouts, a target that is not
    C-contiguous and writeable, or offsets and count outside the arrays.

Examples
--------
>>> target = np.array([30000, 10, 10], np.int16)
>>> korimbal.mix(target, np.array([5000, 5, 5], np.int16), count=2)
>>> target.tolist()
[32767, 15, 10])doc");

  // In the example 441 samples at 44100 Hz are 10 ms, and velocity 100 with gain 1 gives an
  // amplitude of 0.008 * 10000 = 80.
  m.def("create_sound", &CreateSoundBlock, py::arg("voices"), py::arg("block_length"),
        py::kw_only(), py::arg("gain") = 1, py::arg("waveform") = "sine",
        py::arg("sample_rate") = 44100, py::arg("a4") = 440.0,
        R"doc(Render one block of the sounding voices into mono int16 samples.

Parameters
----------
voices : numpy.ndarray
    Array of korimbal.VOICE_DTYPE (note, velocity, start_ms, ...), updated
    in place (blocks_played, blocks_released) so that the next call
    continues the stream.
block_length : int
    Samples per block, 1 .. 2**24.
gain : int, default 1
    Common loudness factor (amplitude 0.008 * velocity**2 * gain).
waveform : {"sine", "square", "sawtooth"}, default "sine"
    The voices' waveform.
sample_rate : int, default 44100
    Hz, at least 100.
a4 : float, default 440.0
    Hz of note 69.

Returns
-------
numpy.ndarray
    int16 (block_length,).

Raises
------
ValueError
    voices that are no writeable array of korimbal.VOICE_DTYPE, or an
    argument outside its range.

Examples
--------
>>> voices = np.zeros(1, korimbal.VOICE_DTYPE)
>>> voices["note"], voices["velocity"], voices["end_ms"] = 69, 100, 1000
>>> block = korimbal.create_sound(voices, 441)
>>> block.shape, int(voices["blocks_played"][0])
((441,), 1))doc");

  // The paths are bound as plain objects, so ConvertWav and not pybind11 decides what counts as a
  // path.
  m.def("convert_wav", &ConvertWav, py::arg("input_path"), py::arg("output_path"),
        R"doc(Convert a 24/32-bit integer or 32/64-bit float WAV file to 16-bit PCM.

Parameters
----------
input_path : str or os.PathLike
    The WAV file to read: 24- or 32-bit integer or 32- or 64-bit float
    samples, 1 or 2 channels.
output_path : str or os.PathLike
    The 16-bit WAV file to write.

Raises
------
OSError
    A file cannot be opened, read or written, or both paths name the same
    file.
ValueError
    The input is not an accepted WAV file (the output is then left
    empty), or a path holds a NUL character.

Examples
--------
>>> import wave
>>> with wave.open("take.wav", "wb") as take:  # 1 s of 24-bit silence
...     take.setnchannels(1)
...     take.setsampwidth(3)
...     take.setframerate(8000)
...     take.writeframes(bytes(3 * 8000))
>>> korimbal.convert_wav("take.wav", "take16.wav")
>>> wave.open("take16.wav").getsampwidth()
2)doc");
}

}  // namespace korimbal::python
