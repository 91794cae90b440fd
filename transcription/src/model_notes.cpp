#include "model_notes.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "analysis_stage.h"
#include "korimbal/transcription/errors.h"

namespace korimbal::transcription {

extern const std::uint8_t kBuiltInNoteModel[];
extern const std::size_t kBuiltInNoteModel_SIZE;

const NoteModel& BuiltInNoteModel() {
  static const NoteModel model = NoteModel::FromBytes(
      std::vector<std::uint8_t>(kBuiltInNoteModel, kBuiltInNoteModel + kBuiltInNoteModel_SIZE),
      "the built-in note model");
  return model;
}

NoteModel LoadNoteModel(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) throw InputError(path + ": no such note model weights file");
  if (!std::filesystem::is_regular_file(status)) {
    throw InputError(path + ": not a note model weights file (not a regular file)");
  }
  if (std::filesystem::file_size(path, error) > NoteModel::kLargestFile) {
    throw InputError(path + ": too large for a note model weights file");
  }
  try {
    return NoteModel::Load(path);
  } catch (const NoteModelError& e) {
    throw InputError(e.what());
  }
}

std::vector<Note> ModelNotes(const Spectrum& spectrum, const TranscriptionOptions& options,
                             const NoteModel& model, std::string* warning) {
  const AnalysisParams& p = spectrum.params;
  DecodeStats stats;
  std::vector<Note> notes = DecodeModelNotes(
      model.Run(spectrum.plane.data(), p.frameCount, p.semitoneCount * p.binsPerSemitone, options.threads),
      spectrum.plane.data(), options, &stats);
  if (warning != nullptr && stats.nonFiniteValues > 0) {
    *warning = "the note model gave " + std::to_string(stats.nonFiniteValues) +
               " values that are not finite numbers (its weights overflow): read as no note; " +
               std::to_string(stats.droppedNotes) + " notes without a finite velocity dropped";
  }
  return notes;
}

Spectrum AnalysisPlane(const Recording& recording, const TranscriptionOptions& given) {
  ValidateOptions(given);
  TranscriptionOptions options = given;
  options.threads = ResolvedThreads(given);
  return AnalyseRecording(recording, options, {});
}

Posteriors NotePosteriors(const std::uint16_t* plane, int frames, const TranscriptionOptions& options) {
  ValidateOptions(options);
  const int threads = ResolvedThreads(options);
  if (options.noteModel.empty()) return BuiltInNoteModel().Run(plane, frames, NoteModel::kBins, threads);
  return LoadNoteModel(options.noteModel).Run(plane, frames, NoteModel::kBins, threads);
}

std::vector<Note> DecodePosteriors(const Posteriors& posteriors, const std::uint16_t* plane,
                                   const TranscriptionOptions& options, const DecoderConstants& constants) {
  ValidateOptions(options);
  if (!(constants.restrikeThreshold >= 0 && constants.restrikeThreshold <= 1)) {
    throw std::invalid_argument("the decoder's restrike threshold must be within 0 .. 1");
  }
  return DecodeModelNotes(posteriors, plane, options, nullptr, constants);
}

std::vector<Note> DecodeModelNotes(const Posteriors& posteriors, const std::uint16_t* plane,
                                   const TranscriptionOptions& options, DecodeStats* stats,
                                   const DecoderConstants& constants) {
  std::vector<Note> notes = DecodeNotes(posteriors, DecodeOptionsOf(options, constants), stats);
  if (plane != nullptr) {
    MeasureCents(notes, plane, posteriors.frames, NoteModel::kBins, NoteModel::kLowestNote,
                 NoteModel::kFramesPerSecond);
  }
  return notes;
}

DecodeOptions DecodeOptionsOf(const TranscriptionOptions& options, const DecoderConstants& constants) {
  DecodeOptions decode;
  decode.restrikeThreshold = static_cast<float>(constants.restrikeThreshold);
  decode.onsetThreshold = static_cast<float>(options.onsetThreshold);
  decode.frameThreshold = static_cast<float>(options.frameThreshold);
  decode.offsetThreshold = static_cast<float>(options.offsetThreshold);
  decode.minConfidence = static_cast<float>(options.minConfidence);
  return decode;
}

NoteStageInfo DescribeNoteModel(const NoteModel& model, const std::string& source) {
  char checksum[16];
  std::snprintf(checksum, sizeof checksum, "%08x", static_cast<unsigned>(model.checksum()));
  return NoteStageInfo{"model", source, checksum, model.note()};
}

}  // namespace korimbal::transcription
