/* Record sizes as measured by a C translation unit (header_c99.c). */
#ifndef KORIMBAL_TEST_RECORD_SIZES_H
#define KORIMBAL_TEST_RECORD_SIZES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Both languages include this definition, so its own fields are only size_t. */
typedef struct KorimbalRecordSizes {
  size_t analysisParams, planePitch, pitchFrame, smoothParams, sharpParams, chordParams,
      noteParams, noteSegment, noteEvent, tempoSegment, sortSizes, keyTempoResult, bitmapDesc,
      spectrumView, trackColors, noteView, stretchInfo, eqSettings, eqBand, synthVoice;
  /* Byte offsets, not sizes, of the pointer fields, whose place can depend on pointer width. */
  size_t chordSpectrumBase, noteSpectrumBase, bitmapBits;
} KorimbalRecordSizes;

/* C linkage lets the C++ test link to the C definition. */
void korimbal_c_record_sizes(KorimbalRecordSizes* out);
int32_t korimbal_c_note_number(int32_t noteWord); /* KorimbalNoteNumber compiled as C */

#ifdef __cplusplus
}
#endif

#endif
