// korimbal._core: the library's exports over NumPy arrays. This file holds
// the module, the tone analysis, the spectrum filters, the chords and the
// spectral transforms; notes.cpp and effects.cpp hold the other families.
// Every argument is checked before the library is called, and the GIL is
// released around every call.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "arrays.h"
#include "bindings.h"
#include "options.h"
#include "korimbal.h"


namespace korimbal::python {
namespace {

// The number of planes in each frame. It sizes the flag table, the plane axis of both arrays from
// Analyze and the limit on the frame count.
constexpr int kPlaneCount = KORIMBAL_PLANE_COUNT;

// Joins the bits of the named planes into one flag word. The order of the names does not matter,
// and a name given twice sets the same bit again.
std::int32_t PlaneFlags(const std::vector<std::string>& planes) {
  // Indexed by PlaneIndex, so the entries must stand in its order of planes: mix, side, mid, left,
  // right.
  static const std::int32_t kFlags[kPlaneCount] = {ANA_MIX, ANA_SIDE, ANA_MID, ANA_LEFT,
                                                   ANA_RIGHT};
  std::int32_t flags = 0;
  for (const std::string& name : planes) flags |= kFlags[PlaneIndex(name)];
  return flags;
}

// Checks the request, fills an AnalysisParams and lets the library write into arrays created here.
// The default frame count is a division rounded up: 8000 samples at 8000 Hz and 100 frames a
// second give 100 frames, while 8001 samples give 101, since frame 100 is anchored at sample 8000,
// which then exists. An explicit count may go beyond the audio.
py::object Analyze(py::handle pcmObject, std::int64_t sampleRate, std::int64_t lowestNote,
                   std::int64_t semitones, std::int64_t binsPerSemitone,
                   std::int64_t framesPerSecond, std::int64_t samplesPerCycle,
                   const std::vector<std::string>& planes, const std::string& window, bool pitch,
                   double a4, py::object framesObject, std::int64_t sampleOffset) {
  const Pcm pcm = PcmInput(pcmObject, "pcm");
  RequireRange(sampleRate, 1, std::numeric_limits<std::int32_t>::max(), "sample_rate");
  RequireRange(framesPerSecond, 1, std::numeric_limits<std::int32_t>::max(), "fps");
  RequireRange(samplesPerCycle, 1, std::numeric_limits<std::int32_t>::max(),
               "samples_per_cycle");
  RequireRange(lowestNote, 0, 127, "lowest_note");
  RequireRange(semitones, 1, 1024, "notes");
  RequireRange(binsPerSemitone, 1, 1 << 10, "bins");
  RequireRange(sampleOffset, std::numeric_limits<std::int32_t>::min(),
               std::numeric_limits<std::int32_t>::max(), "sample_offset");
  RequirePositiveFinite(a4, "a4");
  const int windowShape = IndexOf(window, {"trapezoid", "hamming"}, "window");
  // An empty list would leave no plane bit set, and the result would be a spectrum of zeros.
  if (planes.empty()) Fail("planes must name at least one of mix, side, mid, left, right");
  std::int32_t flags = PlaneFlags(planes);
  // The pitch bit must agree with the pitch pointer passed below; both follow from the same
  // argument.
  if (pitch) flags |= ANA_PITCH;

  // By default the frames whose anchors lie inside the audio.
  const std::int64_t frames = OptionalInteger(
      framesObject,
      (static_cast<std::int64_t>(pcm.frames) * framesPerSecond + sampleRate - 1) / sampleRate,
      "frames");
  // At most 1024 * 1024 = 1048576, so the product and its multiple by the plane count are far from
  // overflowing.
  const std::int64_t bins = semitones * binsPerSemitone;
  // Keeps the number of spectrum values within 32 bits. The defaults have 84 * 3 = 252 bins, so 5
  // * 252 = 1260 values a frame and at most 2147483647 / 1260 = 1704352 frames; the largest grid
  // allows 409.
  RequireRange(frames, 0, std::numeric_limits<std::int32_t>::max() / (kPlaneCount * bins),
               "frames");

  // Starts from zeros, so a field not assigned below is 0. The narrowing casts that follow are
  // covered by the range checks above.
  AnalysisParams params{};
  // Counts samples per channel: a stereo signal of 8000 frames gives 8000, not 16000.
  params.sampleCount = pcm.frames;
  params.sampleRate = static_cast<std::int32_t>(sampleRate);
  params.bitsPerSample = pcm.bits;
  params.channels = pcm.channels;
  params.lowestNote = static_cast<std::int32_t>(lowestNote);
  params.semitoneCount = static_cast<std::int32_t>(semitones);
  params.binsPerSemitone = static_cast<std::int32_t>(binsPerSemitone);
  params.samplesPerCycle = static_cast<std::int32_t>(samplesPerCycle);
  params.flags = flags;
  params.frameCount = static_cast<std::int32_t>(frames);
  params.framesPerSecond = static_cast<std::int32_t>(framesPerSecond);
  params.sampleOffset = static_cast<std::int32_t>(sampleOffset);
  params.windowShape = windowShape;

  // The axes are frame, plane and bin in C order, so the values of one frame lie together: plane p
  // begins p * bins values into its frame.
  CArray<std::uint16_t> spectrum({static_cast<py::ssize_t>(frames), py::ssize_t{kPlaneCount},
                                  static_cast<py::ssize_t>(bins)});
  // A new NumPy array holds whatever was in memory. The fill is what makes planes that were not
  // asked for read 0.
  std::fill_n(spectrum.mutable_data(), spectrum.size(), std::uint16_t{0});
  // Without pitch the array has no rows, so it costs next to nothing and is never handed out.
  py::array_t<PlanePitch, py::array::c_style> pitchFrames(
      {static_cast<py::ssize_t>(pitch ? frames : 0), py::ssize_t{kPlaneCount}});
  // Clears the records byte by byte, including any padding between the fields, so no stray memory
  // reaches Python.
  if (pitch) std::memset(pitchFrames.mutable_data(), 0, static_cast<size_t>(pitchFrames.nbytes()));
  std::int32_t result = 0;
  {
    std::uint16_t* out = spectrum.mutable_data();
    // The library writes one PitchFrame per frame, here laid over the five PlanePitch records of a
    // row. The cast holds as long as PitchFrame is just those records in plane order. A null
    // pointer goes along with an unset pitch flag.
    auto* pitchOut = pitch ? reinterpret_cast<PitchFrame*>(pitchFrames.mutable_data()) : nullptr;
    py::gil_scoped_release release;
    // With zero frames the library is not called, result stays 0, and the caller gets an empty
    // array of the right shape.
    if (frames > 0) result = AnalyzeWaveData2(pcm.data, out, pitchOut, &params, a4);
  }
  // pybind11 turns std::bad_alloc into Python's MemoryError. It is thrown after the braces above,
  // with the GIL held.
  if (result != 0) throw std::bad_alloc();
  // The shape of the result depends on pitch: a pair with it, the bare spectrum without it.
  if (pitch) return py::make_tuple(spectrum, pitchFrames);
  return spectrum;
}

// Frames and values per frame of an in-place spectrum filter: the first axis
// is time, every other axis one value index.
struct FrameRange {
  std::int32_t first = 0;
  // A length counted from first, not the number of the last frame.
  std::int32_t count = 0;
};

// Reads the optional frame range that Smooth and Sharpen share. A range that leaves the spectrum
// is refused, not shortened: with 10 frames and first = 4 the default count is 6, and 7 is an
// error. first may equal the number of frames, which leaves an empty range.
FrameRange ClipFrames(const py::object& firstObject, const py::object& countObject,
                      std::int64_t frames) {
  const std::int64_t first = Integer(firstObject, "first_frame");
  RequireRange(first, 0, frames, "first_frame");
  const std::int64_t count = OptionalInteger(countObject, frames - first, "frame_count");
  RequireRange(count, 0, frames - first, "frame_count");
  return {static_cast<std::int32_t>(first), static_cast<std::int32_t>(count)};
}

// Flattens all axes after the first into one value index, since each value is filtered along time
// independently of its neighbours.
void Smooth(py::handle object, py::object first, py::object count) {
  auto spectrum = InPlace<std::uint16_t>(object, "spectrum");
  RequireNdim(spectrum, "spectrum", 1, 32);
  const std::int64_t frames = spectrum.shape(0);
  // Guards the division for a spectrum without frames. Shape (100, 5, 252) gives 126000 / 100 =
  // 1260 values a frame.
  const std::int64_t values = frames == 0 ? 0 : spectrum.size() / frames;
  if (spectrum.size() > std::numeric_limits<std::int32_t>::max()) Fail("spectrum is too large");
  const FrameRange range = ClipFrames(first, count, frames);
  // Nothing to filter, so the library is not called. The range has been checked by now, so a wrong
  // one is reported even for an empty spectrum.
  if (range.count == 0 || values == 0) return;
  // Filled by position: all frames, values per frame, first frame, frame count. The whole length
  // goes in beside the range.
  SmoothParams params{static_cast<std::int32_t>(frames), static_cast<std::int32_t>(values),
                      range.first, range.count};
  std::int32_t result = 0;
  {
    std::uint16_t* data = spectrum.mutable_data();
    py::gil_scoped_release release;
    result = SmoothSndSpc(data, &params);
  }
  if (result != 0) throw std::bad_alloc();
}

// A five-plane spectrum is sharpened plane by plane: each (frame, plane) row
// of bins is one row of the filter, so no look-back crosses into another
// plane.
void Sharpen(py::handle object, std::int64_t binsPerSemitone, py::object first,
             py::object count) {
  // The filter writes into the caller's array, so a dtype that would need a converted copy cannot
  // serve here.
  auto spectrum = InPlace<std::uint16_t>(object, "spectrum");
  RequireNdim(spectrum, "spectrum", 2, 3);
  RequireRange(binsPerSemitone, 1, std::numeric_limits<std::int32_t>::max(),
               "bins_per_semitone");
  // Limiting the total size also limits the row numbers computed below, which must fit 32 bits.
  if (spectrum.size() > std::numeric_limits<std::int32_t>::max()) Fail("spectrum is too large");
  const std::int64_t frames = spectrum.shape(0);
  const std::int64_t rowsPerFrame = spectrum.ndim() == 3 ? spectrum.shape(1) : 1;
  const std::int64_t bins = spectrum.shape(spectrum.ndim() - 1);
  const FrameRange range = ClipFrames(first, count, frames);
  if (range.count == 0) return;
  // Frame numbers become row numbers. In a five-plane spectrum, frame 2 and a count of 3 turn into
  // first row 10 and 15 rows; with two axes they stay 2 and 3.
  SharpParams params{static_cast<std::int32_t>(bins),
                     static_cast<std::int32_t>(range.first * rowsPerFrame),
                     static_cast<std::int32_t>(range.count * rowsPerFrame),
                     static_cast<std::int32_t>(binsPerSemitone)};
  std::int32_t result = 0;
  {
    std::uint16_t* data = spectrum.mutable_data();
    py::gil_scoped_release release;
    result = SharpSndSpc(data, &params);
  }
  if (result != 0) throw std::bad_alloc();
}

// Picks one plane of the spectrum and has AnlChord1 sum its semitones into twelve entries, each
// octave with its own weight.
py::array ChordProfile(py::handle object, std::int64_t startFrame, std::int64_t endFrame,
                       py::object plane, std::int64_t lowestNote, std::int64_t binsPerSemitone,
                       py::object weightsObject, bool decay) {
  const SpectrumInput s = Spectrum(object, plane, "spectrum");
  const std::int64_t semitones = Semitones(s, binsPerSemitone);
  // Leaves room for lowestNote + semitones, which is used below and would otherwise pass the
  // 32-bit limit.
  RequireRange(lowestNote, 0, std::numeric_limits<std::int32_t>::max() - semitones,
               "lowest_note");
  RequireRange(startFrame, 0, s.frames, "start_frame");
  // The end may equal the start, which selects no frames.
  RequireRange(endFrame, startFrame, s.frames, "end_frame");
  // The octave number of the highest note, plus one. From note 24 with 84 semitones the highest is
  // 107, and 107 / 12 + 1 = 9 weights cover octaves 0 .. 8. Counting starts at octave 0 even when
  // the lowest note lies higher.
  const std::int64_t octaves = (lowestNote + semitones - 1) / 12 + 1;
  CArray<double> weights;
  if (weightsObject.is_none()) {
    weights = CArray<double>(octaves);
    std::fill_n(weights.mutable_data(), octaves, 1.0);
  } else {
    const py::array view = View<double>(weightsObject, "octave_weights");
    RequireNdim(view, "octave_weights", 1, 1);
    // A longer list is accepted, so one set of weights can serve several grids; a shorter one
    // would be read past its end.
    if (view.shape(0) < octaves) {
      Fail("octave_weights must hold a weight for octaves 0 .. " + std::to_string(octaves - 1) +
           ", not " + std::to_string(view.shape(0)));
    }
    weights = Contiguous<double>(view);
  }
  ChordParams params{};
  params.semitoneCount = static_cast<std::int32_t>(semitones);
  // The stride lets the library step from frame to frame within the chosen plane and pass over the
  // others.
  params.frameStride = s.frameStride;
  params.lowestNote = static_cast<std::int32_t>(lowestNote);
  params.spectrumBase = s.array.data();
  params.binsPerSemitone = static_cast<std::int32_t>(binsPerSemitone);
  CArray<std::int32_t> profile(12);
  // Working memory for the library, sized by the grid: 84 semitones give 1108 doubles.
  std::vector<double> work(static_cast<size_t>(1024 + semitones));
  {
    std::int32_t* out = profile.mutable_data();
    const double* w = weights.data();
    py::gil_scoped_release release;
    // The plane's offset is doubled into bytes, a uint16 value taking two, and is given apart from
    // spectrumBase, which stays at the start of the array. endFrame is exclusive.
    AnlChord1(2 * s.planeOffset, &params, out, work.data(), w,
              static_cast<std::int32_t>(startFrame), static_cast<std::int32_t>(endFrame),
              decay ? 1 : 0);
  }
  return profile;
}

// Rates each template row against one profile. The inputs are a profile as ChordProfile returns it
// and templates in the same order of entries.
py::array ChordScores(py::handle profileObject, py::handle templatesObject, std::int64_t keyTonic,
                      std::int64_t bonusPercent) {
  const py::array profileView = View<std::int32_t>(profileObject, "profile");
  RequireShape(profileView, "profile", {12});
  const py::array templateView = View<double>(templatesObject, "templates");
  RequireNdim(templateView, "templates", 2, 2);
  // AnlChord2 is told how many templates there are but not how wide they are, so the width has to
  // be settled here.
  if (templateView.shape(1) != 12) Fail("templates must have shape (count, 12)");
  const std::int32_t count = Count32(templateView.shape(0), "the template count");
  RequireRange(keyTonic, 0, 11, "key_tonic");
  RequireRange(bonusPercent, std::numeric_limits<std::int32_t>::min(),
               std::numeric_limits<std::int32_t>::max(), "diatonic_bonus_percent");
  // The library gets bare pointers and no strides, so both inputs are taken in contiguous form,
  // after their shapes have passed.
  const auto profile = Contiguous<std::int32_t>(profileView);
  const auto templates = Contiguous<double>(templateView);
  // This step uses just the key fields; the spectrum fields keep their zeros, since the profile
  // already holds the sums.
  ChordParams params{};
  params.keyTonic = static_cast<std::int32_t>(keyTonic);
  params.diatonicBonusPercent = static_cast<std::int32_t>(bonusPercent);
  CArray<std::int32_t> scores(count);
  {
    std::int32_t* out = scores.mutable_data();
    py::gil_scoped_release release;
    AnlChord2(&params, profile.data(), templates.data(), out, count);
  }
  return scores;
}

// Transform size of a frame: its length, a power of two of at least 2.
std::int32_t TransformSize(std::int64_t n, const char* what) {
  // A power of two has a single bit set, so n & (n - 1) is 0: 64 & 63 gives 0, while 96 & 95 gives
  // 64 and is refused. The bit test alone would let 0 and 1 through, hence the lower bound. The
  // upper bound keeps the cast within 32 bits.
  if (n < 2 || n > (std::int64_t{1} << 30) || (n & (n - 1)) != 0) {
    Fail(std::string(what) + " must be a power of two of at least 2, not " + std::to_string(n));
  }
  return static_cast<std::int32_t>(n);
}

// Transforms each channel of a frame on its own and returns magnitudes and phases as two arrays of
// equal shape.
py::tuple Fft(py::handle object) {
  const py::array view = View<std::int16_t>(object, "samples");
  RequireNdim(view, "samples", 1, 2);
  const std::int32_t n = TransformSize(view.shape(0), "the frame length");
  const std::int64_t channels = view.ndim() == 2 ? view.shape(1) : 1;
  RequireRange(channels, 1, 64, "the channel count");
  const auto samples = Contiguous<std::int16_t>(view);
  // A real signal of n samples has n / 2 + 1 distinct bins, from 0 Hz to half the sample rate: 64
  // samples give 33.
  const py::ssize_t half = n / 2 + 1;
  std::vector<py::ssize_t> shape{half};
  // Samples come as (n, channels) but spectra go out as (channels, bins), so each channel's bins
  // lie together in a row. A one-axis input gets a one-axis result.
  if (samples.ndim() == 2) shape.insert(shape.begin(), static_cast<py::ssize_t>(channels));
  CArray<double> magnitudes(shape);
  CArray<double> phases(shape);
  std::int32_t result = 0;
  {
    double* m = magnitudes.mutable_data();
    double* p = phases.mutable_data();
    py::gil_scoped_release release;
    result = FFTWave(samples.data(), m, p, n, static_cast<std::int32_t>(channels));
  }
  if (result != 0) throw std::bad_alloc();
  return py::make_tuple(magnitudes, phases);
}

// Undoes Fft, including its change of axes: (2, 33) goes back to (64, 2). The transform size is
// not passed in; it follows from the number of bins.
py::array InverseFft(py::handle magnitudeObject, py::handle phaseObject) {
  const py::array magnitudeView = View<double>(magnitudeObject, "magnitudes");
  const py::array phaseView = View<double>(phaseObject, "phases");
  RequireNdim(magnitudeView, "magnitudes", 1, 2);
  std::vector<py::ssize_t> shape(magnitudeView.shape(), magnitudeView.shape() + magnitudeView.ndim());
  // Both arrays are read with the same size and channel count, so their shapes must be equal.
  RequireShape(phaseView, "phases", shape);
  const std::int64_t half = shape.back();
  // 33 bins give 2 * 32 = 64. One bin gives 0 and none gives -2, and TransformSize refuses both.
  const std::int32_t n = TransformSize(2 * (half - 1), "2 * (bins - 1)");
  const std::int64_t channels = magnitudeView.ndim() == 2 ? shape[0] : 1;
  RequireRange(channels, 1, 64, "the channel count");
  const auto magnitudes = Contiguous<double>(magnitudeView);
  const auto phases = Contiguous<double>(phaseView);
  std::vector<py::ssize_t> outShape{n};
  // The channel axis goes last again, which is the interleaved order of the samples.
  if (magnitudes.ndim() == 2) outShape.push_back(static_cast<py::ssize_t>(channels));
  CArray<std::int16_t> samples(outShape);
  std::int32_t result = 0;
  {
    std::int16_t* out = samples.mutable_data();
    py::gil_scoped_release release;
    result = InvFFTWave(out, magnitudes.data(), phases.data(), n,
                        static_cast<std::int32_t>(channels));
  }
  if (result != 0) throw std::bad_alloc();
  return samples;
}

// Weighs the caller's samples in place, with the number of frames as the window's length.
void Window(py::handle object, const std::string& kind) {
  const int type = IndexOf(kind, {"hann", "hamming", "triangle", "sqrt_hann"}, "window");
  Pcm pcm = PcmInPlace(object, "samples");
  void* data = MutableData(pcm);
  py::gil_scoped_release release;
  // Takes the length in frames, where Equalize and Matrix take bytes, and the window's index from
  // 0 without the shift that Matrix needs.
  WndFunc(data, pcm.frames, pcm.bits, pcm.channels, type);
}

// Turns one row of the note grid into sixteen masks over the bins of a transform of size n, which
// SpectralFilter then applies.
py::tuple SeparationWeights(py::handle gridObject, std::int64_t step, std::int64_t sampleRate,
                            std::int64_t n) {
  const py::array view = View<std::uint16_t>(gridObject, "grid");
  RequireNdim(view, "grid", 2, 2);
  if (view.shape(1) != 128) Fail("grid must have shape (steps, 128)");
  // A grid without steps leaves the empty range 0 .. -1, so no step is valid for it.
  RequireRange(step, 0, view.shape(0) - 1, "step");
  const auto grid = Contiguous<std::uint16_t>(view);
  RequireRange(sampleRate, 1, std::numeric_limits<std::int32_t>::max(), "sample_rate");
  const std::int32_t size = TransformSize(n, "n");
  const py::ssize_t half = size / 2 + 1;
  // Sixteen rows because a grid cell is a uint16 with one bit per track; row t belongs to bit t.
  CArray<double> weights({py::ssize_t{16}, half});
  CArray<double> coverage(half);
  std::int32_t result = 0;
  {
    double* w = weights.mutable_data();
    double* c = coverage.mutable_data();
    py::gil_scoped_release release;
    result = SetSsWeight(grid.data(), w, c, static_cast<std::int32_t>(step),
                         static_cast<std::int32_t>(sampleRate), size);
  }
  // A failure is reported here as a ValueError through Fail, unlike the MemoryError of the other
  // functions.
  if (result != 0) Fail("the weights could not be built");
  return py::make_tuple(weights, coverage);
}

// Multiplies the rows by one track's mask and leaves the result in the caller's array. The phases
// are not needed, so those from Fft can go into InverseFft unchanged.
void SpectralFilter(py::handle spectrumObject, py::handle weightsObject, std::int64_t track) {
  auto spectrum = InPlace<double>(spectrumObject, "spectrum");
  RequireNdim(spectrum, "spectrum", 1, 2);
  const std::int64_t half = spectrum.shape(spectrum.ndim() - 1);
  // The library wants the transform size, which is recovered from the number of bins as in
  // InverseFft.
  const std::int32_t n = TransformSize(2 * (half - 1), "2 * (bins - 1)");
  const std::int32_t rows = Count32(spectrum.ndim() == 2 ? spectrum.shape(0) : 1, "the row count");
  const py::array view = View<double>(weightsObject, "weights");
  // Ties the masks to the spectrum: 16 rows with exactly as many bins, or the filter would read
  // the wrong entries.
  RequireShape(view, "weights", {16, static_cast<py::ssize_t>(half)});
  RequireRange(track, 0, 15, "track");
  const auto weights = Contiguous<double>(view);
  double* data = spectrum.mutable_data();
  py::gil_scoped_release release;
  SpcFilter(data, weights.data(), n, rows, static_cast<std::int32_t>(track));
}

// The frame range and the refusals of the in-place spectrum filters, as
// their docstrings give them.
const char* const kFrameRangeDoc = R"doc(first_frame : int, default 0
    First frame to filter.
frame_count : int, optional
    Frames to filter; by default through the last frame.

Raises
------
ValueError
    A spectrum that is not uint16, C-contiguous and writeable, or a frame
    range outside it.
)doc";

}  // namespace

// Binds the functions above and describes them for Python's help. Defaults are converted to Python
// objects once, at registration.
void RegisterAnalysis(py::module_& m) {
  // Analyze returns arrays of PlanePitch, and pybind11 can describe them to NumPy only after this
  // registration. The strings are the field names that Python code uses.
  PYBIND11_NUMPY_DTYPE_EX(PlanePitch, pitchCents, "pitch_cents", minSample, "min_sample", maxSample,
    "max_sample", harmonicLevel, "harmonic_level", peakToPeak,
    "peak_to_peak");
  m.def("version", [] { return GetDllVer(); },
        R"doc(Return the library's version number.

Returns
-------
int
    Such as 2012031800 (year, month, day, 00).

Examples
--------
>>> korimbal.version()
2012031800)doc");

  // All arguments after the sample rate are keyword-only, which keeps the long list of integers
  // from being mixed up. The default planes become a Python list, a conversion that pybind11/stl.h
  // supplies.
  m.def("analyze", &Analyze, py::arg("pcm"), py::arg("sample_rate"), py::kw_only(),
        py::arg("lowest_note") = 24, py::arg("notes") = 84, py::arg("bins") = 3,
        py::arg("fps") = 100, py::arg("samples_per_cycle") = 8,
        py::arg("planes") = std::vector<std::string>{"left", "right", "mix"},
        py::arg("window") = "trapezoid", py::arg("pitch") = false, py::arg("a4") = 440.0,
        py::arg("frames") = py::none(), py::arg("sample_offset") = 0,
        R"doc(Compute the tone spectrum of a PCM block.

Every frame holds, for each stereo plane, the level of each pitch bin of
a grid of `notes` semitones from `lowest_note`, `bins` bins a semitone.

Parameters
----------
pcm : numpy.ndarray
    int16 or uint8 (128 is silence) samples, shape (n,) for mono or (n, 2)
    for interleaved stereo, left first; or floats with 1.0 as full scale,
    (n,) or (2, n), read as floor(x * 32768) limited to 16 bits (NaN 0).
sample_rate : int
    Samples per second per channel (Hz).
lowest_note : int, default 24
    MIDI note number of semitone 0, 0 .. 127 (69 sounds at `a4`); 24 (C1),
    as transcribe()'s.
notes : int, default 84
    Semitones in the pitch grid, 1 .. 1024 (`semitones=` too).
bins : int, default 3
    Pitch bins per semitone, 1 .. 1024; a frame holds notes * bins values
    per plane (`bins_per_semitone=` too).
fps : int, default 100
    Analysis frames per second; frame k is anchored at sample
    floor(k * sample_rate / fps) + sample_offset (`frames_per_second=` too).
samples_per_cycle : int, default 8
    An octave level is used for a bin once its rate lies below
    samples_per_cycle times the bin's frequency (samples).
planes : sequence of str, default ("left", "right", "mix")
    Which stereo planes to compute: any of "mix", "side", "mid", "left",
    "right" ("mix" also computes left and right). Mono input fills all five
    planes.
window : {"trapezoid", "hamming"}, default "trapezoid"
    The analysis window: "trapezoid" (23.76 cycles) or "hamming" (30
    cycles).
pitch : bool, default False
    Also return the pitch track.
a4 : float, default 440.0
    Frequency of note 69 (Hz).
frames : int, optional
    Frames to compute; by default the frames anchored inside the audio,
    ceil(n * fps / sample_rate).
sample_offset : int, default 0
    Samples added to every frame's anchor (signed).

Returns
-------
spectrum : numpy.ndarray
    uint16 of shape (frames, 5, notes * bins): plane 0 mix, 1 side, 2 mid,
    3 left, 4 right (korimbal.PLANES); planes not computed are 0. Bin b
    lies at note lowest_note + (b - bins // 2) / bins, so semitone s spans
    bins s * bins .. s * bins + bins - 1.
pitch : numpy.ndarray
    Only with pitch=True: a structured array of shape (frames, 5) with
    fields pitch_cents (100 per note, 6900 = a4), min_sample, max_sample,
    harmonic_level and peak_to_peak (samples on the 16-bit scale).

Raises
------
ValueError
    An argument outside its dtype, shape or range; the message names it.

Examples
--------
>>> rate = 8000
>>> tone = 0.5 * np.sin(2 * np.pi * 440 * np.arange(rate) / rate)  # A4, 1 s
>>> spectrum = korimbal.analyze(tone, rate)
>>> spectrum.shape
(100, 5, 252)
>>> int(spectrum[50, 0].argmax()) // 3 + 24  # the loudest bin's note
69)doc");

  // The docstring is put together in a temporary string; pybind11 keeps its own copy, so it may
  // vanish after the call. In the example, the value before the spike stays 0 because its backward
  // average, 0, is nearer than the centred 100.
  m.def("smooth", &Smooth, py::arg("spectrum"), py::arg("first_frame") = 0,
        py::arg("frame_count") = py::none(),
        (R"doc(Smooth a spectrum along time, in place.

Each value becomes whichever of its backward, centred and forward
three-frame averages lies closest to it.

Parameters
----------
spectrum : numpy.ndarray
    uint16, C-contiguous, writeable; axis 0 is time (frames), every other
    value index is filtered on its own, so (frames, 5, bins) from
    analyze() is taken whole.
)doc" + std::string(kFrameRangeDoc) + R"doc(
Examples
--------
>>> spectrum = np.array([[0], [0], [300], [0], [0]], np.uint16)
>>> korimbal.smooth(spectrum)
>>> spectrum.ravel().tolist()  # the spike's own averages are 100
[0, 0, 100, 0, 0])doc").c_str());

  // bins_per_semitone has to be the value the spectrum was made with, as the shape cannot show it:
  // 252 bins fit 84 notes of 3 bins as well as 63 notes of 4.
  m.def("sharpen", &Sharpen, py::arg("spectrum"), py::arg("bins_per_semitone"),
        py::arg("first_frame") = 0, py::arg("frame_count") = py::none(),
        (R"doc(Sharpen a spectrum along pitch, in place.

Parameters
----------
spectrum : numpy.ndarray
    uint16, C-contiguous, writeable: (frames, bins) or (frames, 5, bins);
    each plane of each frame is sharpened on its own.
bins_per_semitone : int
    Bins per semitone (12 * bins_per_semitone bins = one octave).
)doc" + std::string(kFrameRangeDoc) + R"doc(
Examples
--------
>>> spectrum = np.zeros((1, 36), np.uint16)  # one frame, 12 semitones
>>> spectrum[0, 15:21] = [100, 200, 300, 300, 200, 100]
>>> korimbal.sharpen(spectrum, 3)
>>> spectrum[0, 15:21].tolist()  # the flanks fall, the peak stays
[75, 166, 300, 300, 166, 75])doc").c_str());

  // The defaults for the lowest note and the bins are those of analyze(), so a caller who changes
  // them there must repeat them here. Entry 0 follows the lowest note: from 24 it is C, from 21 it
  // would be A. With decay over 100 frames the weight falls from 1 to (100 - 49.5) / 100 = 0.505.
  m.def("chord_profile", &ChordProfile, py::arg("spectrum"), py::arg("start_frame"),
        py::arg("end_frame"), py::kw_only(), py::arg("plane") = py::none(),
        py::arg("lowest_note") = 24, py::arg("bins_per_semitone") = 3,
        py::arg("octave_weights") = py::none(), py::arg("decay") = false,
        R"doc(Sum a spectrum into a twelve-entry pitch-class profile.

The profile of frames start_frame .. end_frame - 1, which chord_scores()
scores against chord templates.

Parameters
----------
spectrum : numpy.ndarray
    uint16 (frames, 5, bins) from analyze(), read at `plane`, or one plane
    (frames, bins) with plane=None.
start_frame : int
    First frame of the range.
end_frame : int
    The frame after the range (exclusive).
plane : {"mix", "side", "mid", "left", "right"}, optional
    The plane of a (frames, 5, bins) spectrum; by default "mix".
lowest_note : int, default 24
    MIDI note number of semitone 0, 0 or more.
bins_per_semitone : int, default 3
    Bins per semitone; bins / bins_per_semitone semitones, at most 1024.
octave_weights : array_like, optional
    float64 weight per octave (octave = note number // 12); by default all
    1.
decay : bool, default False
    Weigh later frames less ((N - k/2) / N for frame k of N).

Returns
-------
numpy.ndarray
    int32 (12,); entry 0 is the pitch class of semitone 0.

Raises
------
ValueError
    An argument outside its dtype, shape or range.

Examples
--------
>>> rate = 8000
>>> tone = 0.5 * np.sin(2 * np.pi * 440 * np.arange(rate) / rate)
>>> profile = korimbal.chord_profile(korimbal.analyze(tone, rate), 0, 100)
>>> int(profile.argmax())  # semitone 0 is C: A is pitch class 9
9)doc");

  // In the example the weighted sums are 10 + 8 + 9 = 27 for C major and 10 + 8 + 0 = 18 for A
  // minor, so the first template wins.
  m.def("chord_scores", &ChordScores, py::arg("profile"), py::arg("templates"), py::kw_only(),
        py::arg("key_tonic") = 0, py::arg("diatonic_bonus_percent") = 0,
        R"doc(Score chord templates against a profile from chord_profile().

Parameters
----------
profile : numpy.ndarray
    int32 (12,), as chord_profile() returns it.
templates : array_like
    float64 (count, 12): a weight per profile index.
key_tonic : int, default 0
    Pitch class 0 .. 11 of the major key's tonic.
diatonic_bonus_percent : int, default 0
    Bonus for templates inside the key, as a percentage of the profile's
    largest entry.

Returns
-------
numpy.ndarray
    int32 (count,): the score of each template.

Raises
------
ValueError
    An argument outside its dtype, shape or range.

Examples
--------
>>> profile = np.array([10, 0, 0, 0, 8, 0, 0, 9, 0, 0, 0, 0], np.int32)
>>> c_major = [1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0]
>>> a_minor = [1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0]
>>> scores = korimbal.chord_scores(profile, [c_major, a_minor])
>>> int(scores.argmax())
0)doc");

  m.def("fft", &Fft, py::arg("samples"),
        R"doc(Compute the unwindowed spectrum of one frame.

Parameters
----------
samples : numpy.ndarray
    int16 (n,) or (n, channels), n a power of two of at least 2.

Returns
-------
magnitudes : numpy.ndarray
    float64 of shape (n/2 + 1,) or (channels, n/2 + 1); bin k lies at
    k * sample_rate / n Hz. A cosine of amplitude A on bin k reads about
    A/2.
phases : numpy.ndarray
    float64 of the same shape, in radians.

Raises
------
ValueError
    samples that are not int16, or a length that is no power of two.

Examples
--------
>>> frame = (1000 * np.cos(2 * np.pi * 4 * np.arange(64) / 64)).astype(np.int16)
>>> magnitudes, phases = korimbal.fft(frame)
>>> magnitudes.shape, int(magnitudes.argmax()), round(float(magnitudes[4]))
((33,), 4, 500))doc");

  m.def("ifft", &InverseFft, py::arg("magnitudes"), py::arg("phases"),
        R"doc(Compute the frame whose spectrum fft() gives.

Parameters
----------
magnitudes : array_like
    float64 (bins,) or (channels, bins), 2 * (bins - 1) a power of two.
phases : array_like
    float64 of the same shape, in radians.

Returns
-------
numpy.ndarray
    int16 (n,) or (n, channels) with n = 2 * (bins - 1), limited to
    -32768 .. 32767.

Raises
------
ValueError
    Shapes that differ, or 2 * (bins - 1) no power of two.

Examples
--------
>>> frame = (1000 * np.cos(2 * np.pi * 4 * np.arange(64) / 64)).astype(np.int16)
>>> again = korimbal.ifft(*korimbal.fft(frame))
>>> again.dtype.name, int(np.abs(again - frame).max()) <= 1
('int16', True))doc");

  // In the example the Hann factor at sample 1 is about 0.146 and at sample 4 exactly 1, hence 146
  // and 1000.
  m.def("apply_window", &Window, py::arg("samples"), py::arg("window") = "hann",
        R"doc(Multiply a frame by an analysis window, in place.

Parameters
----------
samples : numpy.ndarray
    int16 or uint8 (weighed around 128), (n,) or (n, 2); C-contiguous and
    writeable.
window : {"hann", "hamming", "triangle", "sqrt_hann"}, default "hann"
    The window, in its periodic form.

Raises
------
ValueError
    samples of another dtype (floats included: they would be changed in a
    copy), not C-contiguous or not writeable, or an unknown window.

Examples
--------
>>> frame = np.full(8, 1000, np.int16)
>>> korimbal.apply_window(frame)
>>> frame.tolist()
[0, 146, 499, 853, 1000, 853, 500, 146])doc");

  // Tracks 0 and 4 sounding the same note give the cell 1 + 16 = 17.
  m.def("separation_weights", &SeparationWeights, py::arg("grid"), py::arg("step"),
        py::arg("sample_rate"), py::arg("n"),
        R"doc(Build per-track harmonic masks for one step of a note grid.

Parameters
----------
grid : numpy.ndarray
    uint16 (steps, 128): bit t of cell (s, p) set when track t sounds note
    p at step s.
step : int
    The grid step, 0 .. steps - 1.
sample_rate : int
    Hz.
n : int
    The transform size (a power of two of at least 2).

Returns
-------
weights : numpy.ndarray
    float64 (16, n/2 + 1): the mask of each track, for spectral_filter().
coverage : numpy.ndarray
    float64 (n/2 + 1,).

Raises
------
ValueError
    An argument outside its dtype, shape or range, or weights that cannot
    be built.

Examples
--------
>>> grid = np.zeros((1, 128), np.uint16)
>>> grid[0, 69] = 1  # track 0 sounds A4
>>> weights, coverage = korimbal.separation_weights(grid, 0, 8000, 256)
>>> weights.shape, coverage.shape
((16, 129), (129,)))doc");

  // The masks must be built with the n of the transform: fft() of 64 samples has 33 bins, and
  // masks for n = 256 have 129 and are refused.
  m.def("spectral_filter", &SpectralFilter, py::arg("spectrum"), py::arg("weights"),
        py::arg("track"),
        R"doc(Multiply magnitude rows by one track's mask, in place.

Parameters
----------
spectrum : numpy.ndarray
    float64 (bins,) or (rows, bins), C-contiguous, writeable, as fft()
    returns it.
weights : array_like
    float64 (16, bins) from separation_weights().
track : int
    The track, 0 .. 15.

Raises
------
ValueError
    A spectrum that is not float64, C-contiguous and writeable, weights
    of another shape, or a track outside 0 .. 15.

Examples
--------
>>> grid = np.zeros((1, 128), np.uint16)
>>> weights, _ = korimbal.separation_weights(grid, 0, 8000, 64)
>>> magnitudes, _ = korimbal.fft(np.ones(64, np.int16))
>>> korimbal.spectral_filter(magnitudes, weights, 0))doc");
}

}  // namespace korimbal::python

// The name _core must match the file name of the extension, since Python derives the init
// function's name from it.
PYBIND11_MODULE(_core, m) {
  m.doc() = "The korimbal library's exports over NumPy arrays.";
  // Each call adds one family to the same module object. An exception from any of them makes the
  // import fail, so Python never sees a half-filled module.
  korimbal::python::RegisterAnalysis(m);
  korimbal::python::RegisterNotes(m);
  korimbal::python::RegisterEffects(m);
  korimbal::python::RegisterOptions(m);
  korimbal::python::RegisterTranscription(m);
  korimbal::python::RegisterCommandLine(m);
  korimbal::python::RegisterBeats(m);
}
