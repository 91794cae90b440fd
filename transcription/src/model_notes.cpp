#include "model_notes.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "analysis_stage.h"
#include "korimbal/transcription/errors.h"

namespace korimbal::transcription {

extern const std::uint8_t kBuiltInNoteModel[];
extern const std::size_t kBuiltInNoteModel_SIZE;

namespace {

// Weights files are tens of kilobytes: anything far larger is not one, and
// is refused before it is read.
constexpr std::uintmax_t kLargestWeightsFile = 16u << 20;

}  // namespace

const NoteModel& BuiltInNoteModel() {
  static const NoteModel model = NoteModel::FromBytes(
      std::vector<std::uint8_t>(kBuiltInNoteModel, kBuiltInNoteModel + kBuiltInNoteModel_SIZE),
      "the built-in note model");
  return model;
}

NoteModel LoadNoteModel(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    throw InputError(path + ": no such note model weights file");
  }
  if (std::filesystem::file_size(path, error) > kLargestWeightsFile) {
    throw InputError(path + ": too large for a note model weights file");
  }
  try {
    return NoteModel::Load(path);
  } catch (const NoteModelError& e) {
    throw InputError(e.what());
  }
}

std::vector<Note> ModelNotes(const Spectrum& spectrum, const TranscriptionOptions& options,
                             const NoteModel& model) {
  const AnalysisParams& p = spectrum.params;
  return DecodePosteriors(
      model.Run(spectrum.plane.data(), p.frameCount, p.semitoneCount * p.binsPerSemitone, options.threads),
      spectrum.plane.data(), options);
}

Spectrum AnalysisPlane(const Recording& recording, const TranscriptionOptions& options) {
  options.Check();
  return AnalyseRecording(recording, options, {});
}

Posteriors NotePosteriors(const std::uint16_t* plane, int frames, const TranscriptionOptions& options) {
  if (options.noteModel.empty()) return BuiltInNoteModel().Run(plane, frames, NoteModel::kBins, options.threads);
  return LoadNoteModel(options.noteModel).Run(plane, frames, NoteModel::kBins, options.threads);
}

std::vector<Note> DecodePosteriors(const Posteriors& posteriors, const std::uint16_t* plane,
                                   const TranscriptionOptions& options) {
  std::vector<Note> notes = DecodeNotes(posteriors, DecodeOptionsOf(options));
  if (plane != nullptr) {
    MeasureCents(notes, plane, posteriors.frames, NoteModel::kBins, NoteModel::kLowestNote,
                 NoteModel::kFramesPerSecond);
  }
  return notes;
}

DecodeOptions DecodeOptionsOf(const TranscriptionOptions& options) {
  DecodeOptions decode;
  decode.onsetThreshold = static_cast<float>(options.onsetThreshold);
  decode.frameThreshold = static_cast<float>(options.frameThreshold);
  decode.offsetThreshold = static_cast<float>(options.offsetThreshold);
  decode.minConfidence = static_cast<float>(options.minConfidence);
  return decode;
}

NoteStageInfo CheckNoteStage(const TranscriptionOptions& options) {
  if (options.noteMethod != TranscriptionOptions::NoteMethod::Model) return {"spectral", "", "", ""};
  if (options.noteModel.empty()) return DescribeNoteModel(BuiltInNoteModel(), "built-in");
  return DescribeNoteModel(LoadNoteModel(options.noteModel), options.noteModel);
}

NoteStageInfo DescribeNoteModel(const NoteModel& model, const std::string& source) {
  char checksum[16];
  std::snprintf(checksum, sizeof checksum, "%08x", static_cast<unsigned>(model.checksum()));
  return NoteStageInfo{"model", source, checksum, model.note()};
}

}  // namespace korimbal::transcription
