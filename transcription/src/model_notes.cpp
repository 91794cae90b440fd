#include "model_notes.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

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

namespace {

DecodeOptions DecodeOptionsOf(const TranscriptionOptions& options) {
  DecodeOptions decode;
  decode.onsetThreshold = static_cast<float>(options.onsetThreshold);
  decode.frameThreshold = static_cast<float>(options.frameThreshold);
  return decode;
}

}  // namespace

ModelStage::ModelStage(const NoteModel& model, const AnalysisParams& params, const TranscriptionOptions& options)
    : model_(model), frames_(std::max(0, params.frameCount)), decoder_(DecodeOptionsOf(options), frames_) {}

void ModelStage::Plan(const PlaneWindow& window, std::vector<std::function<void()>>& jobs) {
  const std::int32_t unit = NoteModel::kChunkFrames;
  const std::int32_t context = model_.Context();
  // The units whose context is in.
  std::int32_t ready = nextUnit_;
  while (ready * unit < frames_ && std::min(frames_, (ready + 1) * unit + context) <= window.end) ++ready;
  ran_.resize(static_cast<std::size_t>(ready - nextUnit_));
  for (std::int32_t u = nextUnit_; u < ready; ++u) {
    jobs.push_back([this, &window, u, unit] {
      std::shared_ptr<NoteModel::Workspace> workspace = workspaces_.Take();
      const std::int32_t first = u * unit;
      ran_[static_cast<std::size_t>(u - nextUnit_)] =
          model_.RunUnit(window.Row(window.first), window.first, frames_, first, std::min(frames_, first + unit),
                         *workspace);
      workspaces_.Give(std::move(workspace));
    });
  }
}

void ModelStage::Merge() {
  for (const Posteriors& p : ran_) decoder_.Add(p);
  nextUnit_ += static_cast<std::int32_t>(ran_.size());
  ran_.clear();
}

std::int32_t ModelStage::Needs() const {
  return std::max(0, nextUnit_ * NoteModel::kChunkFrames - model_.Context());
}

std::vector<Note> ModelStage::Finish(std::string* warning) {
  DecodeStats stats;
  std::vector<Note> notes = decoder_.Finish(&stats);
  if (warning != nullptr && stats.nonFiniteValues > 0) {
    *warning = "the note model gave " + std::to_string(stats.nonFiniteValues) +
               " values that are not finite numbers (its weights overflow): read as no note; " +
               std::to_string(stats.droppedNotes) + " notes without a finite velocity dropped";
  }
  return notes;
}

std::vector<Note> ModelNotes(const Spectrum& spectrum, const TranscriptionOptions& options,
                             const NoteModel& model, std::string* warning) {
  ModelStage stage(model, spectrum.params, options);
  FeedPlane(spectrum, {&stage}, 0, options.threads);
  return stage.Finish(warning);
}

NoteStageInfo DescribeNoteModel(const NoteModel& model, const std::string& source) {
  char checksum[16];
  std::snprintf(checksum, sizeof checksum, "%08x", static_cast<unsigned>(model.checksum()));
  return NoteStageInfo{"model", source, checksum, model.note()};
}

}  // namespace korimbal::transcription
