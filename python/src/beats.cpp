// korimbal._core's research entries of the learned beat stage: the network's
// input and activation, computed by the engine's own code, so that training
// and evaluation read exactly what `korimbal transcribe` reads.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "arrays.h"
#include "bar_pointer.h"
#include "beat_model.h"
#include "bindings.h"
#include "tempo_stage.h"

namespace korimbal::python {
namespace {

namespace tr = korimbal::transcription;

// Turns a NumPy plane into the engine's Spectrum, estimates tempo from it and passes the raw
// envelopes of that estimate to the engine's own BeatModelInput. The result has the layout that
// BeatActivation below takes as its input.
py::array_t<float> BeatModelInput(py::handle planeObject, int framesPerSecond, int lowestNote,
                                  int binsPerSemitone) {
  py::array view = View<std::uint16_t>(planeObject, "plane");
  RequireNdim(view, "plane", 2, 2);
  RequireRange(framesPerSecond, 20, 400, "frames_per_second");
  // The lower bound of 1 matters beyond the message: the value divides the bin count below, and
  // zero there would be undefined behaviour.
  RequireRange(binsPerSemitone, 1, 9, "bins_per_semitone");
  RequireRange(lowestNote, 0, 120, "lowest_note");
  // Copied, if at all, only once type, dimensions and parameters have passed, so a refused call
  // costs no large allocation.
  const CArray<std::uint16_t> plane = Contiguous<std::uint16_t>(view);
  // The semitone count further down is an exact quotient: 264 bins at 3 per semitone give 88,
  // while 265 are refused here rather than rounded down.
  if (plane.shape(1) % binsPerSemitone != 0) Fail("plane: its bins are not a whole number of semitones");
  tr::Spectrum spectrum;
  spectrum.params.frameCount = Count32(plane.shape(0), "plane frames");
  spectrum.params.framesPerSecond = framesPerSecond;
  spectrum.params.lowestNote = lowestNote;
  spectrum.params.binsPerSemitone = binsPerSemitone;
  spectrum.params.semitoneCount = static_cast<std::int32_t>(plane.shape(1) / binsPerSemitone);
  // Values go over row by row, so bin b of frame f lands at f * bins + b. The spectrum owns this
  // copy, so the work without the GIL reads no NumPy memory.
  spectrum.plane.assign(plane.data(), plane.data() + plane.size());
  std::vector<float> input;
  {
    py::gil_scoped_release release;
    tr::TranscriptionOptions options;
    options.threads = 1;  // the table's 0 (one per core) is resolved by Transcribe() alone
    // Must run first: its raw envelopes are an argument of the feature computation.
    const tr::TempoEstimate tempo = tr::EstimateTempo(spectrum, options);
    input = tr::BeatModelInput(spectrum, tempo.envelopes.raw);
  }
  // The row count comes from the flat result, not from the plane's frame count. With 27 features a
  // frame, 27000 values make 1000 rows.
  const auto frames = static_cast<py::ssize_t>(input.size() / tr::kBeatFeatures);
  py::array_t<float> out({frames, static_cast<py::ssize_t>(tr::kBeatFeatures)});
  std::copy(input.begin(), input.end(), out.mutable_data());
  return out;
}

// Runs the network over a (frames, features) array and returns its outputs as a dict whose keys
// BeatGridOf reads back, so a renamed key has to change in both functions.
py::dict BeatActivation(py::handle inputObject, const std::string& weights, int threads) {
  py::array array = AsArray(inputObject, "input");
  RequireNdim(array, "input", 2, 2);
  // Other dtypes are cast to float32 here, float64 with a loss of precision, where View would
  // refuse or keep them.
  auto floats = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(array);
  if (floats.shape(1) != tr::kBeatFeatures) Fail("input: needs " + std::to_string(tr::kBeatFeatures) + " features a frame");
  RequireRange(threads, 1, 1024, "threads");
  // A private copy, taken while the GIL is held, so that other Python threads cannot change the
  // features during the run.
  const std::vector<float> input(floats.data(), floats.data() + floats.size());
  tr::BeatActivation activation;
  try {
    py::gil_scoped_release release;
    // Declared outside the choice below so that a model read from a file outlives the Run call
    // that uses it.
    const tr::BeatModel loaded = weights.empty() ? tr::BeatModel() : tr::BeatModel::Load(weights);
    const tr::BeatModel& model = weights.empty() ? tr::BuiltInBeatModel() : loaded;
    // Count32 may throw here without the GIL: it builds only C++ strings and a C++ exception, and
    // touches no Python object.
    activation = model.Run(input, Count32(floats.shape(0), "input frames"), threads);
  } catch (const tr::BeatModelError& e) {
    // Unwinding has already taken the GIL back by now, as the release object lives inside the try
    // block. The caller sees a ValueError with the model's message.
    Fail(e.what());
  }
  py::array_t<float> beat(activation.frames), downbeat(activation.frames), compound(activation.Rows());
  // beat and downbeat have one value per frame; compound and tempo have one row per stride, tempo
  // being stored row by row with tempoClasses values each.
  py::array_t<float> tempo({static_cast<py::ssize_t>(activation.Rows()), static_cast<py::ssize_t>(activation.tempoClasses)});
  std::copy(activation.beat.begin(), activation.beat.end(), beat.mutable_data());
  std::copy(activation.downbeat.begin(), activation.downbeat.end(), downbeat.mutable_data());
  std::copy(activation.compound.begin(), activation.compound.end(), compound.mutable_data());
  std::copy(activation.tempo.begin(), activation.tempo.end(), tempo.mutable_data());
  py::dict out;
  out["beat"] = beat;
  out["downbeat"] = downbeat;
  out["compound"] = compound;
  out["tempo"] = tempo;
  out["lowestBpm"] = activation.lowestBpm;
  out["highestBpm"] = activation.highestBpm;
  // For the caller's information: BeatGridOf ignores this entry and relies on the compiled
  // kStride.
  out["stride"] = tr::BeatActivation::kStride;
  return out;
}

// Rebuilds a BeatActivation from the dict, checks that its arrays agree in length, and decodes it
// into a beat grid. Decoding apart from the network lets one activation be tried with many decoder
// settings.
py::dict BeatGridOf(py::dict activation, double minBpm, double maxBpm, double bpmHint, int threads,
                   py::dict decoderObject) {
  // Constants that the dict leaves out keep the defaults of BarPointerOptions.
  tr::BarPointerOptions decoder;
  for (auto item : decoderObject) {
    const auto key = item.first.cast<std::string>();
    const auto value = item.second.cast<double>();
    if (key == "tempo_change_cost") {
      decoder.tempoChangeCost = value;
    } else if (key == "prior_centre") {
      decoder.priorCentreBpm = value;
    } else if (key == "prior_width") {
      decoder.priorWidth = value;
    } else if (key == "tempo_prior_weight") {
      decoder.tempoPriorWeight = value;
    } else if (key == "duplex_cost") {
      decoder.duplexCost = value;
    } else if (key == "sextuple_cost") {
      decoder.sextupleCost = value;
    } else if (key == "quintuple_cost") {
      decoder.quintupleCost = value;
    } else if (key == "compound_share") {
      decoder.compoundShare = value;
    } else {
      // Refusing unknown keys keeps a misspelt constant from silently leaving its default in
      // force.
      Fail("decoder: no constant '" + key + "'");
    }
  }
  using Floats = py::array_t<float, py::array::c_style | py::array::forcecast>;
  // Checked up front so that a missing entry gives a ValueError with a hint instead of a bare
  // KeyError from the lookups below.
  for (const char* key : {"beat", "downbeat", "compound", "tempo", "lowestBpm", "highestBpm"}) {
    if (!activation.contains(key)) Fail(std::string("activation: no '") + key + "' (give beat_activation's result)");
  }
  auto beat = Floats::ensure(AsArray(activation["beat"], "beat"));
  auto downbeat = Floats::ensure(AsArray(activation["downbeat"], "downbeat"));
  auto compound = Floats::ensure(AsArray(activation["compound"], "compound"));
  auto tempo = Floats::ensure(AsArray(activation["tempo"], "tempo"));
  if (beat.ndim() != 1 || downbeat.ndim() != 1 || beat.size() != downbeat.size()) {
    Fail("beat and downbeat must be 1-D arrays of one length");
  }
  tr::BeatActivation a;
  // Set before the next check, because Rows() derives the expected row count from it.
  a.frames = Count32(beat.size(), "beat frames");
  // At least two tempo classes are needed, since their spacing divides by classes - 1. For
  // example, three classes from 40 to 160 bpm stand at 40, 80 and 160.
  if (compound.ndim() != 1 || compound.size() != a.Rows() || tempo.ndim() != 2 || tempo.shape(0) != a.Rows() ||
      tempo.shape(1) < 2) {
    Fail("compound and tempo must have a row every " + std::to_string(tr::BeatActivation::kStride) + " frames");
  }
  a.beat.assign(beat.data(), beat.data() + beat.size());
  a.downbeat.assign(downbeat.data(), downbeat.data() + downbeat.size());
  a.compound.assign(compound.data(), compound.data() + compound.size());
  a.tempo.assign(tempo.data(), tempo.data() + tempo.size());
  a.tempoClasses = Count32(tempo.shape(1), "tempo classes");
  a.lowestBpm = activation["lowestBpm"].cast<double>();
  a.highestBpm = activation["highestBpm"].cast<double>();
  // Written as a negated condition so that NaN, for which every comparison is false, is refused
  // too.
  if (!(a.lowestBpm > 0 && a.highestBpm > a.lowestBpm)) Fail("activation: lowestBpm and highestBpm out of order");
  tr::TranscriptionOptions options;
  options.minBpm = minBpm;
  options.maxBpm = maxBpm;
  options.bpmHint = bpmHint;
  options.threads = threads;
  // Declared outside the block so that the result survives it: the dict below can only be built
  // once the GIL is held again.
  tr::BeatGrid grid;
  {
    py::gil_scoped_release release;
    grid = tr::ModelBeatGrid(a, options, decoder);
  }
  py::dict out;
  out["beats"] = grid.beats;
  out["downbeats"] = grid.Downbeats();
  out["tempo"] = grid.tempo;
  out["beatsPerBar"] = grid.beatsPerBar;
  out["beatUnit"] = grid.beatUnit;
  out["unitsPerBeat"] = grid.unitsPerBeat;
  out["confidence"] = grid.confidence;
  return out;
}

}  // namespace

void RegisterBeats(py::module_& m) {
  // The py::arg entries are matched to the C++ parameters by position, so both lists must keep the
  // same order.
  m.def("_beat_model_input", &BeatModelInput, py::arg("plane"), py::arg("frames_per_second") = 100,
        py::arg("lowest_note") = 24, py::arg("bins_per_semitone") = 3,
        "The beat model's input of a mix plane (frames x bins uint16): float32, 100 frames a second "
        "x 27 features (the onset curve, band fluxes, band levels, harmonic change), as the engine computes it.");
  m.def("_beat_activation", &BeatActivation, py::arg("input"), py::arg("weights") = "", py::arg("threads") = 1,
        "The beat model's activation of beat_model_input's features, with the built-in weights or "
        "those of a file: a dict of the beat and downbeat probabilities per frame, and every "
        "`stride` frames the compound metre's probability and the tempo classes' chances "
        "(class i at lowestBpm (highestBpm / lowestBpm)^(i / (classes - 1)) bpm).");
  // The default decoder dict is created once, at registration, and shared by all calls that omit
  // it; BeatGridOf must therefore only read it.
  m.def("_beat_grid", &BeatGridOf, py::arg("activation"), py::arg("min_bpm") = 40.0,
        py::arg("max_bpm") = 250.0, py::arg("bpm_hint") = 0.0, py::arg("threads") = 1,
        py::arg("decoder") = py::dict(),
        "The learned beat stage's grid of an activation (100 frames a second): the bar-pointer "
        "decoder's beats, downbeats, tempo, metre and confidence, as the engine makes them; "
        "`decoder` may set its constants (tempo_change_cost, prior_centre, prior_width, tempo_prior_weight, "
        "duplex_cost, sextuple_cost, quintuple_cost, compound_share) for choosing them.");
}

}  // namespace korimbal::python
