// The metre stage: beats per bar (2, 3, 4, 5 or 6) and the first downbeat,
// from the accents at the beats: the bass onset (bars begin on a bass note),
// the change of harmony (chords change on bar lines), the onset of the
// whole a little. For each metre and phase the beats that would be
// downbeats are set against the others; nested metres (2 and 4, 3 and 6)
// part where the bar's middle beat is weaker than its first, as a bar's
// second half usually is. The best metre and phase give the first downbeat.
// Where the notes are known, their chords part nested metres instead: the
// chord changes on a bar line, so a bar of 2 or 3 whose every other bar
// line has about as many changes as the others stays a bar of 2 or 3, and a
// bar of 4 or 6 whose middle has few is one.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "korimbal/transcription/transcription.h"
#include "plane_stream.h"

namespace korimbal::transcription {

// What the harmony feature reads of the plane: each frame's centre bins of
// the semitones below C6, summed by pitch class (class 0 = C). The sums are
// whole numbers, so a span's profile is the same however it is added up;
// each is at most 7 x 65535 and takes 3 bytes.
struct HarmonyFrames {
  std::vector<std::array<std::uint8_t, 36>> sums;  // a frame each
  std::int32_t framesPerSecond = 100;

  std::size_t frames() const { return sums.size(); }
  std::uint32_t Sum(std::size_t frame, int pitchClass) const {
    const std::uint8_t* b = sums[frame].data() + 3 * pitchClass;
    return b[0] | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16;
  }
};

// The harmony frames as the plane streams.
class HarmonyStage : public FrameStage {
 public:
  explicit HarmonyStage(const AnalysisParams& params);
  HarmonyFrames Take() { return std::move(harmony_); }

 protected:
  void Frame(std::int32_t frame, const std::uint16_t* row) override;

 private:
  AnalysisParams p_;
  int semitones_;
  HarmonyFrames harmony_;
};

struct BeatFeatures {
  std::vector<double> onset;    // per beat
  std::vector<double> bass;     // per beat
  std::vector<double> harmony;  // per beat: how much the harmony changes at it, 0 .. 1
  std::vector<double> chord;    // per beat: 1 where the notes' chord changes at it, else 0;
                                // empty without notes
  std::vector<double> lowNote;  // per beat: a new lowest note's velocity / 127, else 0;
                                // empty without notes
  double beatSeconds = 0;       // the median beat interval
};

struct Metre {
  int beatsPerBar = 4;
  int firstDownbeat = 0;  // index of the first downbeat, below beatsPerBar
};

// Feature values at each beat: the largest envelope value within 40 ms,
// and one minus the cosine similarity of the pitch-class profiles of the
// two beats before and the two after it (the plane's centre bins of the
// notes below C6, summed over the frames).
BeatFeatures FeaturesAtBeats(const std::vector<double>& beats, const std::vector<double>& envelope,
                             const std::vector<double>& bass, const HarmonyFrames& harmony);

// 1 at each beat where the triad that best fits the notes sounding over the
// two beats before it differs from the one over the two beats after (the
// notes' pitch classes weighed by how long they sound there), else 0; all
// 0 without notes. Notes by onset.
std::vector<double> ChordChangesAtBeats(const std::vector<double>& beats, const std::vector<Note>& notes);

// At each beat, the velocity / 127 of the lowest note that starts within
// 50 ms of it (a sixth of a beat for fast beats) where no note sounding
// from before lies lower (the bass moves), else 0. Notes by onset.
std::vector<double> LowNoteOnsets(const std::vector<double>& beats, const std::vector<Note>& notes);

Metre EstimateMetre(const BeatFeatures& features);

}  // namespace korimbal::transcription
