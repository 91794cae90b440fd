// The note chain, tempo and beat, and the library's sort.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "arrays.h"
#include "bindings.h"
#include "korimbal.h"

namespace korimbal::python {

// A note as notes() returns it: ticks, MIDI note number, velocity.
struct NoteRecord {
  // Onset and offset are in ticks. Notes() fills offset from the event's extent field.
  std::int32_t onset;
  std::int32_t offset;
  std::int32_t pitch;
  std::int32_t velocity;
};

namespace {

// Notes() divides this by the grid division in integers: 16 gives steps of 240 ticks, while 7
// gives 548 and drops the remainder.
constexpr std::int32_t kTicksPerBar = 3840;  // grid steps divide 3840 ticks
// Turns bpm into ticks per ms: 120 bpm is 120 * 960 / 60000 = 1.92.
constexpr double kTicksPerBeat = 960.0;      // a 4/4 bar of 3840 ticks
// VdToNote() is given no capacity, so the buffer that FindSegments() passes must have this full
// size.
constexpr std::int32_t kMaxSegments = KORIMBAL_MAX_NOTE_SEGMENTS;

// The note-chain settings shared by note_segments() and notes().
struct NoteSetup {
  // Keeps the sample array referenced. params.spectrumBase is a bare pointer into that array, so
  // params must not be used after this member is gone.
  SpectrumInput spectrum;
  // The braces matter: SetUpNotes() leaves the grid, polyphony and fixed velocity fields alone,
  // and without them those fields would hold indeterminate values when note_segments() passes the
  // struct on.
  NoteParams params{};
};

// Checks the Python arguments as 64-bit integers first and narrows them to the 32-bit fields of
// NoteParams afterwards, so a value too large for a field is reported instead of wrapping. The
// settings that only notes() has are added by Notes() itself.
NoteSetup SetUpNotes(py::handle object, const py::object& plane, std::int64_t lowestNote,
                     std::int64_t binsPerSemitone, std::int64_t framesPerSecond,
                     std::int64_t sensitivity, const py::object& scanLow,
                     const py::object& scanCount, bool monophonic) {
  NoteSetup setup;
  setup.spectrum = Spectrum(object, plane, "spectrum");
  const SpectrumInput& s = setup.spectrum;
  // The semitone count is needed early: it is the fallback for the scan count below, the column
  // count of the activity buffer and of the note table.
  const std::int64_t semitones = Semitones(s, binsPerSemitone);
  RequireRange(lowestNote, 0, 127, "lowest_note");
  // The lower bound of 1 also protects Notes(), which divides by this rate to get the length of
  // the audio in ms.
  RequireRange(framesPerSecond, 1, std::numeric_limits<std::int32_t>::max(),
               "frames_per_second");
  RequireRange(sensitivity, 1, std::numeric_limits<std::int32_t>::max(), "sensitivity");
  // The scan range falls back to the whole spectrum: from lowest_note, over as many notes as there
  // are semitones. A given low note may be negative or lie outside the spectrum, since only the
  // 32-bit range is checked here.
  const std::int64_t low = OptionalInteger(scanLow, lowestNote, "scan_low_note");
  const std::int64_t count = OptionalInteger(scanCount, semitones, "scan_note_count");
  RequireRange(low, std::numeric_limits<std::int32_t>::min(),
               std::numeric_limits<std::int32_t>::max(), "scan_low_note");
  RequireRange(count, 0, std::numeric_limits<std::int32_t>::max(), "scan_note_count");

  NoteParams& p = setup.params;
  p.frameCount = s.frames;
  p.semitoneCount = static_cast<std::int32_t>(semitones);
  p.frameStride = s.frameStride;
  // This is the start of the whole array, not of the chosen plane. The plane's offset travels
  // separately, as the first argument of DelDrum().
  p.spectrumBase = s.array.data();
  p.binsPerSemitone = static_cast<std::int32_t>(binsPerSemitone);
  p.framesPerSecond = static_cast<std::int32_t>(framesPerSecond);
  p.lowestNote = static_cast<std::int32_t>(lowestNote);
  p.sensitivity = static_cast<std::int32_t>(sensitivity);
  p.scanLowNote = static_cast<std::int32_t>(low);
  p.scanNoteCount = static_cast<std::int32_t>(count);
  p.monophonic = monophonic ? 1 : 0;
  return setup;
}

// DelDrum and VdToNote: the segments of one plane, in frames.
std::vector<NoteSegment> FindSegments(const NoteSetup& setup) {
  // Runs the two stages that note_segments() and notes() share. Must be called with the GIL held,
  // because it releases the GIL itself.
  const NoteParams& p = setup.params;
  // One cell per frame and semitone. Both factors are widened before the multiplication so that a
  // long recording cannot overflow 32 bits.
  std::vector<std::uint16_t> activity(static_cast<size_t>(p.frameCount) *
                                      static_cast<size_t>(p.semitoneCount));
  std::vector<std::int32_t> work(static_cast<size_t>(p.semitoneCount));
  std::vector<NoteSegment> segments(kMaxSegments);
  std::int32_t found = 0;
  {
    // The block touches only C++ buffers and the samples that setup keeps referenced, so other
    // Python threads can run meanwhile. No Python object may be created or used inside it.
    py::gil_scoped_release release;
    // With no frames the activity buffer is empty, so both stages are skipped, found stays 0 and
    // the result is an empty list.
    if (p.frameCount > 0) {
      // planeOffset counts uint16 samples, as ContiguousPlane() uses it, while this argument is in
      // bytes, hence the factor 2: an offset of 12 samples is passed as 24. The activity written
      // here is the input of VdToNote(), so the order is fixed.
      DelDrum(2 * setup.spectrum.planeOffset, activity.data(), &p, work.data());
      found = VdToNote(activity.data(), &p, segments.data());
    }
  }
  // Cuts the full-size buffer down to the entries that VdToNote() reported.
  segments.resize(static_cast<size_t>(found));
  return segments;
}

// Copies the segments into a new structured array that Python owns. This relies on the NoteSegment
// dtype that RegisterNotes() registers.
py::array NoteSegments(py::handle object, py::object plane, std::int64_t lowestNote,
                       std::int64_t binsPerSemitone, std::int64_t framesPerSecond,
                       std::int64_t sensitivity, py::object scanLow, py::object scanCount,
                       bool monophonic) {
  const NoteSetup setup = SetUpNotes(object, plane, lowestNote, binsPerSemitone, framesPerSecond,
                                     sensitivity, scanLow, scanCount, monophonic);
  const std::vector<NoteSegment> segments = FindSegments(setup);
  py::array_t<NoteSegment> out(static_cast<py::ssize_t>(segments.size()));
  std::copy(segments.begin(), segments.end(), out.mutable_data());
  return out;
}

// The tempo map: (pieces, 3) of tick, time in ms and ticks per ms; by
// default one piece at bpm from tick 0 at 0 ms.
std::vector<TempoSegment> TempoMap(const py::object& mapObject, double bpm) {
  // Each piece is a straight line: tick = (time - timeMs) * slope + tick, as Notes() evaluates it.
  // The two middle fields are set to zero in both branches.
  std::vector<TempoSegment> map;
  // bpm is checked and used only without a map. When a map is given, bpm is ignored, even if it is
  // not a valid tempo.
  if (mapObject.is_none()) {
    RequirePositiveFinite(bpm, "bpm");
    map.push_back({0.0, 0.0, 0.0, 0.0, bpm * kTicksPerBeat / 60000.0});
    return map;
  }
  const py::array view = View<double>(mapObject, "tempo_map");
  RequireNdim(view, "tempo_map", 2, 2);
  if (view.shape(1) != 3 || view.shape(0) < 1) {
    Fail("tempo_map must have shape (pieces, 3): tick, time_ms, ticks_per_ms");
  }
  // The packed row-major layout is what lets row i be read at v[3 * i] to v[3 * i + 2], whatever
  // strides the caller's array had.
  const auto array = Contiguous<double>(view);
  const double* v = array.data();
  for (py::ssize_t i = 0; i < array.shape(0); ++i) {
    const double tick = v[3 * i], timeMs = v[3 * i + 1], slope = v[3 * i + 2];
    // The finite checks have to come before the order check, because a comparison with NaN is
    // false and would let the row through.
    RequireFinite(tick, "tempo_map ticks");
    RequireFinite(timeMs, "tempo_map times");
    RequireFinite(slope, "tempo_map slopes");
    // Only times must ascend, and equal times pass. Ticks and slopes are not compared, so a piece
    // may run backwards, which is why Notes() looks at both ends of the time span.
    if (i > 0 && timeMs < map.back().timeMs) Fail("tempo_map times must be ascending");
    map.push_back({tick, timeMs, 0.0, 0.0, slope});
  }
  return map;
}

// Checks all arguments and the table size before the costly analysis, then goes from segments in
// frames to a grid table, to events and to records in ticks.
py::array Notes(py::handle object, py::object plane, std::int64_t lowestNote,
                std::int64_t binsPerSemitone, std::int64_t framesPerSecond,
                std::int64_t sensitivity, py::object scanLow, py::object scanCount,
                bool monophonic, std::int64_t gridDivision, double bpm, py::object mapObject,
                std::int64_t maxPolyphony, py::object fixedVelocity) {
  NoteSetup setup = SetUpNotes(object, plane, lowestNote, binsPerSemitone, framesPerSecond,
                               sensitivity, scanLow, scanCount, monophonic);
  // The upper bound keeps the step at 1 tick or more. A larger division would make the integer
  // quotient 0, and the step count below would divide by it.
  RequireRange(gridDivision, 1, kTicksPerBar, "grid_division");
  RequireRange(maxPolyphony, 0, 1024, "max_polyphony");
  NoteParams& p = setup.params;
  p.gridDivision = static_cast<std::int32_t>(gridDivision);
  p.maxPolyphony = static_cast<std::int32_t>(maxPolyphony);
  // Velocity 0 is a valid fixed value, so a separate flag tells it apart from no fixed velocity.
  // With None the flag keeps its initial value.
  if (!fixedVelocity.is_none()) {
    const std::int64_t velocity = Integer(fixedVelocity, "fixed_velocity");
    RequireRange(velocity, 0, 127, "fixed_velocity");
    p.fixedVelocityOn = 1;
    p.fixedVelocity = static_cast<std::int32_t>(velocity);
  }
  // The highest column has the note lowest_note + semitones - 1. From 24, 104 semitones reach
  // exactly 127 and pass, and 105 fail. NoteSegments() has no such limit, as it returns columns
  // and not note numbers.
  if (lowestNote + p.semitoneCount > 128) {
    Fail("lowest_note + semitones must stay within MIDI notes 0 .. 127");
  }
  const std::vector<TempoSegment> map = TempoMap(mapObject, bpm);

  // The table holds every step that a segment can end on: the latest tick
  // that any piece of the map gives over the audio's time span, as steps.
  const double endMs = static_cast<double>(p.frameCount) * 1000.0 / static_cast<double>(p.framesPerSecond);
  // Starting from 0 keeps the step count at 2 or more, even for a map whose ticks are all
  // negative.
  double lastTick = 0.0;
  // A line has its maximum at an end of the interval, so two points per piece are enough. Every
  // piece is taken over the whole time span, not just its own part, which can make the table
  // larger than needed but not too small.
  for (const TempoSegment& piece : map) {
    for (const double x : {0.0, endMs}) {
      lastTick = std::max(lastTick, (x - piece.timeMs) * piece.slope + piece.tick);
    }
  }
  const double stepTicks = static_cast<double>(kTicksPerBar / p.gridDivision);
  // The floor gives the index of the step that holds the last tick, and the 2 makes room for that
  // step and one after it. Example: 1000 frames at 100 per second last 10000 ms. At 1.92 ticks per
  // ms that is 19200 ticks, and with steps of 240 the result is 80 + 2 = 82. The cap also turns an
  // infinite tick into a finite number.
  const double steps = std::floor(std::min(lastTick, 2147483647.0) / stepTicks) + 2.0;
  // The product is formed in double, so it cannot wrap. The shift binds tighter than the
  // comparison: the limit is 268435456 cells, which at 4 bytes each is 1 GiB.
  if (steps * static_cast<double>(p.semitoneCount) > 1 << 28) {
    Fail("the tempo map gives too many grid steps for the audio (" + std::to_string(steps) + ")");
  }
  const auto stepCount = static_cast<std::int32_t>(steps);

  // Has to stay outside the block below: FindSegments() releases the GIL itself, and releasing it
  // twice in one thread is an error.
  const std::vector<NoteSegment> segments = FindSegments(setup);
  // The vector starts with all cells at zero, and zero means an empty cell to the count below.
  std::vector<std::int32_t> table(static_cast<size_t>(stepCount) *
                                  static_cast<size_t>(p.semitoneCount));
  std::vector<std::int32_t> limitWork(KORIMBAL_LIMITNOTE_WORK_SIZE);
  std::vector<NoteEvent> events;
  {
    py::gil_scoped_release release;
    // Places the segments on the grid by way of the tempo map. This is the step where frames
    // become grid steps.
    CreateNoteTable(table.data(), segments.data(), &p, static_cast<std::int32_t>(segments.size()),
                    map.data(), static_cast<std::int32_t>(map.size()));
    // Works on the table in place and must run before the cells are counted, so that the count
    // matches the table that CreateNoteData() reads.
    LimitNote(table.data(), &p, limitWork.data(), stepCount);
    // One record per onset cell at most, and every onset cell is non-zero.
    events.resize(static_cast<size_t>(
        std::count_if(table.begin(), table.end(), [](std::int32_t c) { return c != 0; })));
    // The count above is only an upper bound, so the vector is cut to the number really written
    // before it is sorted and copied.
    const std::int32_t written = CreateNoteData(table.data(), events.data(), &p, stepCount);
    events.resize(static_cast<size_t>(written));
    SortNote(events.data(), written);
  }
  // Allocating the array needs the GIL, so it happens after the block has ended.
  py::array_t<NoteRecord> out(static_cast<py::ssize_t>(events.size()));
  NoteRecord* records = out.mutable_data();
  for (size_t i = 0; i < events.size(); ++i) {
    // The note word packs number and velocity together, and the two helpers take it apart.
    records[i] = {events[i].start, events[i].extent, KorimbalNoteNumber(events[i].noteWord),
                  KorimbalNoteVelocity(events[i].noteWord)};
  }
  return out;
}

// One plane as contiguous frames for the onset curve.
CArray<std::uint16_t> ContiguousPlane(const SpectrumInput& s) {
  // When the stride equals the bin count there are no other values between frames, so the array
  // itself is returned and no samples are copied.
  if (s.frameStride == s.bins) return s.array;
  CArray<std::uint16_t> plane({static_cast<py::ssize_t>(s.frames), static_cast<py::ssize_t>(s.bins)});
  const std::uint16_t* from = s.array.data() + s.planeOffset;
  std::uint16_t* to = plane.mutable_data();
  for (std::int32_t f = 0; f < s.frames; ++f) {
    // The index is widened to 64 bits because frame times stride can exceed 32 bits. With 12 bins
    // and a stride of 60, frame 2 is read 120 samples after the plane's start and written at
    // sample 24.
    std::copy_n(from + static_cast<std::int64_t>(f) * s.frameStride, s.bins,
                to + static_cast<std::int64_t>(f) * s.bins);
  }
  return plane;
}

// Returns two curves with one value per frame. Tempo() calls this too and takes the onset curve by
// its position in the tuple, so the order of the pair must stay.
py::tuple OnsetCurve(py::handle object, py::object plane, std::int64_t peakWindow) {
  const SpectrumInput s = Spectrum(object, plane, "spectrum");
  if (s.frames < 1) Fail("spectrum must hold at least one frame");
  RequireRange(peakWindow, 0, std::numeric_limits<std::int32_t>::max(), "peak_window");
  // Without a plane every value of a frame counts.
  const bool wholeFrames = plane.is_none();
  const CArray<std::uint16_t> values = wholeFrames ? s.array : ContiguousPlane(s);
  // Must match the array chosen above, since the library walks it by this count: the whole stride
  // for the original array, or just the bins for a packed plane.
  const std::int32_t valuesPerFrame = wholeFrames ? s.frameStride : s.bins;
  CArray<std::int32_t> flux(s.frames);
  CArray<std::int32_t> onset(s.frames);
  {
    // Both pointers are fetched before the GIL is released, because mutable_data() works on a
    // Python object and can throw.
    std::int32_t* f = flux.mutable_data();
    std::int32_t* o = onset.mutable_data();
    py::gil_scoped_release release;
    wfd2dvol_awd(values.data(), f, o, s.frames, valuesPerFrame,
                 static_cast<std::int32_t>(peakWindow));
  }
  return py::make_tuple(flux, onset);
}

// The common end of tempo() and tempo_from_onsets(). It narrows the arguments after checking them,
// so callers may pass the rate and hint unchecked.
py::tuple TempoOfOnsets(const CArray<std::int32_t>& onset, std::int64_t rate, std::int64_t hint) {
  RequireRange(rate, 1, std::numeric_limits<std::int32_t>::max(), "frames_per_second");
  RequireRange(hint, 0, std::numeric_limits<std::int32_t>::max(), "hint");
  const std::int32_t count = Count32(onset.size(), "the onset sample count");
  // The hint selects the scan and with it the number of entries written, so this size and the hint
  // passed below must agree: 180 entries for the full scan, 101 for a fine one.
  CArray<double> curve(hint == 0 ? KORIMBAL_TEMPO_CURVE_SIZE : KORIMBAL_FINE_TEMPO_CURVE_SIZE);
  double best = 0.0;
  std::int32_t downbeat = 0;
  std::int32_t result = 0;
  {
    double* c = curve.mutable_data();
    py::gil_scoped_release release;
    result = dfttempo_awd(c, onset.data(), count, static_cast<std::int32_t>(rate),
                          static_cast<std::int32_t>(hint), &best, &downbeat);
  }
  // A non-zero result is reported as a failed allocation, which pybind11 raises in Python as
  // MemoryError. It is thrown after the block, with the GIL held again.
  if (result != 0) throw std::bad_alloc();
  return py::make_tuple(best, downbeat, curve);
}

// There is one onset value per frame, so the frame rate doubles as the sample rate of the curve.
// Rate and hint are checked only after the onset curve has been computed, and the flux is dropped.
py::tuple Tempo(py::handle object, py::object plane, std::int64_t framesPerSecond,
                std::int64_t peakWindow, std::int64_t hint) {
  const py::tuple curves = OnsetCurve(object, plane, peakWindow);
  return TempoOfOnsets(curves[1].cast<CArray<std::int32_t>>(), framesPerSecond, hint);
}

py::tuple TempoFromOnsets(py::handle onsetObject, std::int64_t rate, std::int64_t hint) {
  const py::array view = View<std::int32_t>(onsetObject, "onset");
  RequireNdim(view, "onset", 1, 1);
  // Checks the length before Contiguous() is asked for the data. TempoOfOnsets() takes the count
  // again for its own use.
  Count32(view.size(), "the onset sample count");
  return TempoOfOnsets(Contiguous<std::int32_t>(view), rate, hint);
}

py::tuple KeyTempo(py::handle pressObject, py::handle audioObject, std::int64_t beatsPerBar) {
  const py::array pressView = View<std::int32_t>(pressObject, "press_times");
  RequireNdim(pressView, "press_times", 1, 1);
  const py::array audioView = View<double>(audioObject, "audio_curve");
  // The length must be that of a full scan. A curve that tempo() made with a hint has 101 entries
  // and is refused.
  RequireShape(audioView, "audio_curve", {KORIMBAL_TEMPO_CURVE_SIZE});
  RequireRange(beatsPerBar, 1, std::numeric_limits<std::int32_t>::max(), "beats_per_bar");
  const std::int32_t count = Count32(static_cast<std::int64_t>(pressView.size()), "the press count");
  const auto presses = Contiguous<std::int32_t>(pressView);
  const auto audio = Contiguous<double>(audioView);
  CArray<double> keyCurve(KORIMBAL_TEMPO_CURVE_SIZE);
  // A new numpy array is not cleared, so the curve is set to zero before the library gets it.
  std::fill_n(keyCurve.mutable_data(), KORIMBAL_TEMPO_CURVE_SIZE, 0.0);
  KeyTempoResult result{};
  std::int32_t measured = 0;
  {
    double* k = keyCurve.mutable_data();
    py::gil_scoped_release release;
    measured = MeasKeyTempo(k, audio.data(), presses.data(), count,
                            static_cast<std::int32_t>(beatsPerBar), &result);
  }
  // A non-zero result means that nothing was measured, so the result struct and the curve are not
  // returned. The 256 bpm in the message corresponds to a beat of 60000 / 256 = 234.375 ms.
  if (measured != 0) {
    Fail("the key presses allow no tempo measurement (fewer than 2, the last not after the "
         "first, or faster than 256 bpm)");
  }
  return py::make_tuple(result.tempo, result.barOffsetMs, result.keyTempo, keyCurve);
}

std::int32_t KeyTime(py::handle pressObject, std::int64_t beatsPerBar, double tempo) {
  const py::array view = View<std::int32_t>(pressObject, "press_times");
  RequireNdim(view, "press_times", 1, 1);
  // An empty array is refused here, whereas KeyTempo() leaves too few presses to the library's
  // return code.
  if (view.size() < 1) Fail("press_times must hold at least one press");
  RequireRange(beatsPerBar, 1, std::numeric_limits<std::int32_t>::max(), "beats_per_bar");
  RequirePositiveFinite(tempo, "tempo");
  const std::int32_t count = Count32(view.size(), "the press count");
  const auto presses = Contiguous<std::int32_t>(view);
  // Declared last so that it is destroyed first: the GIL is held again before the arrays above
  // drop their references. The returned integer is plain and needs no GIL.
  py::gil_scoped_release release;
  return MeasKeyTime(presses.data(), count, static_cast<std::int32_t>(beatsPerBar), tempo);
}

// Sorts a copy and carries the original indices along, so the caller's array stays as it was and
// other columns can be reordered with the second result.
py::tuple Sort(py::handle keyObject) {
  const py::array view = View<std::int32_t>(keyObject, "keys");
  RequireNdim(view, "keys", 1, 1);
  const std::int32_t count = Count32(view.size(), "the key count");
  const auto keys = Contiguous<std::int32_t>(view);
  CArray<std::int32_t> sorted(count);
  CArray<std::int32_t> order(count);
  std::int32_t* k = sorted.mutable_data();
  std::int32_t* o = order.mutable_data();
  std::copy_n(keys.data(), count, k);
  // Starts as the identity, and QuickSort() moves these entries together with the keys. For the
  // keys 30, 10, 20 the indices 0, 1, 2 end as 1, 2, 0.
  for (std::int32_t i = 0; i < count; ++i) o[i] = i;
  {
    py::gil_scoped_release release;
    QuickSort(k, o, count);
  }
  return py::make_tuple(sorted, order);
}

// Shared by the docs of note_segments() and notes(). It ends without a line break, so the text
// appended to it must begin with one; notes() simply goes on with its further parameters.
const char* const kSpectrumDoc = R"doc(
Parameters
----------
spectrum : numpy.ndarray
    uint16 (frames, 5, bins) from analyze(), read at `plane`, or one plane
    (frames, bins) with plane=None.
plane : {"mix", "side", "mid", "left", "right"}, optional
    The plane of a (frames, 5, bins) spectrum; by default "mix".
lowest_note : int, default 24
    MIDI note number of semitone 0 (0 .. 127).
bins_per_semitone : int, default 3
    Bins per semitone of the spectrum.
frames_per_second : int, default 100
    Analysis frames per second.
sensitivity : int, default 100
    The note threshold is 100000 / sensitivity on the activity scale
    (0 .. 65535).
scan_low_note : int, optional
    The lowest note scanned; by default lowest_note.
scan_note_count : int, optional
    The notes scanned from scan_low_note; by default every semitone of the
    spectrum.
monophonic : bool, default False
    Keep the one strongest fundamental per frame.)doc";

}  // namespace

// Registers the two record dtypes first, since the arrays returned by note_segments() and notes()
// depend on them, and then binds the functions.
void RegisterNotes(py::module_& m) {
  PYBIND11_NUMPY_DTYPE(korimbal::python::NoteRecord, onset, offset, pitch, velocity);
  // The EX form gives the fields Python-style names that differ from the C++ members. Scripts use
  // these names, so changing one breaks them.
  PYBIND11_NUMPY_DTYPE_EX(NoteSegment, startFrame, "start_frame", endFrame, "end_frame", column,
    "column", level, "level");
  // The first literal is wrapped in std::string because two plain literals or pointers cannot be
  // joined with a plus.
  const std::string segmentsDoc =
      std::string("Find the note segments of one spectrum plane, in analysis frames.\n") + kSpectrumDoc + R"doc(

Returns
-------
numpy.ndarray
    A structured array with fields start_frame, end_frame (exclusive),
    column (note = lowest_note + column) and level (0 .. 65535), by
    column, then time.

Raises
------
ValueError
    An argument outside its dtype, shape or range.

Examples
--------
>>> rate = 8000
>>> tone = 0.5 * np.sin(2 * np.pi * 440 * np.arange(rate) / rate)
>>> segments = korimbal.note_segments(korimbal.analyze(tone, rate))
>>> sorted(set((segments["column"] + 24).tolist()))
[69])doc";
  // pybind11 matches the names to the C++ parameters by position, so this list must follow the
  // order of NoteSegments(). It also keeps its own copy of the doc text, so the local string may
  // end with this function.
  m.def("note_segments", &NoteSegments, py::arg("spectrum"), py::kw_only(),
        py::arg("plane") = py::none(), py::arg("lowest_note") = 24,
        py::arg("bins_per_semitone") = 3, py::arg("frames_per_second") = 100,
        py::arg("sensitivity") = 100, py::arg("scan_low_note") = py::none(),
        py::arg("scan_note_count") = py::none(), py::arg("monophonic") = false,
        segmentsDoc.c_str());

  const std::string notesDoc =
      std::string("Find the notes of one spectrum plane, in musical time.\n") + kSpectrumDoc + R"doc(
grid_division : int, default 16
    Grid steps per 3840 ticks (a 4/4 bar; 960 ticks a beat), 1 .. 3840.
bpm : float, default 120.0
    Constant tempo (beats per minute) when tempo_map is None.
tempo_map : array_like, optional
    float64 (pieces, 3): tick, time (ms), ticks per ms of each piece, in
    ascending time.
max_polyphony : int, default 8
    Most notes sounding at one grid step, 0 .. 1024.
fixed_velocity : int, optional
    0 .. 127 for every note; None for velocities from the note levels.

Returns
-------
numpy.ndarray
    A structured array with fields onset and offset (ticks), pitch (MIDI
    note number) and velocity (0 .. 127), ordered by onset.

Raises
------
ValueError
    An argument outside its dtype, shape or range, or lowest_note plus the
    spectrum's semitones beyond MIDI note 127.

Examples
--------
>>> rate = 8000
>>> tone = 0.5 * np.sin(2 * np.pi * 440 * np.arange(rate) / rate)
>>> found = korimbal.notes(korimbal.analyze(tone, rate))
>>> found["pitch"].tolist(), int(found["onset"][0]) % 240  # on the 16th grid
([69], 0))doc";
  // Several neighbouring parameters have the same integer type, so two swapped names would still
  // compile and silently exchange their values. The defaults give a 240-tick grid at 1.92 ticks
  // per ms.
  m.def("notes", &Notes, py::arg("spectrum"), py::kw_only(), py::arg("plane") = py::none(),
        py::arg("lowest_note") = 24, py::arg("bins_per_semitone") = 3,
        py::arg("frames_per_second") = 100, py::arg("sensitivity") = 100,
        py::arg("scan_low_note") = py::none(), py::arg("scan_note_count") = py::none(),
        py::arg("monophonic") = false, py::arg("grid_division") = 16, py::arg("bpm") = 120.0,
        py::arg("tempo_map") = py::none(), py::arg("max_polyphony") = 8,
        py::arg("fixed_velocity") = py::none(), notesDoc.c_str());

  // plane=None means something different here than for notes(): all values of a frame are used,
  // not the mix plane. The default window of 20 gives raised windows of 5 frames, or 50 ms at 100
  // frames per second.
  m.def("onset_curve", &OnsetCurve, py::arg("spectrum"), py::kw_only(),
        py::arg("plane") = py::none(), py::arg("peak_window") = 20,
        R"doc(Compute the flux and onset curve of a spectrum.

Parameters
----------
spectrum : numpy.ndarray
    uint16 (frames, 5, bins), read whole (every value of a frame) when
    plane is None, or (frames, bins); at least one frame.
plane : {"mix", "side", "mid", "left", "right"}, optional
    One plane of a (frames, 5, bins) spectrum; None: the whole frames.
peak_window : int, default 20
    Frames; onset peaks are raised by half within windows of
    peak_window / 4 frames.

Returns
-------
flux : numpy.ndarray
    int32 (frames,).
onset : numpy.ndarray
    int32 (frames,), the curve tempo_from_onsets() reads.

Raises
------
ValueError
    An argument outside its dtype, shape or range, or no frame.

Examples
--------
>>> flux, onset = korimbal.onset_curve(np.zeros((10, 5, 12), np.uint16))
>>> flux.shape, onset.dtype.name
((10,), 'int32'))doc");

  // The defaults for plane and peak_window equal those of onset_curve(), so both functions work on
  // the same curve unless told otherwise.
  m.def("tempo", &Tempo, py::arg("spectrum"), py::kw_only(), py::arg("plane") = py::none(),
        py::arg("frames_per_second") = 100, py::arg("peak_window") = 20, py::arg("hint") = 0,
        R"doc(Find the tempo, first downbeat and tempo curve of a spectrum.

Parameters
----------
spectrum : numpy.ndarray
    As for onset_curve().
plane : {"mix", "side", "mid", "left", "right"}, optional
    As for onset_curve().
frames_per_second : int, default 100
    Analysis frames per second (the onset sample rate).
peak_window : int, default 20
    As for onset_curve() (frames).
hint : int, default 0
    0 for the full scan of 60 .. 239 bpm, else a whole tempo (bpm) for a
    fine scan of hint - 0.5 .. hint + 0.5.

Returns
-------
tempo : float
    The tempo in bpm.
downbeat : int
    The first downbeat in ms.
curve : numpy.ndarray
    float64 of 180 entries (entry k: k + 60 bpm), or 101 with a hint;
    largest 1.0.

Raises
------
ValueError
    An argument outside its dtype, shape or range, or no frame.

Examples
--------
>>> rate = 8000
>>> clicks = np.zeros(4 * rate, np.int16)
>>> clicks[::rate // 2] = 20000  # a click every 0.5 s: 120 bpm
>>> bpm, downbeat, curve = korimbal.tempo(korimbal.analyze(clicks, rate))
>>> round(bpm), curve.shape
(120, (180,)))doc");

  // The rate has no default, because a bare curve does not tell how it was sampled.
  m.def("tempo_from_onsets", &TempoFromOnsets, py::arg("onset"), py::arg("samples_per_second"),
        py::kw_only(), py::arg("hint") = 0,
        R"doc(Find the tempo of an onset curve, as tempo() does of a spectrum.

Parameters
----------
onset : numpy.ndarray
    int32 (samples,): an onset curve, such as onset_curve()'s.
samples_per_second : int
    The curve's samples per second.
hint : int, default 0
    As for tempo().

Returns
-------
tempo : float
    The tempo in bpm.
downbeat : int
    The first downbeat in ms.
curve : numpy.ndarray
    float64, as tempo() returns it.

Raises
------
ValueError
    An argument outside its dtype, shape or range.

Examples
--------
>>> onset = np.zeros(400, np.int32)
>>> onset[::50] = 1000  # a peak every 0.5 s at 100 samples a second
>>> bpm, downbeat, curve = korimbal.tempo_from_onsets(onset, 100)
>>> round(bpm)
120)doc");

  m.def("key_tempo", &KeyTempo, py::arg("press_times"), py::arg("audio_curve"),
        py::arg("beats_per_bar") = 4,
        R"doc(Measure the tempo of tapped key presses, combined with an audio tempo curve.

Parameters
----------
press_times : numpy.ndarray
    int32 press times in ms, one press per beat.
audio_curve : numpy.ndarray
    float64 (180,) from tempo() (full scan).
beats_per_bar : int, default 4
    Beats per bar.

Returns
-------
tempo : int
    The tempo, bpm.
bar_offset : int
    The bar offset, ms.
key_tempo : int
    The presses' own tempo, bpm.
key_curve : numpy.ndarray
    float64 (180,), the presses' tempo curve.

Raises
------
ValueError
    When the presses allow no measurement (fewer than 2, the last not
    after the first, or faster than 256 bpm), or an argument outside its
    dtype, shape or range.

Examples
--------
>>> presses = np.arange(0, 4000, 500, dtype=np.int32)  # a press every 0.5 s
>>> audio = np.zeros(180)
>>> korimbal.key_tempo(presses, audio)[:3]
(120, 0, 120))doc");

  // Unlike key_tempo(), beats_per_bar has no default here, as the tempo that follows it is
  // required.
  m.def("key_time", &KeyTime, py::arg("press_times"), py::arg("beats_per_bar"), py::arg("tempo"),
        R"doc(Find the bar offset of key presses at a tempo.

Parameters
----------
press_times : numpy.ndarray
    int32 press times in ms, press i on beat i; at least one.
beats_per_bar : int
    Beats per bar.
tempo : float
    The tempo, bpm.

Returns
-------
int
    The bar offset, ms.

Raises
------
ValueError
    No press, or an argument outside its dtype, shape or range.

Examples
--------
>>> presses = np.arange(250, 4000, 500, dtype=np.int32)
>>> korimbal.key_time(presses, 4, 120.0)
250)doc");

  m.def("sort", &Sort, py::arg("keys"),
        R"doc(Sort keys with the library's sort.

The sort is not stable: equal keys come in the order the library's sort
leaves them.

Parameters
----------
keys : numpy.ndarray
    int32 (count,).

Returns
-------
sorted : numpy.ndarray
    int32 (count,): the keys in ascending order.
origin : numpy.ndarray
    int32 (count,): the index in `keys` of each sorted key.

Raises
------
ValueError
    keys that are not a one-dimensional int32 array.

Examples
--------
>>> ordered, origin = korimbal.sort(np.array([30, 10, 20], np.int32))
>>> ordered.tolist(), origin.tolist()
([10, 20, 30], [1, 2, 0]))doc");
}

}  // namespace korimbal::python
