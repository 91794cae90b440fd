/* The public header compiled as C99: the records as a C host sees them. */
#include "korimbal.h"

#include "record_sizes.h"

/* Stores values computed by the C compiler, which the C++ test compares with its own sizeof and
   offsetof. A field left out here would keep the caller's value. */
void korimbal_c_record_sizes(KorimbalRecordSizes* out) {
  out->analysisParams = sizeof(AnalysisParams);
  out->planePitch = sizeof(PlanePitch);
  out->pitchFrame = sizeof(PitchFrame);
  out->smoothParams = sizeof(SmoothParams);
  out->sharpParams = sizeof(SharpParams);
  out->chordParams = sizeof(ChordParams);
  out->noteParams = sizeof(NoteParams);
  out->noteSegment = sizeof(NoteSegment);
  out->noteEvent = sizeof(NoteEvent);
  out->tempoSegment = sizeof(TempoSegment);
  out->sortSizes = sizeof(SortSizes);
  out->keyTempoResult = sizeof(KeyTempoResult);
  out->bitmapDesc = sizeof(BitmapDesc);
  out->spectrumView = sizeof(SpectrumView);
  out->trackColors = sizeof(TrackColors);
  out->noteView = sizeof(NoteView);
  out->stretchInfo = sizeof(StretchInfo);
  out->eqSettings = sizeof(EqSettings);
  out->eqBand = sizeof(EqBand);
  out->synthVoice = sizeof(SynthVoice);
  /* Offsets can differ while sizes agree, so these are measured too: spectrumBase of NoteParams
     sits at 12 with 4-byte pointers and at 16 with 8-byte ones. */
  out->chordSpectrumBase = offsetof(ChordParams, spectrumBase);
  out->noteSpectrumBase = offsetof(NoteParams, spectrumBase);
  out->bitmapBits = offsetof(BitmapDesc, bits);
}

/* Gives the header's helper a C-compiled body to call: 0x00643C05 yields 60. */
int32_t korimbal_c_note_number(int32_t noteWord) { return KorimbalNoteNumber(noteWord); }
