// The records' byte layout, pinned for 32-bit targets (the documented sizes)
// and for 64-bit targets (pointers of 8 bytes at natural alignment), and the
// same layout seen from C and from C++.
#include <gtest/gtest.h>

#include <cstddef>

#include "korimbal.h"
#include "record_sizes.h"

// Records without pointers have the same size everywhere.
static_assert(sizeof(AnalysisParams) == 52);
static_assert(sizeof(PlanePitch) == 20);
static_assert(sizeof(PitchFrame) == 100);
static_assert(sizeof(SmoothParams) == 16);
static_assert(sizeof(SharpParams) == 16);
static_assert(sizeof(NoteSegment) == 16);
static_assert(sizeof(NoteEvent) == 16);
static_assert(sizeof(TempoSegment) == 40);
static_assert(sizeof(SortSizes) == 8);
static_assert(sizeof(KeyTempoResult) == 12);
static_assert(sizeof(SpectrumView) == 56);
static_assert(sizeof(TrackColors) == 12);
static_assert(sizeof(NoteView) == 48);
static_assert(sizeof(StretchInfo) == 32);
static_assert(sizeof(EqSettings) == 176);
static_assert(sizeof(EqBand) == 152);
static_assert(sizeof(SynthVoice) == 32);
static_assert(offsetof(EqSettings, gainDb) == 12 * sizeof(double));
static_assert(offsetof(EqBand, history) == 7 * sizeof(double));
static_assert(offsetof(AnalysisParams, windowShape) == 48);

static_assert(offsetof(BitmapDesc, planes) == 16);
static_assert(offsetof(BitmapDesc, bitsPerPixel) == 18);

#if UINTPTR_MAX == 0xFFFFFFFFu
// 32-bit: every field 4 bytes (the two 16-bit fields of BitmapDesc share one).
static_assert(sizeof(ChordParams) == 52);
static_assert(offsetof(ChordParams, spectrumBase) == 16);
static_assert(offsetof(ChordParams, diatonicBonusPercent) == 48);
static_assert(sizeof(NoteParams) == 60);
static_assert(offsetof(NoteParams, spectrumBase) == 12);
static_assert(offsetof(NoteParams, binsPerSemitone) == 16);
static_assert(offsetof(NoteParams, monophonic) == 56);
static_assert(sizeof(BitmapDesc) == 24);
static_assert(offsetof(BitmapDesc, bits) == 20);
#else
// 64-bit: 8-byte pointers at 8-byte alignment.
static_assert(sizeof(ChordParams) == 56);
static_assert(offsetof(ChordParams, spectrumBase) == 16);
static_assert(offsetof(ChordParams, binsPerSemitone) == 24);
static_assert(offsetof(ChordParams, diatonicBonusPercent) == 52);
static_assert(sizeof(NoteParams) == 72);
static_assert(offsetof(NoteParams, spectrumBase) == 16);
static_assert(offsetof(NoteParams, binsPerSemitone) == 24);
static_assert(offsetof(NoteParams, monophonic) == 64);
static_assert(sizeof(BitmapDesc) == 32);
static_assert(offsetof(BitmapDesc, bits) == 24);
#endif

TEST(RecordLayout, CAndCppSeeTheSameRecords) {
  KorimbalRecordSizes c{};
  korimbal_c_record_sizes(&c);
  EXPECT_EQ(c.analysisParams, sizeof(AnalysisParams));
  EXPECT_EQ(c.planePitch, sizeof(PlanePitch));
  EXPECT_EQ(c.pitchFrame, sizeof(PitchFrame));
  EXPECT_EQ(c.smoothParams, sizeof(SmoothParams));
  EXPECT_EQ(c.sharpParams, sizeof(SharpParams));
  EXPECT_EQ(c.chordParams, sizeof(ChordParams));
  EXPECT_EQ(c.noteParams, sizeof(NoteParams));
  EXPECT_EQ(c.noteSegment, sizeof(NoteSegment));
  EXPECT_EQ(c.noteEvent, sizeof(NoteEvent));
  EXPECT_EQ(c.tempoSegment, sizeof(TempoSegment));
  EXPECT_EQ(c.sortSizes, sizeof(SortSizes));
  EXPECT_EQ(c.keyTempoResult, sizeof(KeyTempoResult));
  EXPECT_EQ(c.bitmapDesc, sizeof(BitmapDesc));
  EXPECT_EQ(c.spectrumView, sizeof(SpectrumView));
  EXPECT_EQ(c.trackColors, sizeof(TrackColors));
  EXPECT_EQ(c.noteView, sizeof(NoteView));
  EXPECT_EQ(c.stretchInfo, sizeof(StretchInfo));
  EXPECT_EQ(c.eqSettings, sizeof(EqSettings));
  EXPECT_EQ(c.eqBand, sizeof(EqBand));
  EXPECT_EQ(c.synthVoice, sizeof(SynthVoice));
  EXPECT_EQ(c.chordSpectrumBase, offsetof(ChordParams, spectrumBase));
  EXPECT_EQ(c.noteSpectrumBase, offsetof(NoteParams, spectrumBase));
  EXPECT_EQ(c.bitmapBits, offsetof(BitmapDesc, bits));
}

// The note-word helpers take each field from its own bits, in C as in C++.
TEST(NoteWord, FieldsComeFromTheirOwnBits) {
  struct Word {
    int32_t word, track, note, velocity;
  };
  const Word words[] = {
      {0x00643C05, 5, 60, 100},
      // A fixed velocity of 32768 reaches the top bit; track and note stand.
      {static_cast<int32_t>(0x80007F0Fu), 15, 127, 0},
      {0x0001FF00, 0, 255, 1},
  };
  for (const Word& w : words) {
    EXPECT_EQ(KorimbalNoteTrack(w.word), w.track);
    EXPECT_EQ(KorimbalNoteNumber(w.word), w.note);
    EXPECT_EQ(KorimbalNoteVelocity(w.word), w.velocity);
    EXPECT_EQ(korimbal_c_note_number(w.word), w.note);
  }
  EXPECT_EQ(KorimbalNoteWord(5, 60, 100), 0x00643C05);
  EXPECT_EQ(KorimbalNoteWord(21, 300, 511), KorimbalNoteWord(5, 44, 255));  // masked to the bits
}
