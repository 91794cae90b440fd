#include "spectral_notes.h"

#include <algorithm>
#include <cmath>

namespace korimbal::transcription {
namespace {

// Cycles of a note's frequency by which VdToNote's onsets come early.
constexpr double kOnsetLagCycles = 5.0;

NoteParams ChainParams(const AnalysisParams& p, const TranscriptionOptions& options,
                       const std::uint16_t* plane) {
  NoteParams np{};
  np.frameCount = p.frameCount;
  np.semitoneCount = p.semitoneCount;
  np.frameStride = p.semitoneCount * p.binsPerSemitone;
  np.spectrumBase = plane;
  np.binsPerSemitone = p.binsPerSemitone;
  np.framesPerSecond = p.framesPerSecond;
  np.lowestNote = p.lowestNote;
  np.gridDivision = kGridDivision;
  np.sensitivity = options.sensitivity;
  np.scanLowNote = p.lowestNote;
  np.scanNoteCount = p.semitoneCount;
  np.maxPolyphony = options.polyphony;
  np.monophonic = options.polyphony == 1 ? 1 : 0;
  return np;
}

// Note segments of the plane in frames, their onsets corrected.
std::vector<NoteSegment> FindSegments(const NoteParams& np, const Spectrum& spectrum) {
  const AnalysisParams& p = spectrum.params;
  std::vector<std::uint16_t> activity(static_cast<size_t>(p.frameCount) *
                                      static_cast<size_t>(p.semitoneCount));
  std::vector<std::int32_t> work(static_cast<size_t>(std::max(p.semitoneCount, 1)));
  DelDrum(0, activity.data(), &np, work.data());
  std::vector<NoteSegment> segments(KORIMBAL_MAX_NOTE_SEGMENTS);
  const std::int32_t found = VdToNote(activity.data(), &np, segments.data());
  segments.resize(static_cast<size_t>(found));
  // VdToNote looks for a note's steepest rise within a quarter second after
  // the frame where the note's forward quarter-second average first reaches
  // half the threshold. A low note's long window rises more slowly than
  // that, so its onset lands early, by about a third of the half window
  // (15 cycles): the onset is moved later by that much.
  for (NoteSegment& seg : segments) {
    const double f =
        spectrum.a4Frequency * std::pow(2.0, (p.lowestNote + seg.column - 69) / 12.0);
    const auto shift = static_cast<std::int32_t>(std::lround(kOnsetLagCycles / f * p.framesPerSecond));
    seg.startFrame = std::min(seg.startFrame + shift, seg.endFrame - 1);
  }
  return segments;
}

}  // namespace

std::int64_t CountNoteStarts(const std::vector<std::int32_t>& table, std::int32_t columns,
                             std::int32_t steps) {
  // CreateNoteData begins a note at every cell that is not 0, except a -1
  // that continues the note before it: a -1 after a 0 (or at step 0) is a
  // note of its own. VdToNote can give a one-frame segment of level 0,
  // whose cells are a lone -1.
  std::int64_t starts = 0;
  for (std::int32_t c = 0; c < columns; ++c) {
    bool sounding = false;
    for (std::int32_t s = 0; s < steps; ++s) {
      const std::int32_t cell = table[static_cast<size_t>(s) * static_cast<size_t>(columns) +
                                      static_cast<size_t>(c)];
      if (cell != 0 && (cell != -1 || !sounding)) ++starts;
      sounding = cell != 0;
    }
  }
  return starts;
}

std::vector<NoteSegment> FindNoteSegments(const Spectrum& spectrum,
                                          const TranscriptionOptions& options) {
  return FindSegments(ChainParams(spectrum.params, options, spectrum.plane.data()), spectrum);
}

std::vector<Note> NotesOnGrid(const std::vector<NoteSegment>& segments, const Spectrum& spectrum,
                              const TranscriptionOptions& options, const TempoMap& map) {
  const AnalysisParams& p = spectrum.params;
  NoteParams np = ChainParams(p, options, spectrum.plane.data());

  const std::vector<TempoSegment> pieces = map.LibraryPieces();
  const std::int64_t stepTicks = kTicksPerBar / kGridDivision;
  // Room for the latest end step and one step beyond, so that every note
  // ends where its run of cells ends.
  const double endTicks = map.Ticks(static_cast<double>(p.frameCount) / p.framesPerSecond);
  const std::int64_t steps = static_cast<std::int64_t>(endTicks) / stepTicks + 3;
  std::vector<std::int32_t> table(static_cast<size_t>(steps * p.semitoneCount), 0);
  CreateNoteTable(table.data(), segments.data(), &np, static_cast<std::int32_t>(segments.size()),
                  pieces.data(), static_cast<std::int32_t>(pieces.size()));
  std::vector<std::int32_t> limitWork(KORIMBAL_LIMITNOTE_WORK_SIZE);
  LimitNote(table.data(), &np, limitWork.data(), static_cast<std::int32_t>(steps));
  std::vector<NoteEvent> events(static_cast<size_t>(
      CountNoteStarts(table, p.semitoneCount, static_cast<std::int32_t>(steps))));
  const std::int32_t count =
      CreateNoteData(table.data(), events.data(), &np, static_cast<std::int32_t>(steps));
  events.resize(static_cast<size_t>(count));
  SortNote(events.data(), count);

  // Seconds through the MIDI file's tempo map, so that the file's notes and
  // these are the same.
  const MidiSong song = map.Song();
  std::vector<Note> notes;
  for (const NoteEvent& e : events) {
    if (e.extent <= e.start) continue;
    notes.push_back(Note{song.Seconds(e.start), song.Seconds(e.extent),
                         KorimbalNoteNumber(e.noteWord),
                         std::clamp(KorimbalNoteVelocity(e.noteWord), 1, 127)});
  }
  return notes;
}

}  // namespace korimbal::transcription
