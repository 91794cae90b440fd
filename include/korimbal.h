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
 * number, bits 16-23 the velocity. */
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

/* AnalyzeWaveData2: the tone spectrum of a PCM block.
 *
 * pcm          params->sampleCount sample frames (read only).
 * spectrum     5 * N * params->frameCount values: plane q (0 mix, 1 side,
 *              2 mid, 3 left, 4 right), bin i, frame k at 5*N*k + q*N + i.
 * pitchFrames  params->frameCount records, used only with ANA_PITCH (may be
 *              null otherwise).
 * params       the settings (read only).
 * a4Frequency  Hz of note 69, such as 440.
 *
 * Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL AnalyzeWaveData2(const void* pcm, uint16_t* spectrum,
                                                    PitchFrame* pitchFrames,
                                                    const AnalysisParams* params,
                                                    double a4Frequency) KORIMBAL_NOEXCEPT;

/* ======================================================================== */
/* 3. Spectrum refinement                                                   */
/* ======================================================================== */

/* SmoothSndSpc: smooths a spectrum along time, in place, value by value.
 * Returns 0 when frames were filtered, -1 when the clipped frame count is 0
 * or less (nothing changed). */
KORIMBAL_API int32_t KORIMBAL_CALL SmoothSndSpc(uint16_t* spectrum,
                                                const SmoothParams* params) KORIMBAL_NOEXCEPT;

/* SharpSndSpc: sharpens a spectrum along pitch, in place, frame by frame.
 * Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL SharpSndSpc(uint16_t* spectrum,
                                               const SharpParams* params) KORIMBAL_NOEXCEPT;

/* ======================================================================== */
/* 4. Chords                                                                */
/* ======================================================================== */

/* AnlChord1: the twelve-entry pitch-class profile of frames
 * startFrame .. endFrame - 1. byteOffset is added in bytes to
 * params->spectrumBase; work holds 1024 + n doubles; octaveWeights is indexed
 * by octave (lowestNote + i) / 12; decay non-zero weighs later frames less.
 * Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL AnlChord1(int32_t byteOffset, const ChordParams* params,
                                             int32_t* profile, double* work,
                                             const double* octaveWeights, int32_t startFrame,
                                             int32_t endFrame, int32_t decay) KORIMBAL_NOEXCEPT;

/* AnlChord2: one score per chord template (count rows of twelve doubles)
 * against a profile from AnlChord1. Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL AnlChord2(const ChordParams* params, const int32_t* profile,
                                             const double* templates, int32_t* scores,
                                             int32_t count) KORIMBAL_NOEXCEPT;

/* ======================================================================== */
/* 5. Notes                                                                 */
/* ======================================================================== */

/* CheckUseTrack: used[t] = 1 when track t sounds anywhere in the first
 * stepCount steps of the note grid (128 cells per step), else 0. Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL CheckUseTrack(const uint16_t* grid, int32_t stepCount,
                                                 int32_t* used) KORIMBAL_NOEXCEPT;

/* DelDrum: one plane of a spectrum into an activity map of
 * params->frameCount rows of params->semitoneCount cells. byteOffset selects
 * the plane and first frame in bytes; work holds semitoneCount integers.
 * Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL DelDrum(int32_t byteOffset, uint16_t* activity,
                                           const NoteParams* params,
                                           int32_t* work) KORIMBAL_NOEXCEPT;

/* VdToNote: note segments from an activity map. segments has room for up to
 * 65536 records. Returns the number of segments written. */
KORIMBAL_API int32_t KORIMBAL_CALL VdToNote(const uint16_t* activity, const NoteParams* params,
                                            NoteSegment* segments) KORIMBAL_NOEXCEPT;

/* CreateNoteTable: marks segments on a note table (semitoneCount cells per
 * grid step, cleared by the caller) through the host's tempo map of
 * tempoCount pieces. Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL CreateNoteTable(int32_t* table, const NoteSegment* segments,
                                                   const NoteParams* params,
                                                   int32_t segmentCount,
                                                   const TempoSegment* tempoMap,
                                                   int32_t tempoCount) KORIMBAL_NOEXCEPT;

/* LimitNote: thins a note table of stepCount steps to the polyphony limit.
 * work holds 3072 integers. Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL LimitNote(int32_t* table, const NoteParams* params,
                                             int32_t* work, int32_t stepCount) KORIMBAL_NOEXCEPT;

/* CreateNoteData: reads a note table of stepCount steps out as note events
 * (start and end tick, note number, velocity, track 0). Returns the number of
 * records written. */
KORIMBAL_API int32_t KORIMBAL_CALL CreateNoteData(const int32_t* table, NoteEvent* events,
                                                  const NoteParams* params,
                                                  int32_t stepCount) KORIMBAL_NOEXCEPT;

/* QSort_e: sorts sizes->count keys ascending, applying the same exchanges to
 * the companion array, with the caller's circular queue of sizes->capacity
 * range starts and lengths. Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL QSort_e(int32_t* keys, int32_t* companion,
                                           int32_t* queueStarts, int32_t* queueLengths,
                                           const SortSizes* sizes) KORIMBAL_NOEXCEPT;

/* QuickSort: QSort_e with the queue kept inside. Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL QuickSort(int32_t* keys, int32_t* companion,
                                             int32_t count) KORIMBAL_NOEXCEPT;

/* SortNote: orders note events by start tick, then track. Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL SortNote(NoteEvent* events, int32_t count) KORIMBAL_NOEXCEPT;

/* ======================================================================== */
/* 6. Tempo and beat                                                        */
/* ======================================================================== */

/* wfd2dvol_awd: flux curve and onset curve (frameCount entries each) of a
 * spectrum of valuesPerFrame values per frame; peakWindow in frames.
 * Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL wfd2dvol_awd(const uint16_t* spectrum, int32_t* flux,
                                                int32_t* onset, int32_t frameCount,
                                                int32_t valuesPerFrame,
                                                int32_t peakWindow) KORIMBAL_NOEXCEPT;

/* dfttempo_awd: tempo, first downbeat and tempo curve of an onset curve of
 * sampleCount samples at samplesPerSecond. tempoHint 0 scans 60..239 bpm
 * (180 curve entries); otherwise hint +- 0.50 bpm in steps of 0.01 (101
 * entries). bestTempo and firstDownbeatMs may be null. Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL dfttempo_awd(double* tempoCurve, const int32_t* onset,
                                                int32_t sampleCount, int32_t samplesPerSecond,
                                                int32_t tempoHint, double* bestTempo,
                                                int32_t* firstDownbeatMs) KORIMBAL_NOEXCEPT;

/* MeasKeyTempo: tempo from key-press times (ms), combined with an audio
 * tempo curve of 180 entries; writes the 180-entry key tempo curve and the
 * result. Returns 0 when measured, 1 when the presses allow no measurement
 * (the result then holds 120, 0, 120). */
KORIMBAL_API int32_t KORIMBAL_CALL MeasKeyTempo(double* keyCurve, const double* audioCurve,
                                                const int32_t* pressTimes, int32_t pressCount,
                                                int32_t beatsPerBar,
                                                KeyTempoResult* result) KORIMBAL_NOEXCEPT;

/* MeasKeyTime: the bar offset in ms of key presses at a known tempo (bpm).
 * Returns the offset. */
KORIMBAL_API int32_t KORIMBAL_CALL MeasKeyTime(const int32_t* pressTimes, int32_t pressCount,
                                               int32_t beatsPerBar,
                                               double tempo) KORIMBAL_NOEXCEPT;

/* ======================================================================== */
/* 7. Display                                                               */
/* ======================================================================== */

/* DrawGraph5: paints one or two spectra into the view rectangle of a 24-bit
 * bitmap with two 192-entry palettes. work holds valuesPerFrame integers.
 * Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL DrawGraph5(const BitmapDesc* bitmap, const uint16_t* primary,
                                              const uint16_t* secondary,
                                              const PixelColor* whiteKeyPalette,
                                              const PixelColor* blackKeyPalette,
                                              const SpectrumView* view,
                                              int32_t* work) KORIMBAL_NOEXCEPT;

/* DrawNote: paints note events as piano-roll boxes. trackColors and
 * trackVisible hold 16 entries each. Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL DrawNote(const BitmapDesc* bitmap, const NoteEvent* notes,
                                            const TrackColors* trackColors,
                                            const NoteView* view,
                                            const int32_t* trackVisible) KORIMBAL_NOEXCEPT;

/* ReplaceColor: recolours a bitmap by a map of count colours to find
 * followed by count replacements. Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL ReplaceColor(const BitmapDesc* bitmap,
                                                const PixelColor* colorMap,
                                                int32_t count) KORIMBAL_NOEXCEPT;

/* ======================================================================== */
/* 8. Spectral processing                                                   */
/* ======================================================================== */

/* FFTWave: magnitude and phase rows (channels rows of n/2 + 1 doubles each)
 * of a frame of n interleaved 16-bit sample frames. Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL FFTWave(const int16_t* samples, double* magnitudes,
                                           double* phases, int32_t n,
                                           int32_t channels) KORIMBAL_NOEXCEPT;

/* InvFFTWave: a frame of n interleaved 16-bit sample frames from magnitude
 * and phase rows. Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL InvFFTWave(int16_t* samples, const double* magnitudes,
                                              const double* phases, int32_t n,
                                              int32_t channels) KORIMBAL_NOEXCEPT;

/* WndFunc: multiplies a frame of n sample frames in place by a window
 * (0 Hann, 1 Hamming, 2 triangle, 3 square root of Hann). Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL WndFunc(void* samples, int32_t n, int32_t bits,
                                           int32_t channels, int32_t type) KORIMBAL_NOEXCEPT;

/* SetSsWeight: per-track harmonic weights (16 rows of n/2 + 1 doubles) and
 * their coverage (n/2 + 1 doubles) from step `step` of a note grid.
 * Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL SetSsWeight(const uint16_t* grid, double* weights,
                                               double* coverage, int32_t step,
                                               int32_t sampleRate,
                                               int32_t n) KORIMBAL_NOEXCEPT;

/* SpcFilter: multiplies rows of n/2 + 1 doubles by one track's weights.
 * Returns 0. */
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
 * (g - x - w + 1 in mode 1) up to g + L - 1 in modes 0 and 3, g + L + w - 1
 * in mode 1 and g + L + D - 1 in mode 2, where D, the largest offset the
 * search tests, is the largest multiple of max(1, (e / 2 + 1) / 600) below
 * e / 2 + 1. D is at least w, so no call of any mode reads beyond
 * g + L + D - 1, and mode 2 can reach that frame. This holds with
 * carryFrames and alignShift as a previous call of the same spans and mode
 * left them. (For inputSpan / outputSpan below about 0.5 the last frame lies
 * beyond g + (m + e) * inputSpan / outputSpan + e.)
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
 * file into a 16-bit one. Returns 0 when converted, -1 when a file cannot be
 * opened, -2 when the input is not accepted. */
KORIMBAL_API int32_t KORIMBAL_CALL ConvWavFormat(const char* inputPath,
                                                 const char* outputPath) KORIMBAL_NOEXCEPT;

/* GetWVol: the peak levels (0..32768) of block `block` of count frames.
 * Returns 0. */
KORIMBAL_API int32_t KORIMBAL_CALL GetWVol(const void* samples, int32_t bits, int32_t channels,
                                           int32_t block, int32_t count, int32_t* leftPeak,
                                           int32_t* rightPeak) KORIMBAL_NOEXCEPT;

/* AddWaveData: adds (or subtracts) count frames of source into target, with
 * saturation. Returns 0. */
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
 *              and blocksReleased + 1 when released is set; a voice whose
 *              frequency is not below sampleRate / 2 is skipped and keeps its
 *              counters. The first field is neither read nor written.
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
 * notes, many loud voices and large gains saturate instead of overflowing,
 * with results identical to 32-bit arithmetic wherever that does not
 * overflow. Returns 0. */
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
