// The learned note stage: the note model's posteriors of the analysed plane,
// decoded into notes. The other note stage, the library's chain, is in
// spectral_notes.h.
#pragma once

#include <string>
#include <vector>

#include "korimbal/transcription/transcription.h"
#include "note_model.h"
#include "plane_stream.h"

namespace korimbal::transcription {

// The weights built into the engine, read once.
const NoteModel& BuiltInNoteModel();

// The model the options name: the built-in one, or the weights file of
// options.noteModel. Throws InputError naming the file when it cannot be
// used.
NoteModel LoadNoteModel(const std::string& path);

// The model's notes as the plane streams: its units of kChunkFrames frames
// are run as soon as the frames they read (Context() either side) are in,
// side by side, and their posteriors decoded in order (NoteDecoder), so
// that only a unit's worth of posteriors is held. The plane must have the
// model's geometry (ValidateOptions holds the options to it).
class ModelStage : public PlaneStage {
 public:
  ModelStage(const NoteModel& model, const AnalysisParams& params, const TranscriptionOptions& options);
  void Plan(const PlaneWindow& window, std::vector<std::function<void()>>& jobs) override;
  void Merge() override;
  std::int32_t Needs() const override;
  // Once every frame is in. Where the model gave values that are not finite
  // numbers, `warning` (if given) says how many and how many notes were
  // dropped for them; otherwise it is left empty.
  std::vector<Note> Finish(std::string* warning = nullptr);

 private:
  const NoteModel& model_;
  std::int32_t frames_;
  std::int32_t nextUnit_ = 0;  // the first unit not yet run
  std::vector<Posteriors> ran_;  // this step's units, in order
  NoteDecoder decoder_;
  Spares<NoteModel::Workspace> workspaces_{NoteModel::NewWorkspace};
  const PlaneWindow* window_ = nullptr;  // the stream's, for the rows the decoder reads
};

// The notes of a whole plane, through a ModelStage.
std::vector<Note> ModelNotes(const Spectrum& spectrum, const TranscriptionOptions& options,
                             const NoteModel& model, std::string* warning = nullptr);

// The notes of posteriors (DecodeNotes with the options' thresholds), their
// cents read off the plane where it is given; what the decoder set aside
// goes to `stats` where given.
std::vector<Note> DecodeModelNotes(const Posteriors& posteriors, const std::uint16_t* plane,
                                   const TranscriptionOptions& options, DecodeStats* stats,
                                   const DecoderConstants& constants = {});

// The decoder's thresholds the options set, and its constants.
DecodeOptions DecodeOptionsOf(const TranscriptionOptions& options, const DecoderConstants& constants = {});

// What the JSON says of the weights: "built-in" or the file, its CRC-32 and
// the provenance text stored with them.
NoteStageInfo DescribeNoteModel(const NoteModel& model, const std::string& source);

}  // namespace korimbal::transcription
