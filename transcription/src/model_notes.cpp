/*
 * Runs the learned note model over the analysed plane and decodes its posteriors into notes.
 * ModelStage does this piece by piece: Plan queues the units whose frames are in, Merge decodes
 * their results once those jobs have finished, and Needs tells which rows must be kept for the
 * next step. Finish comes last and closes the notes still sounding. The free functions run the
 * same steps over a whole plane, or just one of them.
 */
#include "model_notes.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "analysis_stage.h"
#include "korimbal/transcription/errors.h"
#include "worker_pool.h"

namespace korimbal::transcription {

extern const std::uint8_t kBuiltInNoteModel[];
extern const std::size_t kBuiltInNoteModel_SIZE;

const NoteModel& BuiltInNoteModel() {
  // Parsed at the first call, which the language makes safe across threads, and kept until the
  // program ends, so the reference stays valid.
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
  // If the size cannot be read, file_size returns the largest value of its type, and the file is
  // refused here too.
  if (std::filesystem::file_size(path, error) > NoteModel::kLargestFile) {
    throw InputError(path + ": too large for a note model weights file");
  }
  try {
    return NoteModel::Load(path);
  } catch (const NoteModelError& e) {
    throw InputError(e.what());
  }
}

// A negative frame count becomes 0. The decoder is built from frames_, which must therefore stay
// declared before it.
ModelStage::ModelStage(const NoteModel& model, const AnalysisParams& params, const TranscriptionOptions& options)
    : model_(model), frames_(std::max(0, params.frameCount)), decoder_(DecodeOptionsOf(options), frames_) {}

void ModelStage::Plan(const PlaneWindow& window, std::vector<std::function<void()>>& jobs) {
  window_ = &window;
  const std::int32_t unit = NoteModel::kChunkFrames;
  const std::int32_t context = model_.Context();
  // The units whose context is in.
  std::int32_t ready = nextUnit_;
  while (ready * unit < frames_ && std::min(frames_, (ready + 1) * unit + context) <= window.end) ++ready;
  // Sized before any job runs, so that jobs running side by side each write a slot of their own
  // and the vector does not move. They find it through nextUnit_, which must not change until
  // Merge.
  ran_.resize(static_cast<std::size_t>(ready - nextUnit_));
  for (std::int32_t u = nextUnit_; u < ready; ++u) {
    jobs.push_back([this, &window, u, unit] {
      // Each job takes its own workspace, because a run overwrites the buffers in it.
      std::shared_ptr<NoteModel::Workspace> workspace = workspaces_.Take();
      const std::int32_t first = u * unit;
      ran_[static_cast<std::size_t>(u - nextUnit_)] =
          model_.RunUnit(window.Row(window.first), window.first, frames_, first, std::min(frames_, first + unit),
                         *workspace);
      workspaces_.Give(std::move(workspace));
    });
  }
}

// The results lie in the order of their units, and the decoder throws if a piece does not follow
// the one before.
void ModelStage::Merge() {
  // The rows of the frames decided now are still in the window: it keeps
  // them from the first unit run this step, less its context.
  for (const Posteriors& p : ran_) decoder_.Add(p, [this](int frame) { return window_->Row(frame); });
  nextUnit_ += static_cast<std::int32_t>(ran_.size());
  ran_.clear();
}

// The earliest frame still read, either by the next unit's context or by the decoder. With units
// of 100 frames, a context of 20, three units run and the decoder at frame 298, it is min(300 -
// 20, 298) = 280.
std::int32_t ModelStage::Needs() const {
  return std::max(0, std::min(nextUnit_ * NoteModel::kChunkFrames - model_.Context(), decoder_.next()));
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

Spectrum AnalysisPlane(const Recording& recording, const TranscriptionOptions& given) {
  ValidateOptions(given);
  TranscriptionOptions options = given;
  options.threads = ResolvedThreads(given);
  WorkerPool pool(options.threads);
  // Declared after the pool, so the scope ends before the pool is destroyed.
  const WorkerPool::Scope scope(pool);
  return AnalyseRecording(recording, options, {});
}

Posteriors NotePosteriors(const std::uint16_t* plane, int frames, const TranscriptionOptions& options) {
  ValidateOptions(options);
  const int threads = ResolvedThreads(options);
  // A weights file is read anew on every call, whereas the built-in model is parsed once.
  if (options.noteModel.empty()) return BuiltInNoteModel().Run(plane, frames, NoteModel::kBins, threads);
  return LoadNoteModel(options.noteModel).Run(plane, frames, NoteModel::kBins, threads);
}

std::vector<Note> DecodePosteriors(const Posteriors& posteriors, const std::uint16_t* plane,
                                   const TranscriptionOptions& options, const DecoderConstants& constants) {
  ValidateOptions(options);
  // Written as a negated range test so that NaN, which fails every comparison, is refused as well.
  if (!(constants.restrikeThreshold >= 0 && constants.restrikeThreshold <= 1)) {
    throw std::invalid_argument("the decoder's restrike threshold must be within 0 .. 1");
  }
  return DecodeModelNotes(posteriors, plane, options, nullptr, constants);
}

std::vector<Note> DecodeModelNotes(const Posteriors& posteriors, const std::uint16_t* plane,
                                   const TranscriptionOptions& options, DecodeStats* stats,
                                   const DecoderConstants& constants) {
  std::vector<Note> notes = DecodeNotes(posteriors, DecodeOptionsOf(options, constants), stats);
  // DecodeNotes gives the decoder no rows, so cents are measured here afterwards; without a plane
  // they are not measured.
  if (plane != nullptr) {
    MeasureCents(notes, plane, posteriors.frames, NoteModel::kBins, NoteModel::kLowestNote,
                 NoteModel::kFramesPerSecond);
  }
  return notes;
}

DecodeOptions DecodeOptionsOf(const TranscriptionOptions& options, const DecoderConstants& constants) {
  // Fields not assigned here, such as minFrames and peakWindow, keep the defaults of
  // DecodeOptions.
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
  // Padded with zeros to eight digits: 0x1a2b becomes 00001a2b.
  std::snprintf(checksum, sizeof checksum, "%08x", static_cast<unsigned>(model.checksum()));
  return NoteStageInfo{"model", source, checksum, model.note()};
}

}  // namespace korimbal::transcription
