/*
 * korimbal.h: the public interface of korimbal, a signal-processing library
 * for music transcription.
 *
 * The model
 * ---------
 * A host loads the library (module name "korimbal": libkorimbal.so,
 * korimbal.dll, libkorimbal.dylib) and calls its 38 exports on memory that the
 * host owns: PCM blocks, tone spectra, note tables, tempo curves and 24-bit
 * bitmaps. Every export is a plain C function with the caller-cleans calling
 * convention; it works only on its arguments, writes its results into the
 * caller's memory and returns a 32-bit integer (0 unless documented
 * otherwise). No export throws, aborts or prints.
 *
 * The library checks its arguments only where an export lists refusals
 * below: sizes, counts, offsets and divisors are otherwise the caller's duty,
 * and each export states the limits within which its results are defined.
 * Inside those limits every result is defined to the last integer.
 *
 * Scratch memory comes from the heap inside a call and is released before it
 * returns. Where it cannot be had, the call writes nothing and returns -1,
 * unless its documentation below says otherwise. Nothing is kept between
 * calls except the MIDI time-code receiver's state.
 *
 * Threads: the library starts none. Calls on distinct buffers may run at the
 * same time; the MIDI receiver is written by the platform's MIDI thread and
 * read by the caller's thread without locks.
 *
 * Units and conventions used throughout
 * -------------------------------------
 * - PCM: interleaved sample frames, left before right; 8-bit samples are
 *   unsigned with 128 as silence, 16-bit samples are signed little-endian.
 * - Pitch: MIDI note numbers, 69 being the reference A; cents are 100 per
 *   note (6900 = the reference A).
 * - Integer division truncates toward zero; a real value becomes an integer
 *   by truncation toward zero; right shifts of signed values are arithmetic.
 *   Samples and magnitudes are limited to their range, never wrapped.
 *
 * Contents
 * --------
 *  1. Version                      GetDllVer
 *  2. Tone analysis                AnalyzeWaveData2
 *  3. Spectrum refinement          SmoothSndSpc, SharpSndSpc
 *  4. Chords                       AnlChord1, AnlChord2
 *  5. Notes                        CheckUseTrack, DelDrum, VdToNote,
 *                                  CreateNoteTable, LimitNote, CreateNoteData,
 *                                  QSort_e, QuickSort, SortNote
 *  6. Tempo and beat               wfd2dvol_awd, dfttempo_awd, MeasKeyTempo,
 *                                  MeasKeyTime
 *  7. Display                      DrawGraph5, DrawNote, ReplaceColor
 *  8. Spectral processing          FFTWave, InvFFTWave, WndFunc, SetSsWeight,
 *                                  SpcFilter
 *  9. Effects and utilities        TimeStretch, PitchShift, SetEqPrm,
 *                                  Equalize, ConvWavFormat, GetWVol,
 *                                  AddWaveData, Matrix
 * 10. Synthesis and MIDI sync      CreateSound, GetPMidiInProc, GetMidiTime
 */
#ifndef KORIMBAL_H
#define KORIMBAL_H

#include <stddef.h>
#include <stdint.h>

/* KORIMBAL_API marks an export. A program that links a static build defines
 * KORIMBAL_STATIC; the library's own build defines KORIMBAL_BUILDING. */
#if defined(KORIMBAL_STATIC)
#define KORIMBAL_API
#elif defined(_WIN32) || defined(__CYGWIN__)
#if defined(KORIMBAL_BUILDING)
#define KORIMBAL_API __declspec(dllexport)
#else
#define KORIMBAL_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define KORIMBAL_API __attribute__((visibility("default")))
#else
#define KORIMBAL_API
#endif

/* KORIMBAL_CALL: the caller-cleans convention of every export.
 * KORIMBAL_CALLBACK: the platform's callback convention, used by the MIDI
 * input callback (the convention with which the platform's MIDI input
 * service calls it). Both matter only on 32-bit Windows. */
#if defined(_WIN32) && !defined(_WIN64)
#define KORIMBAL_CALL __cdecl
#define KORIMBAL_CALLBACK __stdcall
#else
#define KORIMBAL_CALL
#define KORIMBAL_CALLBACK
#endif

#if defined(__cplusplus)
#define KORIMBAL_NOEXCEPT noexcept
extern "C" {
#else
#define KORIMBAL_NOEXCEPT
#endif

/* The version that GetDllVer reports: year 2012, month 03, day 18, then 00. */
#define KORIMBAL_VERSION 2012031800

/* ======================================================================== */
/* Constants                                                                */
/* ======================================================================== */

/* The numbers of the contracts below, so that a host need not type them
 * again. Macros only: nothing here is part of the library's binary
 * interface. */

/* The planes of a ToneSpectrum frame, in their order (AnalyzeWaveData2). */
#define KORIMBAL_PLANE_MIX 0   /* the truncated mean of left and right */
#define KORIMBAL_PLANE_SIDE 1  /* (L - R) / 2 */
#define KORIMBAL_PLANE_MID 2   /* (L + R) / 2 */
#define KORIMBAL_PLANE_LEFT 3
#define KORIMBAL_PLANE_RIGHT 4
#define KORIMBAL_PLANE_COUNT 5

/* AnalysisParams.windowShape. */
#define KORIMBAL_WINDOW_TRAPEZOID 0 /* 23.76 cycles (any value but 1) */
#define KORIMBAL_WINDOW_HAMMING 1   /* 30 cycles */

/* dfttempo_awd's curves: the full scan has one entry per bpm from
 * KORIMBAL_TEMPO_CURVE_LOWEST_BPM on; the fine scan one per 0.01 bpm around
 * its hint, the hint at entry KORIMBAL_FINE_TEMPO_CURVE_SIZE / 2. */
#define KORIMBAL_TEMPO_CURVE_SIZE 180
#define KORIMBAL_TEMPO_CURVE_LOWEST_BPM 60
#define KORIMBAL_FINE_TEMPO_CURVE_SIZE 101

/* Work areas and limits of the note chain. */
#define KORIMBAL_MAX_NOTE_SEGMENTS 65536 /* VdToNote writes at most this many */
#define KORIMBAL_LIMITNOTE_WORK_SIZE 3072 /* integers of LimitNote's work area */
#define KORIMBAL_TICKS_PER_BAR 3840       /* gridDivision divides a 4/4 bar of ticks */

/* Colours in each of DrawGraph5's palettes; tracks of the note exports. */
#define KORIMBAL_PALETTE_SIZE 192
#define KORIMBAL_TRACK_COUNT 16

/* ConvWavFormat's results. */
#define KORIMBAL_CONVERTED 0
#define KORIMBAL_CONVERT_CANNOT_OPEN (-1) /* nothing written */
#define KORIMBAL_CONVERT_BAD_FORMAT (-2)  /* the output exists and is empty */

/* The note word of a NoteEvent: bits 0-3 the track, bits 8-15 the note
 * number, bits 16-23 the velocity. The readers take each field from its
 * bits alone, so that a word with its top bit set (a fixed velocity of
 * 32768 or more) still names track 0..15 and note 0..255; DrawNote draws
 * the note (noteWord >> 8) & 127, as MIDI notes go. */
static inline int32_t KorimbalNoteTrack(int32_t noteWord) {
  return (int32_t)((uint32_t)noteWord & 15u);
}
static inline int32_t KorimbalNoteNumber(int32_t noteWord) {
  return (int32_t)(((uint32_t)noteWord >> 8) & 255u);
}
static inline int32_t KorimbalNoteVelocity(int32_t noteWord) {
  return (int32_t)(((uint32_t)noteWord >> 16) & 255u);
}
/* The word of track 0..15, note 0..255 and velocity 0..255 (each masked to
 * its bits). */
static inline int32_t KorimbalNoteWord(int32_t track, int32_t note, int32_t velocity) {
  return (int32_t)((((uint32_t)velocity & 255u) << 16) | (((uint32_t)note & 255u) << 8) |
                   ((uint32_t)track & 15u));
}

/* ======================================================================== */
/* Records                                                                  */
/* ======================================================================== */

/* Settings of a tone analysis: thirteen 32-bit integers, read only. */
typedef struct AnalysisParams {
  int32_t sampleCount;     /* sample frames in the PCM block */
  int32_t sampleRate;      /* Hz */
  int32_t bitsPerSample;   /* 16: signed 16-bit; any other value: unsigned 8-bit */
  int32_t channels;        /* 2: interleaved stereo; any other value: mono */
  int32_t lowestNote;      /* note number of semitone 0 of the pitch grid */
  int32_t semitoneCount;   /* semitones in the pitch grid */
  int32_t binsPerSemitone; /* B: pitch bins per semitone; N = semitoneCount * B */
  int32_t samplesPerCycle; /* octave-level threshold, positive */
  int32_t flags;           /* ANA_* bits below; higher bits are ignored */
  int32_t frameCount;      /* analysis frames to produce */
  int32_t framesPerSecond; /* frame k is anchored at floor(k * sampleRate / framesPerSecond) */
  int32_t sampleOffset;    /* signed samples added to every window's anchor */
  int32_t windowShape;     /* 1: Hamming window of 30 cycles; otherwise trapezoid of 23.76 */
} AnalysisParams;

/* Bits of AnalysisParams.flags (plane selection on stereo input). */
#define ANA_MIX 0x01   /* plane 0 (mix); planes 3 and 4 are then written too */
#define ANA_SIDE 0x02  /* plane 1 (side, (L - R) / 2) */
#define ANA_MID 0x04   /* plane 2 (mid, (L + R) / 2) */
#define ANA_LEFT 0x08  /* plane 3 (left) */
#define ANA_RIGHT 0x10 /* plane 4 (right) */
#define ANA_PITCH 0x20 /* run the pitch pass for every selected plane */

/* Pitch pass result of one plane in one frame. */
typedef struct PlanePitch {
  int32_t pitchCents;    /* 100 per note number, 6900 = a4Frequency */
  int32_t minSample;     /* smallest sample over the frame's hop stretch */
  int32_t maxSample;     /* largest sample over that stretch */
  int32_t harmonicLevel; /* twice the summed magnitudes of harmonics 1..8, <= 65535 */
  int32_t peakToPeak;    /* over the hop, or two periods where the hop is shorter */
} PlanePitch;

/* Pitch pass result of one frame: sub-record q belongs to plane q
 * (0 mix, 1 side, 2 mid, 3 left, 4 right). */
typedef struct PitchFrame {
  PlanePitch planes[5];
} PitchFrame;

/* Settings of SmoothSndSpc. */
typedef struct SmoothParams {
  int32_t totalFrames;    /* frames present in the array; none at or beyond is read */
  int32_t valuesPerFrame; /* V */
  int32_t firstFrame;     /* first frame to filter */
  int32_t frameCount;     /* frames to filter */
} SmoothParams;

/* Settings of SharpSndSpc (note the field order differs from SmoothParams). */
typedef struct SharpParams {
  int32_t valuesPerFrame;  /* V */
  int32_t firstFrame;      /* first frame to filter */
  int32_t frameCount;      /* frames to filter */
  int32_t binsPerSemitone; /* s: 12 * s bins are one octave */
} SharpParams;

/* Settings of AnlChord1 and AnlChord2: thirteen 32-bit fields (the fifth is
 * an address). AnlChord1 reads semitoneCount .. binsPerSemitone, AnlChord2
 * reads keyTonic and diatonicBonusPercent. */
typedef struct ChordParams {
  int32_t reserved0;
  int32_t semitoneCount;         /* n, 1024 at most */
  int32_t frameStride;           /* 16-bit values from one frame to the next */
  int32_t lowestNote;            /* note number of semitone 0, not negative */
  const uint16_t* spectrumBase;  /* the spectrum's first 16-bit value */
  int32_t binsPerSemitone;       /* d, at least 1 */
  int32_t reserved6;
  int32_t reserved7;
  int32_t reserved8;
  int32_t reserved9;
  int32_t reserved10;
  int32_t keyTonic;              /* pitch class 0..11 of the major key's tonic */
  int32_t diatonicBonusPercent;  /* bonus as a percentage of the profile's largest entry */
} ChordParams;

/* Settings of the note chain: fifteen fields (the fourth is an address). */
typedef struct NoteParams {
  int32_t frameCount;            /* frames (rows) to process */
  int32_t semitoneCount;         /* columns of an activity map or note table */
  int32_t frameStride;           /* 16-bit values from one spectrum frame to the next */
  const uint16_t* spectrumBase;  /* the spectrum's first 16-bit value */
  int32_t binsPerSemitone;       /* spectrum bins per semitone */
  int32_t framesPerSecond;       /* analysis frames per second */
  int32_t lowestNote;            /* note number of column 0 */
  int32_t gridDivision;          /* grid steps in 3840 ticks, not 0 */
  int32_t sensitivity;           /* 100000 / sensitivity is the note threshold, not 0 */
  int32_t scanLowNote;           /* lowest note number that VdToNote scans */
  int32_t scanNoteCount;         /* semitones that VdToNote scans upward */
  int32_t fixedVelocityOn;       /* non-zero: CreateNoteData writes fixedVelocity */
  int32_t fixedVelocity;
  int32_t maxPolyphony;          /* most notes LimitNote lets sound at one step */
  int32_t monophonic;            /* non-zero: one note at a time */
} NoteParams;

/* A note found by VdToNote, in analysis frames. */
typedef struct NoteSegment {
  int32_t startFrame; /* first frame of the note */
  int32_t endFrame;   /* the note covers startFrame .. endFrame - 1 */
  int32_t column;     /* semitone column: note lowestNote + column */
  int32_t level;      /* strength 0..65535 on the activity map's scale */
} NoteSegment;

/* A note in musical time. noteWord: bits 0-3 the track, bits 8-15 the note
 * number, bits 16-23 the velocity (KorimbalNoteWord and its readers above). */
typedef struct NoteEvent {
  int32_t start;       /* tick at which the note begins */
  int32_t extent;      /* CreateNoteData: end tick; DrawNote: length in ticks */
  int32_t noteWord;
  int32_t displayFlag; /* non-zero: DrawNote draws the note with swapped colours */
} NoteEvent;

/* One piece of the host's tempo map. */
typedef struct TempoSegment {
  double tick;      /* tick at the start of the piece */
  double timeMs;    /* time of the start of the piece, ms */
  double reserved2; /* the host's own values, not read */
  double reserved3;
  double slope;     /* ticks per millisecond within the piece */
} TempoSegment;

/* The sizes record of QSort_e. */
typedef struct SortSizes {
  int32_t count;    /* number of keys */
  int32_t capacity; /* of each queue array, at least count / 2 */
} SortSizes;

/* Result of MeasKeyTempo. */
typedef struct KeyTempoResult {
  int32_t tempo;       /* combined best tempo, bpm (default 120) */
  int32_t barOffsetMs; /* mean beat offset of the presses modulo one bar (default 0) */
  int32_t keyTempo;    /* best tempo of the key presses alone (default 120) */
} KeyTempoResult;

/* A colour: bits 0-7, 8-15, 16-23 are pixel bytes 0, 1, 2 (blue, green, red
 * in a Windows bitmap); bits 24-31 are never written to a pixel. */
typedef uint32_t PixelColor;

/* The host's bitmap description (the layout of the Windows BITMAP record).
 * Pixels are 24-bit, rows bottom-up, each padded to a multiple of 4 bytes. */
typedef struct BitmapDesc {
  int32_t type;          /* not read */
  int32_t width;         /* pixels */
  int32_t height;        /* pixels */
  int32_t widthBytes;    /* not read: the stride is 3 * width rounded up to 4 */
  uint16_t planes;       /* not read */
  uint16_t bitsPerPixel; /* not read: pixels are always 24-bit */
  void* bits;            /* the pixel rows, bottom row first */
} BitmapDesc;

/* View of DrawGraph5: fourteen 32-bit integers. */
typedef struct SpectrumView {
  int32_t frameCount;      /* frames in the spectra */
  int32_t valuesPerFrame;  /* bins per frame, also the distance between frames */
  int32_t binsPerSemitone; /* at least 1 */
  int32_t scrollX;         /* screen columns, 0 or more */
  int32_t scrollY;         /* screen rows, 0 or more */
  int32_t viewWidth;       /* columns to paint from screen column 0 */
  int32_t viewHeight;      /* rows to paint from screen row 0 */
  int32_t zoomXNum;        /* zoomXNum / zoomXDen columns per frame */
  int32_t zoomXDen;
  int32_t zoomYNum;        /* zoomYNum / zoomYDen rows per bin */
  int32_t zoomYDen;
  int32_t gain;            /* 1024 is unity in mode 0 */
  int32_t mode;            /* 0 plain, 1..99 blend and contrast, 100 pitch peak */
  int32_t opacityPercent;  /* 0..100; 100 paints opaque */
} SpectrumView;

/* The three colours of one track in DrawNote. */
typedef struct TrackColors {
  PixelColor lightColor;
  PixelColor darkColor;
  PixelColor bodyColor;
} TrackColors;

/* View of DrawNote: twelve 32-bit integers. */
typedef struct NoteView {
  int32_t noteCount;   /* NoteEvent records */
  int32_t tickScale;   /* columns per 1000 ticks at 100 percent zoom */
  int32_t laneCount;   /* semitone lanes */
  int32_t lowestNote;  /* note number of the bottom lane */
  int32_t viewWidth;   /* columns of the view */
  int32_t viewHeight;  /* rows of the view */
  int32_t originX;     /* screen column of view column 0 */
  int32_t originY;     /* screen row (from the top) of view row 0 */
  int32_t scrollX;     /* columns */
  int32_t scrollY;     /* rows */
  int32_t zoomPercent; /* horizontal zoom in percent */
  int32_t laneHeight;  /* rows per lane */
} NoteView;

/* Stream state of TimeStretch, kept by the caller between blocks. */
typedef struct StretchInfo {
  int32_t sampleRate;    /* Hz, read */
  int32_t bitsPerSample; /* 8 or 16, read */
  int32_t channels;      /* 1 or 2, read */
  int32_t readPos;       /* current input position, bytes of the stream, read */
  int32_t bufferPos;     /* stream position of the input buffer's first byte, read */
  int32_t carryFrames;   /* output frames produced beyond the previous block's end */
  int32_t carryStart;    /* output frame where those frames begin */
  int32_t alignShift;    /* start correction in frames for the next segment */
} StretchInfo;

/* Settings of SetEqPrm: 22 doubles. */
typedef struct EqSettings {
  double sampleRate;    /* Hz */
  double q;             /* quality factor shared by all bands */
  double frequency[10]; /* centre frequency of bands 0..9, Hz */
  double gainDb[10];    /* gain of bands 0..9, dB */
} EqSettings;

/* One equalizer band: 19 doubles. The band table is ten of them. */
typedef struct EqBand {
  double gainDb;        /* effective gain in dB; exactly 0 means the band is off */
  double b0, b1, b2;    /* numerator coefficients */
  double a0, a1, a2;    /* denominator coefficients (a0 is not 1) */
  double history[2][6]; /* per channel: x[n-1], x[n-2], reserved, y[n-1], y[n-2], reserved */
} EqBand;

/* A sounding note of CreateSound, kept by the caller between blocks. */
typedef struct SynthVoice {
  int32_t reserved0;      /* neither read nor written */
  int32_t note;           /* note number; 69 sounds at a4Frequency */
  int32_t velocity;       /* amplitude grows with its square */
  int32_t blocksPlayed;   /* blocks rendered since startMs was set */
  int32_t blocksReleased; /* blocks rendered since endMs was set */
  int32_t released;       /* 0 while held */
  int32_t startMs;        /* start, ms from the block at which blocksPlayed was 0 */
  int32_t endMs;          /* release, ms from the block at which blocksReleased was 0 */
} SynthVoice;

/* The MIDI input callback (the platform's MidiInProc form). It reads only
 * the message code and the packed short message in param1. */
typedef void(KORIMBAL_CALLBACK* KorimbalMidiInProc)(void* device, uint32_t message,
                                                    uintptr_t instance, uintptr_t param1,
                                                    uintptr_t param2);

/* The message code of a short MIDI message (the platform's MIM_DATA). */
#define KORIMBAL_MIM_DATA 963

/* ======================================================================== */
/* 1. Version                                                               */
/* ======================================================================== */

/* GetDllVer: the library's version, KORIMBAL_VERSION (2012031800). */
KORIMBAL_API int32_t KORIMBAL_CALL GetDllVer(void) KORIMBAL_NOEXCEPT;

/* ======================================================================== */
/* 2. Tone analysis                                                         */
/* ======================================================================== */

/* AnalyzeWaveData2: the tone spectrum of a PCM block, and on request a pitch
 * track.
 *
 * The block is converted to signed 32-bit samples on the 16-bit scale (8-bit
 * values become (byte - 128) * 256) and halved in rate seven times by
 * pairwise means, eight octave levels per channel. Bin i of the pitch grid
 * (N = semitoneCount * binsPerSemitone bins, B = binsPerSemitone) lies at
 * a4Frequency * 2^(((i - B/2)/B + lowestNote - 69)/12) Hz and is correlated
 * on the first level whose rate is below samplesPerCycle times its
 * frequency (or level 7), with a window of 23.76 cycles (trapezoid) or 30
 * cycles (Hamming, windowShape 1), one to four sub-windows per hop. Frame k
 * is anchored at floor(k * sampleRate / framesPerSecond) + sampleOffset. A
 * steady sine of amplitude A at a bin's frequency reads about pi * A / 2.
 *
 * pcm          params->sampleCount sample frames (read only).
 * spectrum     5 * N * params->frameCount values: plane q (0 mix, 1 side,
 *              2 mid, 3 left, 4 right), bin i, frame k at 5*N*k + q*N + i.
 *              Each value is the mean of the bin's truncated sub-window
 *              magnitudes, truncated and limited to 65535; 0 for bins above
 *              half the sample rate. Stereo writes side with ANA_SIDE, mid
 *              with ANA_MID, left with ANA_LEFT or ANA_MIX, right with
 *              ANA_RIGHT or ANA_MIX, and mix (the truncated mean of left and
 *              right) with ANA_MIX; the other planes keep the caller's
 *              values. Mono (channels other than 2) writes the one channel
 *              to all five planes, whatever the flags.
 * pitchFrames  params->frameCount records, written only with ANA_PITCH (and
 *              never used without it, so it may be null then): sub-record q
 *              of frame k for each selected plane q, the others kept. Side,
 *              mid, left and right are measured on their own signal, mix on
 *              the mid signal, or copied from the mid record with ANA_MID.
 *              On mono input every selected record is computed from the one
 *              channel.
 * params       the settings (read only). The caller guarantees
 *              samplesPerCycle > 0, framesPerSecond > 0, sampleRate > 0.
 * a4Frequency  Hz of note 69, such as 440.
 *
 * Arithmetic: frame anchors and offsets into the caller's arrays are formed
 * in 64 bits, so long blocks give the same results as short ones. A
 * correlator window that holds no sample (it starts at or beyond the end of
 * its level, as on the high levels of a block shorter than 128 samples)
 * gives 0, and so does a bin with no sub-window; neither divides by zero.
 * Levels of 0 samples are no allocation failure. A window cut to one sample
 * has no ramp. Frequencies above a level's half rate (harmonics of the pitch
 * pass) are correlated on the level chosen for the fundamental all the same,
 * reading only its samples. Phase increments are formed in 64 bits and
 * reduced modulo 2^32. A plane without any positive harmonic score gives the
 * pitch search its default start, 100 * lowestNote cents. An amplitude
 * stretch that starts before sample 0 moves right and keeps its length. With
 * N = 0 (semitoneCount or binsPerSemitone 0) nothing is written, with or
 * without ANA_PITCH; with frameCount 0 or less neither.
 *
 * Returns 0. Returns -1 and writes nothing when a4Frequency is not a positive
 * finite number, or when scratch memory cannot be had (everything taken is
 * released). */
KORIMBAL_API int32_t KORIMBAL_CALL AnalyzeWaveData2(const void* pcm, uint16_t* spectrum,
                                                    PitchFrame* pitchFrames,
                                                    const AnalysisParams* params,
                                                    double a4Frequency) KORIMBAL_NOEXCEPT;

/* ======================================================================== */
/* 3. Spectrum refinement                                                   */
/* ======================================================================== */

/* SmoothSndSpc: smooths a spectrum along time, in place, value by value.
 * Each value of a filtered frame becomes whichever of its backward, centred
 * and forward three-frame averages lies closest to it (ties: forward, then
 * centred). The averages use unfiltered values only; the two frames before
 * the range count as silent, and an average that would need a frame at or
 * beyond totalFrames counts as 0.
 *
 * spectrum  params->totalFrames frames of params->valuesPerFrame values, in
 *           any layout (every value index is filtered on its own, so a whole
 *           five-plane ToneSpectrum frame may be given).
 * params    totalFrames, valuesPerFrame, firstFrame, frameCount.
 *
 * The range firstFrame .. firstFrame + frameCount - 1 is clipped to
 * 0 .. totalFrames - 1 at both ends: a negative firstFrame starts at frame 0,
 * and the end is formed in 64 bits, so that no range reaches outside the
 * array. Only frames of the clipped range are written.
 *
 * Returns 0 when frames were filtered; -1 with nothing changed when the
 * clipped range is empty (no memory is taken then) or when the scratch memory
 * (three rows of valuesPerFrame integers) cannot be had. */
KORIMBAL_API int32_t KORIMBAL_CALL SmoothSndSpc(uint16_t* spectrum,
                                                const SmoothParams* params) KORIMBAL_NOEXCEPT;

/* SharpSndSpc: sharpens a spectrum along pitch, in place, frame by frame.
 * Bins 1 .. valuesPerFrame - 2 of each frame are narrowed against a louder
 * neighbour (y = (x + x*x/e) / 2 for a louder right neighbour e, then
 * y = (y + y*x/c) / 2 for a louder left one c, with exact 64-bit products),
 * lose a sixth of the bin 12*s below and a twelfth of the bin 19*s below
 * where those exist in the frame, and are limited to 0..65535. Every bin is
 * computed from the frame's unfiltered values; the first and last bin of a
 * frame keep their values.
 *
 * spectrum  frames of params->valuesPerFrame bins in ascending pitch. A whole
 *           five-plane ToneSpectrum frame counts as one row; a single plane
 *           stored frame by frame keeps the look-backs within the plane.
 * params    valuesPerFrame, firstFrame, frameCount, binsPerSemitone (s).
 *
 * The caller keeps frames firstFrame .. firstFrame + frameCount - 1 inside
 * the array; only those are written. A valuesPerFrame below 3 or a frameCount
 * of 0 or less changes nothing.
 *
 * Returns 0; -1 with nothing changed when binsPerSemitone is below 1 or when
 * the scratch row (valuesPerFrame integers) cannot be had. */
KORIMBAL_API int32_t KORIMBAL_CALL SharpSndSpc(uint16_t* spectrum,
                                               const SharpParams* params) KORIMBAL_NOEXCEPT;

/* ======================================================================== */
/* 4. Chords                                                                */
/* ======================================================================== */

/* AnlChord1: the twelve-entry pitch-class profile of frames
 * startFrame .. endFrame - 1 of one spectrum plane. Semitone i of frame f is
 * the centre bin at byte address spectrumBase + byteOffset +
 * 2 * (f * frameStride + i * d + d / 2), d = binsPerSemitone. Per frame, a
 * semitone not strictly louder than every semitone within two either way
 * reads 0 and one leading by less than half again is scaled down to
 * 3 * (x - h); then it loses a sixth of the sum of the values 12 and 19
 * semitones below (never below 0). The profile entry of each pitch class is
 * the sum over its semitones of octaveWeights[(lowestNote + i) / 12] times
 * the semitone's frame average, each term truncated toward zero.
 *
 * byteOffset     signed, added in bytes to params->spectrumBase (plane q of a
 *                ToneSpectrum of N bins per plane: 2 * q * N, frameStride
 *                5 * N).
 * params         reads semitoneCount (n, at most 1024), frameStride,
 *                lowestNote (0 or more), spectrumBase, binsPerSemitone (1 or
 *                more).
 * profile        twelve integers, written; index 0 is semitone 0's class.
 * work           1024 + n doubles: on return 0 .. n-1 hold the last frame's
 *                peak-picked values, 1024 .. 1024+n-1 the accumulated energies.
 * octaveWeights  doubles indexed by octave, up to that of semitone n - 1.
 * decay          0: every frame weighs 1; otherwise frame k of the N in the
 *                range weighs (N - k/2) / N (1, 1, 3/4, 3/4 for N = 4).
 *
 * The caller keeps the frame range and the semitones inside the spectrum.
 * Each term is limited to the int32 range and each entry is summed in 64 bits
 * and limited to the int32 range. An empty range (endFrame <= startFrame)
 * reads no frame, zeroes the accumulators and writes twelve zeros, without
 * dividing by the frame count 0. Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL AnlChord1(int32_t byteOffset, const ChordParams* params,
                                             int32_t* profile, double* work,
                                             const double* octaveWeights, int32_t startFrame,
                                             int32_t endFrame, int32_t decay) KORIMBAL_NOEXCEPT;

/* AnlChord2: one score per chord template against a profile from AnlChord1:
 * the sum of profile[j] * template[j] over j = 0 .. 11, each product
 * truncated toward zero, plus the diatonic bonus when the template's weights
 * at the five pitch classes outside the major scale on keyTonic
 * (keyTonic + 1, 3, 6, 8, 10, mod 12) are all 0 or less. The bonus is the
 * profile's largest entry (at least 0) times diatonicBonusPercent / 100,
 * truncated toward zero.
 *
 * params     reads keyTonic (0..11) and diatonicBonusPercent.
 * profile    twelve integers (read only).
 * templates  count rows of twelve doubles, one weight per profile index.
 * scores     count integers, written.
 *
 * The bonus, the products and the sums are formed in 64 bits (each product
 * limited to the int32 range) and the score is limited to the int32 range:
 * identical to 32-bit arithmetic wherever that does not overflow.
 * Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL AnlChord2(const ChordParams* params, const int32_t* profile,
                                             const double* templates, int32_t* scores,
                                             int32_t count) KORIMBAL_NOEXCEPT;

/* ======================================================================== */
/* 5. Notes                                                                 */
/* ======================================================================== */

/* The note chain: DelDrum reads one spectrum plane into an activity map
 * (frameCount rows of semitoneCount uint16 strengths, row-major); VdToNote
 * finds NoteSegments in it; CreateNoteTable places them on a note table
 * (rows are grid steps of 3840 / gridDivision ticks, semitoneCount int32
 * cells each: a level > 0 where a note begins, -1 where it still sounds,
 * 0 for none); LimitNote limits polyphony; CreateNoteData reads NoteEvents
 * out; SortNote orders them. Column c stands for note lowestNote + c. */

/* CheckUseTrack: which of the 16 tracks sound in a note grid.
 *
 * grid       stepCount * 128 cells (note p of step s at s * 128 + p), bit t
 *            of a cell set when track t sounds it (read only).
 * stepCount  steps to examine; 0 or less examines none.
 * used       16 flags, written whole: used[t] = 1 when bit t is set in any
 *            examined cell, else 0.
 *
 * Returns 0. The cell count is formed in 64 bits. */
KORIMBAL_API int32_t KORIMBAL_CALL CheckUseTrack(const uint16_t* grid, int32_t stepCount,
                                                 int32_t* used) KORIMBAL_NOEXCEPT;

/* DelDrum: one spectrum plane into an activity map, with broadband energy
 * (drums) removed.
 *
 * byteOffset  bytes added to params->spectrumBase: semitone j of frame r is
 *             the uint16 at byte spectrumBase + byteOffset
 *             + 2 * (binsPerSemitone / 2 + r * frameStride + j * binsPerSemitone).
 *             For plane q of a ToneSpectrum of N bins per plane from frame k0:
 *             frameStride = 5 * N, byteOffset = 2 * (5 * N * k0 + q * N).
 * activity    frameCount * semitoneCount cells, written whole.
 * params      reads frameCount, semitoneCount, frameStride, spectrumBase,
 *             binsPerSemitone, monophonic.
 * work        semitoneCount integers; on return the last row as it stood
 *             before the second pass.
 *
 * Each value x becomes 0 below the loudest h of the two semitones either
 * side, 3 * (x - h) below 1.5 * h, else x. Then each row loses a sixth of
 * the cell an octave below and a twelfth of the cell an octave and a fifth
 * below (not below 0), or, with monophonic non-zero, keeps only the cell of
 * greatest (4 * w[j] + 3 * (w[j+12] + w[j+19] + w[j+24])) / 6 (at most
 * 65535; the lowest j on a tie, j = 0 in a silent row) with that score.
 * With monophonic set and semitoneCount 0 (or less) nothing is written.
 * Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL DelDrum(int32_t byteOffset, uint16_t* activity,
                                           const NoteParams* params,
                                           int32_t* work) KORIMBAL_NOEXCEPT;

/* VdToNote: note segments from an activity map.
 *
 * activity  params->frameCount rows of params->semitoneCount cells (read only).
 * params    reads frameCount, semitoneCount, framesPerSecond, lowestNote,
 *           sensitivity (not 0), scanLowNote, scanNoteCount. The columns of
 *           notes scanLowNote .. scanLowNote + scanNoteCount - 1 are scanned,
 *           clipped to the map (a scanLowNote below lowestNote shortens the
 *           scan).
 * segments  room for every segment found, 65536 at most.
 *
 * A note is a stretch whose quarter-second window average reaches
 * 100000 / sensitivity, from the steepest rise to the steepest fall around
 * the edges where the average drops below half of that; its level is the
 * mean of its cells plus their largest, halved. Segments come by column,
 * then time. Sums are formed in 64 bits. Returns the number written (0 when
 * the clipped range is empty; 65536 stops the scan). */
KORIMBAL_API int32_t KORIMBAL_CALL VdToNote(const uint16_t* activity, const NoteParams* params,
                                            NoteSegment* segments) KORIMBAL_NOEXCEPT;

/* CreateNoteTable: marks segments on a note table through the host's tempo
 * map.
 *
 * table         note table of semitoneCount cells per step, cleared to 0 by
 *               the caller and long enough for the latest end step; only the
 *               cells of the segments' notes are written.
 * segments      segmentCount records, each column below semitoneCount; later
 *               ones overwrite earlier ones where they meet.
 * params        reads semitoneCount, framesPerSecond (not 0), gridDivision
 *               (not 0).
 * tempoMap      tempoCount pieces in ascending timeMs; time x ms is tick
 *               (x - timeMs) * slope + tick of the last piece whose timeMs
 *               is at or below x (piece 0 before the map), rounded half away
 *               from zero and limited to the 32-bit range.
 *
 * Start and end frame become ms (frame * 1000 / framesPerSecond, in 64
 * bits), then ticks, then the nearest step (never below 0). A segment whose
 * end step is after its start step gets its level at the start step and -1
 * up to the step before the end. A grid step of 0 ticks (|gridDivision|
 * above 3840) or a tempoCount of 0 or less writes nothing. Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL CreateNoteTable(int32_t* table, const NoteSegment* segments,
                                                   const NoteParams* params,
                                                   int32_t segmentCount,
                                                   const TempoSegment* tempoMap,
                                                   int32_t tempoCount) KORIMBAL_NOEXCEPT;

/* LimitNote: thins a note table to a number of simultaneous notes.
 *
 * table      stepCount steps of params->semitoneCount (1024 at most) cells.
 * params     reads semitoneCount, maxPolyphony, monophonic. The limit is 1
 *            with monophonic non-zero, else maxPolyphony; a negative
 *            maxPolyphony counts as 0 (every note is cut).
 * work       3072 integers of scratch, written.
 * stepCount  steps to walk.
 *
 * At each step, in order, where more notes sound than the limit, each is
 * scored level * (steps it still sounds), tripled for a note that begins at
 * that step, formed in 64 bits; the notes beyond the limit with the lowest
 * scores (on equal scores the lower column first) lose their cells from that
 * step to their end (set to 0), so a note begun earlier now ends there.
 * Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL LimitNote(int32_t* table, const NoteParams* params,
                                             int32_t* work, int32_t stepCount) KORIMBAL_NOEXCEPT;

/* CreateNoteData: reads a note table out as note events.
 *
 * table      stepCount steps of params->semitoneCount cells (read only).
 * events     room for one record per onset cell; of each record written,
 *            start, extent and noteWord are set, displayFlag keeps its value.
 * params     reads semitoneCount, lowestNote, gridDivision (not 0),
 *            sensitivity (not 0), fixedVelocityOn, fixedVelocity.
 *
 * Each column is scanned from step 0: a cell that is not 0 begins a note
 * (also a -1 with no onset before it, as an onset cell below 0), the -1
 * cells after it continue the note, and it ends at the first later step
 * whose cell is not -1, or where it begins when its run reaches the last
 * step. start and extent are its start and end step times
 * 3840 / gridDivision ticks (limited to the 32-bit range). noteWord is
 * velocity << 16 | (lowestNote + column) << 8, track 0; the velocity is
 * fixedVelocity (unmasked, so above 255 it reaches bits 24-31) with
 * fixedVelocityOn, otherwise sqrt(cell / V) * 64 truncated, at most 127,
 * with V = 100000 / sensitivity: an onset cell below 0 gives 0, V = 0 gives
 * 127, a negative V gives 0. Records come by column, then start. Returns
 * the number of records written. */
KORIMBAL_API int32_t KORIMBAL_CALL CreateNoteData(const int32_t* table, NoteEvent* events,
                                                  const NoteParams* params,
                                                  int32_t stepCount) KORIMBAL_NOEXCEPT;

/* The library's sort. Keys are sorted ascending as signed values; the
 * companion is permuted exactly as the keys (filled with 0, 1, 2 ... it
 * tells where each sorted key came from). The sort is a quicksort whose
 * pivot is the first key of a range that is not the range's largest;
 * partitions send keys above the pivot to the end by exchange, ranges wait
 * first in first out, and ranges whose keys are all equal are never
 * queued. It is not stable: equal keys end in the order these steps give,
 * which all three exports reproduce exactly. Nothing is written when count
 * is 1 or less or all keys are equal. */

/* QSort_e: the sort with the caller's queue.
 *
 * keys, companion            sizes->count integers each.
 * queueStarts, queueLengths  sizes->capacity integers each (capacity at
 *                            least count / 2): a circular queue of the
 *                            ranges waiting to be partitioned, written as the
 *                            sort goes; indices wrap modulo the capacity,
 *                            from the first range on.
 *
 * Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL QSort_e(int32_t* keys, int32_t* companion,
                                           int32_t* queueStarts, int32_t* queueLengths,
                                           const SortSizes* sizes) KORIMBAL_NOEXCEPT;

/* QuickSort: QSort_e's keys and companion without a caller's queue.
 *
 * keys, companion  count integers each.
 *
 * Never fails and needs no heap: waiting ranges are kept on a small fixed
 * stack (the order in which disjoint ranges are sorted does not change the
 * result). Where all keys are distinct it takes a faster way to the same
 * result when scratch memory can be had. Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL QuickSort(int32_t* keys, int32_t* companion,
                                             int32_t count) KORIMBAL_NOEXCEPT;

/* SortNote: orders note events by start tick, then track.
 *
 * events  count records, reordered whole (displayFlag included).
 *
 * The key of a record is start * 16 + (noteWord & 15), formed in 32 bits
 * (wrapping), so the order holds for starts from -2^27 to 2^27 - 1; records
 * of equal key follow the sort's order. Never fails and needs no heap, as
 * QuickSort. Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL SortNote(NoteEvent* events, int32_t count) KORIMBAL_NOEXCEPT;

/* ======================================================================== */
/* 6. Tempo and beat                                                        */
/* ======================================================================== */

/* Tempo estimation from audio runs in two steps: wfd2dvol_awd turns a
 * spectrum into an onset curve, dfttempo_awd finds the tempo, beat phase and
 * first downbeat of that curve. MeasKeyTempo and MeasKeyTime measure tempo
 * and bar position from the times of key presses that the user taps along,
 * the first combined with a tempo curve of dfttempo_awd's full scan.
 * Tempo curves hold one double per candidate tempo, divided by their largest
 * entry (so the best candidate reads 1.0): 180 entries for 60 .. 239 bpm,
 * entry k for k + 60 bpm. */

/* wfd2dvol_awd: the flux curve and the onset curve of a spectrum.
 *
 * spectrum        frameCount frames of valuesPerFrame unsigned 16-bit values
 *                 (read only); every value counts alike, so one plane of a
 *                 tone spectrum or whole frames may be passed.
 * flux            frameCount entries, written: flux[i] is the sum over all
 *                 values of the rise from frame i to frame i + 1 (falls count
 *                 nothing); flux[frameCount - 1] is 0.
 * onset           frameCount entries, written: flux[j], or flux[j] +
 *                 flux[j] / 2 where flux[j] is the first largest positive
 *                 flux of its window. With W = peakWindow / 4 and K = W / 2
 *                 (truncated), frame j's window is lo .. min(frameCount,
 *                 lo + W) - 1 with lo = max(0, j - K).
 * frameCount      at least 1.
 * valuesPerFrame  0 or more (0 gives a flux of zeros).
 * peakWindow      in frames; below 4 (W = 0) the onset curve is the flux.
 *
 * Each flux is summed in 64 bits and limited to 2147483647, and so is the
 * raised onset value: frames of more than 32768 values saturate instead of
 * overflowing. Returns 0.
 * Refused: frameCount below 1 returns -1 and writes nothing. */
KORIMBAL_API int32_t KORIMBAL_CALL wfd2dvol_awd(const uint16_t* spectrum, int32_t* flux,
                                                int32_t* onset, int32_t frameCount,
                                                int32_t valuesPerFrame,
                                                int32_t peakWindow) KORIMBAL_NOEXCEPT;

/* dfttempo_awd: tempo, first downbeat and tempo curve of an onset curve.
 *
 * Each candidate tempo T is scored by Fourier sums of the onset samples at
 * the beat frequency T / 60 Hz and at twice that:
 * |beat sum| + 0.5 * |double-rate sum|. Angles are looked up in 4096-entry
 * sine and cosine tables (entry k at 2*pi*k/4096, 2*pi written as
 * 6.28318530717958) by the integer part a of a running phase that grows by
 * 4096*T / (30*R) per sample: index a mod 4096 for twice the beat
 * frequency, (a div 2) mod 4096 for the beat. The winning tempo's beat phase
 * places a beat grid, moved one sample plus 30 ms later; the samples are
 * grouped by their nearest beat modulo 4, and the downbeat is the group g
 * with the largest m[g] - 0.75*m[g+1] + 0.5*m[g+2] - 0.75*m[g+3] (levels m,
 * groups modulo 4), group 0 unless another scores strictly more and above 0.
 *
 * tempoCurve       written: with tempoHint 0 (full scan) 180 entries for
 *                  60 .. 239 bpm; otherwise 101 entries, entry d for
 *                  tempoHint + (d - 50) * 0.01 bpm, and no entry beyond.
 *                  Divided by the best score (by 1 when that is 0).
 * onset            sampleCount signed samples (read only), such as the onset
 *                  curve of wfd2dvol_awd; 0 or fewer samples give a curve of
 *                  zeros.
 * sampleCount      number of onset samples.
 * samplesPerSecond R, the onset sample rate, at least 1.
 * tempoHint        0 for the full scan, else a whole tempo of at least 1 bpm
 *                  for the fine scan around it.
 * bestTempo        if not null, written: the best tempo; 120.0 (full scan)
 *                  or tempoHint when no candidate scores above 0. Ties keep
 *                  the slower tempo.
 * firstDownbeatMs  if not null, written: the first downbeat in ms from
 *                  sample 0, truncated; an onset curve without energy gives
 *                  1000 * (1/R + 0.03).
 *
 * Ranges: the phase index is reduced modulo the table exactly, so it stays
 * inside the tables for every sample count, rate and hint (and equals 32-bit
 * indexing wherever the phase, sampleCount * 4096*T / (30*R), stays below
 * 2^31). Fourier sums are doubles; each bar group's sum is formed in 64 bits
 * and its level is sum / count, the truncating integer quotient (0 for a
 * group without samples). Beat arithmetic outside the tables uses 2*pi in
 * double precision. Returns 0.
 * Refused (-1, nothing written): samplesPerSecond below 1; tempoHint below 0
 * (the fine scan would reach tempos of 0 or less); table memory (64 KB) that
 * cannot be had. */
KORIMBAL_API int32_t KORIMBAL_CALL dfttempo_awd(double* tempoCurve, const int32_t* onset,
                                                int32_t sampleCount, int32_t samplesPerSecond,
                                                int32_t tempoHint, double* bestTempo,
                                                int32_t* firstDownbeatMs) KORIMBAL_NOEXCEPT;

/* MeasKeyTempo: tempo and bar offset from key presses, combined with an
 * audio tempo curve.
 *
 * From the mean press interval d = (last - first) / (pressCount - 1) comes
 * the rough tempo B = (60000 + d/2) / d; the whole tempos j from
 * lo = max(60, B - (B/8)/2) over a span of B/8 (cut off at 239) are scored
 * by C^2 + S^2, C and S the sums of cos and sin of 2*pi*t/P over the press
 * times t, P = 60000/j ms (n^2 for n presses that all fall on beats of j).
 *
 * keyCurve     180 entries, written (all of them) when the result is 0: the
 *              key tempo curve, divided by its largest entry (by 1 when
 *              that is 0); entries outside the candidates are 0. Not
 *              touched when the result is 1.
 * audioCurve   180 entries (read only), such as dfttempo_awd's full scan.
 * pressTimes   pressCount press times in ms, in the order pressed; each
 *              press marks the beat after the one before.
 * pressCount   number of presses.
 * beatsPerBar  beats per bar, at least 1 (below 1 gives barOffsetMs 0).
 * result       written: tempo = 60 + k of the first largest
 *              2 * keyCurve[k] + audioCurve[k] that is above 0; keyTempo =
 *              60 + k of the first largest keyCurve[k] above 0; barOffsetMs
 *              = MeasKeyTime at tempo. A tempo that no entry sets stays 120.
 *
 * Differences of press times are formed in 64 bits, so presses spanning
 * more than 2^31 ms are measured, not refused; sine and cosine angles use
 * 2*pi in double precision.
 * Returns 0 when measured; 1 when the presses allow no measurement (fewer
 * than 2, d of 0 or less, or B of 257 or more), result then 120, 0, 120.
 * A rough tempo below 8, or of 255 or 256, leaves no candidate: keyCurve
 * all 0, keyTempo 120, tempo from the audio curve alone; result 0. */
KORIMBAL_API int32_t KORIMBAL_CALL MeasKeyTempo(double* keyCurve, const double* audioCurve,
                                                const int32_t* pressTimes, int32_t pressCount,
                                                int32_t beatsPerBar,
                                                KeyTempoResult* result) KORIMBAL_NOEXCEPT;

/* MeasKeyTime: the bar offset in ms of key presses at a known tempo.
 *
 * pressTimes   pressCount press times in ms, in the order pressed; press i
 *              marks beat i.
 * pressCount   at least 1.
 * beatsPerBar  at least 1.
 * tempo        bpm, above 0.
 *
 * With P = 60000 / tempo, the mean offset m = sum(time_i - i*P) / pressCount
 * (summed in double, so large press times cannot overflow) is reduced by a
 * whole number of bars of L = P * beatsPerBar: m - trunc(m / L) * L, the
 * sign following m, truncated to whole ms and limited to the 32-bit range.
 * Returns the offset.
 * Refused: pressCount below 1, beatsPerBar below 1 or a tempo that is not
 * above 0 (NaN included) returns 0 instead of dividing by zero. */
KORIMBAL_API int32_t KORIMBAL_CALL MeasKeyTime(const int32_t* pressTimes, int32_t pressCount,
                                               int32_t beatsPerBar,
                                               double tempo) KORIMBAL_NOEXCEPT;

/* ======================================================================== */
/* 7. Display                                                               */
/* ======================================================================== */

/* The drawing exports paint into a host-owned 24-bit bitmap described by a
 * BitmapDesc; they call no graphics function.
 *
 * - Pixels are three bytes, byte 0, 1, 2 (blue, green, red in a Windows
 *   device-independent bitmap). A PixelColor's bits 0-7, 8-15, 16-23 are
 *   copied into bytes 0, 1, 2; its bits 24-31 are never written.
 * - Rows are 3 * width bytes padded to a multiple of 4 (the stride) and
 *   stored bottom-up: screen row y, counted from the top, starts at byte
 *   (height - 1 - y) * stride from bits, screen column x 3 * x bytes into it.
 *   widthBytes, bitsPerPixel, planes and type are not read.
 * - Only the pixels of the bitmap are written: the padding bytes of a row
 *   are never written, and a view or a note box that reaches past the
 *   bitmap's edge is cut at it. A bitmap whose width or height is 0 or less
 *   has no pixels. */

/* DrawGraph5: paints one or two spectra into the view, time from left to
 * right, pitch from bottom (bin 0) to top (bin valuesPerFrame - 1).
 *
 * bitmap           the target.
 * primary          view->frameCount frames of valuesPerFrame magnitudes
 *                  (n bins, binsPerSemitone s bins per semitone).
 * secondary        a spectrum of the same form, read only in modes 1 to 100;
 *                  may be null in mode 0.
 * whiteKeyPalette  192 colours, indexed by intensity 0..191, for the bins of
 * blackKeyPalette  semitone k = bin / s: the black-key palette where k mod 12
 *                  is 1, 3, 6, 8 or 10, the white-key palette otherwise.
 * view             the view record (read only).
 * work             n integers, overwritten with the intensities of each
 *                  painted frame in turn (the last painted frame's remain).
 *
 * Columns: at zoomXNum a >= zoomXDen b, frame e covers screen columns
 * e*a/b - scrollX up to (e+1)*a/b - scrollX (excluded), from frame
 * b*scrollX/a on; at a < b column i shows frame (b*scrollX + i*b)/a. Rows
 * map the same way with zoomYNum, zoomYDen and scrollY, position j holding
 * bin n - 1 - j. Painting stops at the view's edge, at frameCount and below
 * bin 0; other pixels of the view keep their colour.
 *
 * Intensities of a frame (p, q its primary and secondary bins, G = gain,
 * g = mode), each limited to 0..191 before it picks a palette entry, so that
 * no gain reads outside a palette:
 * - mode 0:      (p * G) >> 10 (1024 is unity gain).
 * - modes 1..99: v = (p*(256 - B) + q*B) >> 8 with B = min(256, g*256/100);
 *                E = three quarters of the frame's largest v (E at least 1,
 *                the largest v at least 1); F = g*256/49,
 *                K = (g + 100)*G/100; intensity
 *                ((v*(256 - F) + F*(v*v/E)) >> 8) * K >> 10.
 * - mode 100:    h = 5q[i] + 4q[i+12s] + 3q[i+19s] + 3q[i+24s] - 3q[i-12s]
 *                - 3q[i+7s], terms outside the frame left out; only the first
 *                bin with the largest h above 0 gets (h * G) >> 12, every
 *                other bin 0.
 * Every product is exact, as if formed in 64 bits: the results equal 32-bit
 * arithmetic wherever that does not overflow, and large gains saturate at
 * 191.
 *
 * Pixels: with T = opacityPercent*256/100 each byte becomes
 * (old*(256 - T) + new*T) >> 8; at opacity 100 the colour is copied, at 0
 * the bitmap is unchanged.
 *
 * The caller keeps gain, scrollX and scrollY at 0 or more, mode within
 * 0..100, opacityPercent within 0..100 and binsPerSemitone and the four zoom
 * terms at least 1. The view is screen columns 0 .. viewWidth - 1 and rows
 * 0 .. viewHeight - 1, cut at the bitmap's edges. Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL DrawGraph5(const BitmapDesc* bitmap, const uint16_t* primary,
                                              const uint16_t* secondary,
                                              const PixelColor* whiteKeyPalette,
                                              const PixelColor* blackKeyPalette,
                                              const SpectrumView* view,
                                              int32_t* work) KORIMBAL_NOEXCEPT;

/* DrawNote: paints note events as bevelled boxes on a piano roll, one lane
 * of laneHeight rows per note number, the lane of
 * lowestNote + laneCount - 1 on top.
 *
 * bitmap        the target.
 * notes         view->noteCount records in ascending start order (as
 *               SortNote leaves them). Read: start (tick), extent (length in
 *               ticks), noteWord and displayFlag.
 * trackColors   16 records: lightColor, darkColor, bodyColor of tracks 0..15.
 * view          the view record (read only).
 * trackVisible  16 values; a track is drawn where its value is non-zero.
 *
 * The track is noteWord & 15 and the note number (noteWord >> 8) & 127,
 * taken from the bits, so that a noteWord with its top bit set (a fixed
 * velocity of 32768 or more) still names track 0..15 and note 0..127.
 *
 * With Z = zoomPercent * 0.01 and start * tickScale formed in 64 bits, a
 * note spans columns X0 = trunc((start*tickScale*Z + 500)/1000 - scrollX)
 * to X1 = trunc(((start + extent)*tickScale*Z + 500)/1000 - scrollX - 1)
 * and rows Y0 = laneHeight*(laneCount + lowestNote - 1 - note) - scrollY to
 * Y1 = Y0 + laneHeight - 1. With D = max(1, laneHeight / 5), it paints in
 * this order: columns X0 and X1 over rows Y0..Y1 in bodyColor; row Y0 + D
 * in lightColor and row Y1 - D in darkColor, over columns X0+1..X1-1; the
 * rows between them in bodyColor. A note whose displayFlag is non-zero takes
 * bodyColor for those two rows and lightColor between them.
 *
 * Notes of hidden tracks are skipped; so are notes with X0 and X1 both
 * negative, or Y0 and Y1 both negative or both greater than viewHeight. The
 * first visible-track note with X0 and X1 both greater than viewWidth ends
 * the call: every later note starts further right.
 *
 * View point (X, Y) is the screen pixel (originX + X, originY + Y); only
 * points with 0 <= X < viewWidth and 0 <= Y < viewHeight that lie inside the
 * bitmap are painted, opaque. Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL DrawNote(const BitmapDesc* bitmap, const NoteEvent* notes,
                                            const TrackColors* trackColors,
                                            const NoteView* view,
                                            const int32_t* trackVisible) KORIMBAL_NOEXCEPT;

/* ReplaceColor: recolours every pixel of the bitmap by a colour map.
 *
 * bitmap    the target; all width * height pixels are examined.
 * colorMap  2 * count colours: count colours to find, then their
 *           replacements (entry count + k replaces entry k).
 * count     0 or less changes nothing.
 *
 * A pixel whose value (byte 0 + 256 * byte 1 + 65536 * byte 2) equals a
 * colour to find takes the three low bytes of the replacement of the first
 * such entry; each pixel is replaced at most once, so A -> B, B -> A swaps
 * two colours. A colour to find with a non-zero top byte never matches.
 * Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL ReplaceColor(const BitmapDesc* bitmap,
                                                const PixelColor* colorMap,
                                                int32_t count) KORIMBAL_NOEXCEPT;

/* ======================================================================== */
/* 8. Spectral processing                                                   */
/* ======================================================================== */

/* FFTWave: the spectrum of one frame, channel by channel, unwindowed (see
 * WndFunc).
 *
 * samples     n * channels interleaved 16-bit samples, read only; sample j of
 *             channel c at j * channels + c.
 * magnitudes  channels rows of H = n/2 + 1 doubles, channel-major: bin k of
 *             channel c at c * H + k. Bin k is k * sampleRate / n Hz.
 * phases      the same layout: the phase of each bin in radians, -pi ... pi.
 * n           the transform size: a power of two, at least 2.
 * channels    the interleave stride; 0 or less processes nothing.
 *
 * Bin k holds X_k = (1/n) * sum_j x_j * e^(-2 pi i k j / n): a constant frame
 * of value d gives |d| at bin 0, a cosine of amplitude A on bin k
 * (0 < k < n/2) gives A/2 there with its phase, and a frame alternating +A
 * and -A gives A at bin n/2. The twiddles of a call come from a table built
 * once for all its channels; each is the cos or sin of the same running-sum
 * angle that evaluating it at its butterflies would use, so the results are
 * those of evaluating every twiddle, bit for bit (so too in InvFFTWave).
 *
 * Returns 0. Returns -1 and writes nothing when n is not a power of two of
 * at least 2, or when its scratch memory (about 4n doubles) cannot be had. */
KORIMBAL_API int32_t KORIMBAL_CALL FFTWave(const int16_t* samples, double* magnitudes,
                                           double* phases, int32_t n,
                                           int32_t channels) KORIMBAL_NOEXCEPT;

/* InvFFTWave: the frame whose spectrum FFTWave gives, channel by channel.
 *
 * samples     n * channels interleaved 16-bit samples, written (sample j of
 *             channel c at j * channels + c; nothing else).
 * magnitudes  channels rows of n/2 + 1 doubles, as FFTWave writes them, read
 *             only.
 * phases      the same layout, read only.
 * n           the transform size: a power of two, at least 2.
 * channels    the interleave stride; 0 or less writes nothing.
 *
 * The upper half of each spectrum is the conjugate mirror of the given
 * bins; the inverse transform is unscaled, so FFTWave followed by
 * InvFFTWave returns the frame, except that a value a hair below an integer
 * is truncated to the integer next toward zero. Each output value is
 * limited to -32768 ... 32767 before it is truncated toward zero, so huge
 * and infinite values give the limit of their sign; NaN, which NaN
 * magnitudes or phases and infinite phases lead to, gives 0.
 *
 * Returns 0. Returns -1 and writes nothing when n is not a power of two of
 * at least 2, or when its scratch memory (about 4n doubles) cannot be had. */
KORIMBAL_API int32_t KORIMBAL_CALL InvFFTWave(int16_t* samples, const double* magnitudes,
                                              const double* phases, int32_t n,
                                              int32_t channels) KORIMBAL_NOEXCEPT;

/* WndFunc: multiplies a frame in place by an analysis window.
 *
 * samples   n sample frames, changed in place.
 * n         the number of sample frames.
 * bits      8: unsigned 8-bit samples, weighed around 128; any other value:
 *           signed 16-bit samples.
 * channels  1: mono; any other value: stereo (both samples of a frame get
 *           the same weight).
 * type      0 Hann 0.5 - 0.5 cos(2 pi t), 1 Hamming 0.54 - 0.46 cos(2 pi t),
 *           2 triangle 1 - 2 |t - 0.5|, 3 square root of Hann.
 *
 * Frame i is weighed at t = i/n (a running sum of 1/n), the periodic form:
 * 0 (Hamming 0.08) at frame 0 and 1 at frame n/2. New samples are
 * x * w (16-bit) or (x - 128) * w + 128 (8-bit), truncated toward zero.
 * A type outside 0 ... 3, or n of 0 or less, leaves the frame unchanged.
 *
 * Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL WndFunc(void* samples, int32_t n, int32_t bits,
                                           int32_t channels, int32_t type) KORIMBAL_NOEXCEPT;

/* SetSsWeight: per-track harmonic masks for one step of a note grid.
 *
 * grid        the note grid (128 cells a step, bit t of a cell set when
 *             track t sounds that pitch), read only; step `step` is read.
 * weights     16 rows of H = n/2 + 1 doubles, written whole: bin k of track t
 *             at t * H + k.
 * coverage    H doubles, written whole: the sum over all tracks of the
 *             weights at each bin before they are shared.
 * step        the grid step, 0 or more, within the grid.
 * sampleRate  Hz.
 * n           the transform size whose bins are weighed, 1 or more.
 *
 * For every pitch p of the step (fundamental f0 = 440 * 2^((p - 69) / 12)
 * Hz) and every track that sounds it, each bin k up to the 32nd harmonic
 * (r = k * sampleRate / n / f0 fundamentals from 0 Hz, at most 32) adds a
 * weight for its nearest harmonic h: 1 within max(0.03, 7.5 / (h * f0))
 * fundamentals of it, falling linearly to 0 at max(0.06, 15 / (h * f0));
 * harmonic 0, the bins nearest 0 Hz, uses 0.03 and 0.06. Where the weights of
 * a bin add up to more than 1, every track's weight there is divided by their
 * sum. A step with no sounding pitch gives all-zero weights and coverage.
 *
 * Returns 0. Returns -1 and writes nothing when n is 0 or less or step is
 * negative. */
KORIMBAL_API int32_t KORIMBAL_CALL SetSsWeight(const uint16_t* grid, double* weights,
                                               double* coverage, int32_t step,
                                               int32_t sampleRate,
                                               int32_t n) KORIMBAL_NOEXCEPT;

/* SpcFilter: multiplies spectrum rows by one track's mask.
 *
 * spectrum  rows rows of n/2 + 1 doubles (FFTWave's magnitude layout),
 *           changed in place.
 * weights   a weight table from SetSsWeight, read only.
 * n         the transform size.
 * rows      the number of rows; 0 or less changes nothing.
 * track     the weight row applied to every row, 0 ... 15.
 *
 * Returns 0. Returns -1 and changes nothing when track is outside 0 ... 15. */
KORIMBAL_API int32_t KORIMBAL_CALL SpcFilter(double* spectrum, const double* weights, int32_t n,
                                             int32_t rows, int32_t track) KORIMBAL_NOEXCEPT;

/* ======================================================================== */
/* 9. Effects and utilities                                                 */
/* ======================================================================== */

/* TimeStretch: one output block of audio, sped up or slowed down without a
 * change of pitch, for continuous playback block by block. The input is cut
 * into segments of e frames laid out at the output rate: the first
 * u = 2e/3 frames of a segment are copied, the last x = e - u crossfade into
 * the lead-in of the next segment, whose start may first be moved so that
 * the two waveforms fit. Output produced past the block's end and the
 * pending start correction are carried to the next call in *info.
 *
 * input       interleaved PCM as info describes, read only. Frames count from
 *             the buffer's start; g = (readPos - bufferPos) / frame size is
 *             the current input frame.
 * output      the block in frames 0 .. m - 1, followed by the carried part,
 *             which the next call moves to the start: room for m + e frames
 *             (at most m + e - 1 are written). Pass the same buffer to every
 *             call of a stream.
 * info        sampleRate, bitsPerSample (8 or 16), channels (1 or 2), readPos
 *             and bufferPos are read. carryFrames, carryStart and alignShift
 *             are read and written: 0 for a new stream, afterwards as the
 *             previous call left them.
 * inputSpan   input span of one block in half-seconds, 0 or more: the input
 *             advances inputSpan / outputSpan frames per output frame. The
 *             caller moves readPos forward by about m * inputSpan / outputSpan
 *             frames per block.
 * outputSpan  output span of one block in half-seconds:
 *             m = (int)(outputSpan * (sampleRate / 2)) frames per block and
 *             segments of e = (int)(sampleRate * outputSpan / 20.0) frames.
 * mode        0 or more. mode % 4 chooses the alignment of each join: 1 the
 *             upward zero crossings that follow the deepest troughs of two
 *             windows of w = e / 3 frames, 2 the offset 0 .. e / 2 with the
 *             smallest waveform difference, 0 and 3 none. mode / 4 chooses
 *             the crossfade: 0 equal power, 1 linear, 2 and more the mean of
 *             the two samples. Crossfaded samples are limited to the sample
 *             range.
 *
 * Equal spans copy m frames from frame g and leave *info as it was.
 *
 * Input extent. With P(n) = (int)(n * inputSpan / outputSpan) and
 * L = max(P(m - 1) + e, P(m - 1 + e)), a call reads frames from g - x
 * (g - x - w + 1 in mode 1 when w > 0) up to g + L - 1 in modes 0 and 3,
 * g + L + w - 1 in mode 1 and g + L + D - 1 in mode 2, where D, the largest
 * offset the search tests, is the largest multiple of
 * max(1, (e / 2 + 1) / 600) below e / 2 + 1. D is at least w, so no call of
 * any mode reads beyond g + L + D - 1, and mode 2 can reach that frame. This
 * holds with carryFrames and alignShift as a previous call of the same spans
 * and mode left them. (For inputSpan / outputSpan below about 0.5 the last
 * frame lies beyond g + (m + e) * inputSpan / outputSpan + e.)
 *
 * Returns 0, or -1 without writing anything or changing *info when
 * bitsPerSample is not 8 or 16, channels is not 1 or 2, mode is negative,
 * a span is negative, NaN or infinite, e is below 1 (sampleRate * outputSpan
 * below 20: segments would not advance), or m is below 1 (the carry would
 * grow without limit). */
KORIMBAL_API int32_t KORIMBAL_CALL TimeStretch(const void* input, void* output, StretchInfo* info,
                                               double inputSpan, double outputSpan,
                                               int32_t mode) KORIMBAL_NOEXCEPT;

/* PitchShift: resamples a block to another length by linear interpolation,
 * so that at the same sample rate it sounds higher when shorter and lower
 * when longer, by the ratio of the lengths. Output frame i, channel c, is
 * (x[q][c] * (M - r) + x[q + 1][c] * r) / M, truncated toward zero, with
 * q = (i * S) / M and r = (i * S) mod M; 8-bit samples are weighted as stored.
 *
 * input         S = inputLength / frame size frames (frame size 1 for 8-bit
 *               mono, 2 for 16-bit mono and 8-bit stereo, 4 for 16-bit
 *               stereo). Frame q + 1 is read only where its weight r is not
 *               0, so frame S, the one after the block, is read only when
 *               M > S, and then it must be readable (for S = 0, frame 0).
 * output        M = outputLength / frame size frames, written.
 * inputLength   bytes, 0 or more.
 * outputLength  bytes, 0 or more. Equal lengths copy inputLength bytes.
 * bits          8: unsigned 8-bit samples; any other value: 16-bit signed.
 * channels      1: mono; any other value: two interleaved channels.
 *
 * The position i * S and the weighted sum are formed in 64 bits: results
 * equal those of 32-bit arithmetic wherever that cannot overflow
 * (M * S < 2^31, and M <= 65535 for 16-bit samples) and stay correct beyond.
 *
 * Returns 0, or -1 when a length is negative (nothing written). */
KORIMBAL_API int32_t KORIMBAL_CALL PitchShift(const void* input, void* output,
                                              int32_t inputLength, int32_t outputLength,
                                              int32_t bits, int32_t channels) KORIMBAL_NOEXCEPT;

/* SetEqPrm: builds the ten peaking sections of the equalizer. For band j,
 * with g = settings->gainDb[j] and f = settings->frequency[j]:
 * A = 10^(g / 20), w0 = 2 * 3.14159265358979 * f / sampleRate,
 * k = 2 * sin(w0) / q, c = -2 * cos(w0); for A > 1
 * b = (1 + k * A, c, 1 - k * A), a = (1 + k, c, 1 - k), otherwise
 * b = (1 + k, c, 1 - k), a = (1 + k / A, c, 1 - k / A). The section has the
 * gain A at f and unit gain at 0 Hz and at half the sample rate.
 *
 * settings  read only.
 * bands     ten records, written whole: gainDb is g, except that a band with
 *           f at or above half the sample rate, or whose coefficients come
 *           out NaN or infinite (q = 0, a sample rate of 0, a gain of
 *           -infinity, NaN settings), gets gainDb 0 and is off; its
 *           coefficients are stored as computed. Both histories are cleared.
 *
 * Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL SetEqPrm(const EqSettings* settings,
                                            EqBand* bands) KORIMBAL_NOEXCEPT;

/* Equalize: runs a block in place through the bands that are on, then
 * multiplies by gain. Channel after channel, the samples (8-bit ones minus
 * 128) pass bands 0 .. 9 in order, skipping every band whose gainDb is
 * exactly 0, each in direct form I from that channel's history:
 * y = (b0 x + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]) * (1 / a0).
 * Each band's history then holds the block's last two inputs and outputs, so
 * a stream cut into blocks of any sizes gives the same samples as one call.
 *
 * bands     the table from SetEqPrm; the histories of the bands that are on
 *           are read and updated (history[t] for channel t).
 * samples   length bytes of interleaved PCM, changed in place:
 *           n = (length / channels) / (bits / 8) frames.
 * scratch   n doubles; their contents on return are unspecified.
 * length    bytes.
 * bits      8: unsigned samples; 16: signed samples.
 * channels  1 or 2.
 * gain      linear factor after the bands (exactly 1 costs nothing).
 *
 * Results are truncated toward zero and limited to the sample range in
 * double precision before they become integers, NaN giving silence (0, or
 * 128 for 8-bit): large gains and sections that do not converge saturate.
 *
 * Returns 0, or -1 without writing anything when channels is below 1 or
 * above 2 or bits is below 8. */
KORIMBAL_API int32_t KORIMBAL_CALL Equalize(EqBand* bands, void* samples, double* scratch,
                                            int32_t length, int32_t bits, int32_t channels,
                                            double gain) KORIMBAL_NOEXCEPT;

/* ConvWavFormat: converts a 24- or 32-bit integer or 32- or 64-bit float WAV
 * file into a 16-bit integer PCM WAV file of the same rate and channel count.
 *
 * inputPath   the file to read (narrow-character path).
 * outputPath  the file to write, created or emptied.
 *
 * The input is a RIFF "WAVE" file, scanned chunk by chunk from byte 12 up to
 * the first "data" chunk; "fmt " supplies the format tag, channel count,
 * sample rate and bits per sample (a later "fmt " overrides an earlier one),
 * other chunks are skipped. Accepted: sample rate above 0 (an unsigned
 * 32-bit field), data length above 0, 1 or 2 channels, and tag 1 (integer)
 * with 24 or 32 bits or tag 3 (float) with 32 or 64 bits.
 *
 * The output is a 44-byte header (RIFF size 36 + 2S, "fmt " of 16 bytes, tag
 * 1, the input's channels and rate, byte rate rate * channels * 2, block
 * alignment channels * 2, 16 bits, data size 2S) and S 16-bit samples, S =
 * (data length / bytes per frame) * channels; a trailing partial frame is
 * dropped. Integer samples keep their upper two bytes (24 bits: shifted
 * right by 8, 32 bits: by 16). A float sample x becomes x * 32767.0,
 * truncated toward zero.
 *
 * Returns 0 when converted; -1 when a file cannot be opened (nothing is
 * written); -2 when the input is not a RIFF "WAVE" file or its format is not
 * accepted (the output has been created and is empty).
 *
 * Mended behaviour:
 * - Float samples: x * 32767.0 is limited to -32768..32767 before it becomes
 *   an integer, never wrapped around; NaN becomes 0.
 * - A chunk of odd size is followed by a pad byte: the next chunk starts at
 *   position + 8 + size + (size & 1).
 * - A "data" chunk that claims more bytes than the file holds: the whole
 *   frames present are converted, and the header's sizes match what was
 *   written.
 * - -2, with the output created and empty: a "fmt " chunk shorter than 16
 *   bytes, a file that ends before a "data" chunk (also a "fmt " that follows
 *   "data"), 64-bit integer samples, 24-bit float samples.
 * - -1 when input and output are the same file, by the same path or another
 *   name for it (a relative path, a symbolic or hard link): checked before
 *   the output is opened, so the input is untouched.
 * - The chunk position is a 64-bit offset and the scan ends at the end of
 *   the file: no chunk size (unsigned 32 bits, such as 0xFFFFFFF8) keeps the
 *   scan in place or loops it.
 * - The byte rate is computed in unsigned 32-bit arithmetic and wraps
 *   around for rates above 2^32 / (channels * 2).
 * - A write error (a full disk) or a read error inside the data: -1, and the
 *   output is removed (when it is a regular file) rather than left truncated.
 * - A null path, or scratch memory (128 KiB) that cannot be had: -1, nothing
 *   opened. */
KORIMBAL_API int32_t KORIMBAL_CALL ConvWavFormat(const char* inputPath,
                                                 const char* outputPath) KORIMBAL_NOEXCEPT;

/* GetWVol: the peak levels of one block of a PCM buffer, for a level meter.
 *
 * samples    the PCM buffer (read only); it holds frames block * count ..
 *            block * count + count - 1.
 * bits       16 selects 16-bit samples, any other value 8-bit.
 * channels   1 selects mono, any other value stereo.
 * block      the block number.
 * count      the block length in frames.
 * leftPeak   written: the largest |x| of channel 0 (mono: of every sample),
 *            x being the 16-bit sample or, for 8-bit data, (sample - 128) *
 *            256; 0..32768 (8-bit 0 and 16-bit -32768 give 32768).
 * rightPeak  written: the same of channel 1; for mono the left peak.
 *
 * Both peaks are 0 for count <= 0. The block start block * count is formed
 * in 64 bits, so it may pass 2^31 frames. Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL GetWVol(const void* samples, int32_t bits, int32_t channels,
                                           int32_t block, int32_t count, int32_t* leftPeak,
                                           int32_t* rightPeak) KORIMBAL_NOEXCEPT;

/* AddWaveData: mixes count frames of source into target, or subtracts them,
 * sample by sample in ascending order.
 *
 * target        the PCM buffer that is changed; only frames targetOffset ..
 *               targetOffset + count - 1 are written.
 * source        the PCM buffer added or subtracted (read only): frames
 *               sourceOffset .. sourceOffset + count - 1.
 * count         the number of frames.
 * targetOffset  in frames.
 * sourceOffset  in frames.
 * bits          8 selects 8-bit samples, any other value 16-bit.
 * channels      2 selects stereo (count and offsets are doubled to
 *               samples), any other value mono.
 * subtract      0 adds, any other value subtracts.
 *
 * 8-bit: t + s - 128 (subtract: t - s + 128), limited to 0..255. 16-bit:
 * t + s (subtract: t - s), limited to -32768..32767. Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL AddWaveData(void* target, const void* source, int32_t count,
                                               int32_t targetOffset, int32_t sourceOffset,
                                               int32_t bits, int32_t channels,
                                               int32_t subtract) KORIMBAL_NOEXCEPT;

/* Matrix: rewrites the frames of a stereo block in place with a channel
 * mix, for left sample l and right sample r (divisions truncate):
 *   mode 1  side: both (l - r) / 2 (8-bit: (l - r) / 2 + 128)
 *   mode 2  mid: both (l + r) / 2
 *   mode 3  right := left
 *   mode 4  left := right
 * Every result lies within the sample range.
 *
 * samples    the block, changed in place.
 * byteCount  bytes: byteCount / 2 frames of 8-bit samples, byteCount / 4
 *            otherwise; a trailing partial frame is left alone.
 * bits       8: unsigned 8-bit samples; any other value: 16-bit signed.
 * channels   any value but 2 leaves the block unchanged.
 * mode       any value but 1 .. 4 leaves the block unchanged.
 *
 * Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL Matrix(void* samples, int32_t byteCount, int32_t bits,
                                          int32_t channels, int32_t mode) KORIMBAL_NOEXCEPT;

/* ======================================================================== */
/* 10. Synthesis and MIDI synchronisation                                   */
/* ======================================================================== */

/* CreateSound: renders the caller's sounding voices into one block of mono
 * 16-bit samples, so that notes play back as a stream block by block.
 *
 * Each voice is one oscillator at a4Frequency * 2^((note - 69) / 12) Hz with
 * the amplitude 0.008 * velocity^2 * gain. It starts sounding 10 ms after
 * startMs, fades in linearly over R = sampleRate / 100 samples, and once
 * released fades out over R samples from endMs (or from the end of the
 * fade-in, if that comes later). The phase follows the voice's own counters,
 * so consecutive blocks join without a jump.
 *
 * output       blockLength samples, written whole: the sum of all voices,
 *              limited to -32768 .. 32767.
 * work         2 * blockLength 32-bit integers of scratch (at least 4-byte
 *              aligned); their contents on return are unspecified.
 * voices       voiceCount records. Every rendered voice gets blocksPlayed + 1,
 *              and blocksReleased + 1 when released is set (both wrap around
 *              at the end of the 32-bit range); a voice whose frequency is not
 *              below sampleRate / 2 is skipped and keeps its counters. The
 *              first field is neither read nor written.
 * blockLength  samples per block; 0 or less writes nothing.
 * voiceCount   0 gives a block of zeros.
 * gain         common loudness factor.
 * waveform     1 square, 2 sawtooth, any other value sine.
 * sampleRate   Hz, at least 100.
 * a4Frequency  Hz of note 69.
 *
 * Positions (startMs * sampleRate, blocksPlayed * blockLength and the like)
 * are formed in 64 bits and the voices are summed in 64 bits before the
 * limit; every double is limited before it becomes an integer. So long
 * notes, many loud voices and large gains of either sign saturate instead
 * of overflowing, with results identical to 32-bit arithmetic wherever that
 * does not overflow. Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL CreateSound(int16_t* output, int32_t* work,
                                               SynthVoice* voices, int32_t blockLength,
                                               int32_t voiceCount, int32_t gain,
                                               int32_t waveform, int32_t sampleRate,
                                               double a4Frequency) KORIMBAL_NOEXCEPT;

/* The MIDI time-code receiver follows MIDI Time Code from an external device.
 * The host registers the callback that GetPMidiInProc returns with its MIDI
 * input service (on Windows, midiInOpen with CALLBACK_FUNCTION); the service
 * calls it on its own thread for every incoming message. The callback keeps
 * every quarter-frame message (message code KORIMBAL_MIM_DATA, status byte
 * 0xF1 in bits 0-7 of param1): the data byte's high nibble is the piece
 * number, its low nibble the value.
 *
 *   slots 0..7    the latest value of pieces 0..7 (frame low and high
 *                 nibble, seconds, minutes, hours; piece 7 also carries the
 *                 frame-rate code in its bits 1 and 2);
 *   slots 8..15   a copy of slots 0..7 taken each time piece 7 arrives: a
 *                 complete time once the eight pieces came in order;
 *   -1            nothing received into the slot since the reset.
 *
 * A data byte with its top bit set names piece 8..15 and writes that copy
 * slot directly. Every other message, and every other argument (device,
 * instance, the time stamp in param2), is ignored. The callback never blocks
 * and never allocates; it has the platform's callback convention
 * (KORIMBAL_CALLBACK).
 *
 * Each slot and counter is one 32-bit word, written and read atomically
 * without locks: a copy that GetMidiTime makes while a message arrives may
 * mix values from before and after that message, but never holds a value
 * half written. Before the first GetPMidiInProc every slot and counter is 0. */

/* GetPMidiInProc: resets the receiver (all 16 slots to -1, the last piece
 * and the message count to 0) and returns the MIDI input callback. Call it
 * once before opening the MIDI device; calling it again starts anew. */
KORIMBAL_API KorimbalMidiInProc KORIMBAL_CALL GetPMidiInProc(void) KORIMBAL_NOEXCEPT;

/* GetMidiTime: copies the receiver's state.
 *
 * slots         16 integers, written: the nibble slots above.
 * lastPiece     written: the piece number of the latest quarter-frame message.
 * messageCount  written: quarter-frame messages since the reset, wrapping
 *               around at the end of the 32-bit range.
 *
 * Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL GetMidiTime(int32_t* slots, int32_t* lastPiece,
                                               int32_t* messageCount) KORIMBAL_NOEXCEPT;

#if defined(__cplusplus)
}
#endif

#endif /* KORIMBAL_H */
