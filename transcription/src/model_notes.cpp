#include "model_notes.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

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
  DecodeOptions decode;
  decode.onsetThreshold = static_cast<float>(options.onsetThreshold);
  decode.frameThreshold = static_cast<float>(options.frameThreshold);
  const AnalysisParams& p = spectrum.params;
  const std::vector<ModelNote> found =
      model.Transcribe(spectrum.plane.data(), p.frameCount, p.semitoneCount * p.binsPerSemitone,
                       options.threads, decode);
  std::vector<Note> notes;
  notes.reserve(found.size());
  for (const ModelNote& n : found) notes.push_back(Note{n.onset, n.offset, n.pitch, n.velocity, n.confidence});
  return notes;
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
