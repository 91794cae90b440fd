/* A Windows host in C: loads korimbal.dll by name, resolves every export with
 * GetProcAddress, runs a short tone analysis through the resolved pointer and
 * feeds the MIDI input callback through a pointer of the platform's own
 * callback type, as the MIDI input service would call it. Exit 0 on success;
 * every failure is printed. */
#include <windows.h>
#include <mmsystem.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "export_names.h"
#include "korimbal.h"

typedef int32_t(KORIMBAL_CALL* GetDllVerFn)(void);
typedef int32_t(KORIMBAL_CALL* AnalyzeWaveData2Fn)(const void*, uint16_t*, PitchFrame*,
                                                   const AnalysisParams*, double);
typedef KorimbalMidiInProc(KORIMBAL_CALL* GetPMidiInProcFn)(void);
typedef int32_t(KORIMBAL_CALL* GetMidiTimeFn)(int32_t*, int32_t*, int32_t*);

static int failures = 0;

/* An export as a function pointer of no particular type, which converts to
 * the export's own type. */
typedef void (*AnyFunction)(void);
static AnyFunction Resolve(HMODULE module, const char* name) {
  return (AnyFunction)GetProcAddress(module, name);
}

static void Check(int ok, const char* what) {
  if (!ok) {
    printf("FAILED: %s\n", what);
    ++failures;
  }
}

/* A 440 Hz tone of amplitude 8000 read at its own bin gives about
 * pi / 2 * 8000 = 12566. */
static void RunAnalysis(AnalyzeWaveData2Fn analyze) {
  enum { kRate = 44100, kCount = 8820, kSemitones = 3, kFrames = 5 };
  static int16_t pcm[kCount];
  static uint16_t spectrum[5 * kSemitones * kFrames];
  AnalysisParams p;
  int i;
  /* A sine from a two-term recurrence: + and * only, the same on every
   * platform. */
  const double c = 1.99607132886337; /* 2 cos(2 pi 440 / 44100) */
  double y0 = 0.0;
  double y1 = 8000.0 * 0.06264832417874368; /* 8000 sin(2 pi 440 / 44100) */
  for (i = 0; i < kCount; ++i) {
    const double y2 = c * y1 - y0;
    pcm[i] = (int16_t)y0;
    y0 = y1;
    y1 = y2;
  }
  memset(&p, 0, sizeof p);
  p.sampleCount = kCount;
  p.sampleRate = kRate;
  p.bitsPerSample = 16;
  p.channels = 1;
  p.lowestNote = 68; /* bins of notes 68, 69, 70 */
  p.semitoneCount = kSemitones;
  p.binsPerSemitone = 1;
  p.samplesPerCycle = 16;
  p.frameCount = kFrames;
  p.framesPerSecond = 50;
  Check(analyze(pcm, spectrum, NULL, &p, 440.0) == 0, "AnalyzeWaveData2 returns 0");
  for (i = 1; i < kFrames; ++i) {
    const uint16_t* frame = spectrum + 5 * kSemitones * i;
    char what[96];
    snprintf(what, sizeof what, "frame %d: note 69 reads %u, about 12566, above its neighbours",
             i, frame[1]);
    Check(frame[1] > 11500 && frame[1] < 13500 && frame[1] > frame[0] && frame[1] > frame[2],
          what);
  }
}

/* The MIDI input service calls a CALLBACK_FUNCTION as an LPMIDICALLBACK:
 * eight quarter-frame messages make a complete time code. */
static void RunMidiCallback(GetPMidiInProcFn getProc, GetMidiTimeFn getTime) {
  LPMIDICALLBACK callback = (LPMIDICALLBACK)getProc();
  int32_t slots[16];
  int32_t lastPiece = -2;
  int32_t count = -2;
  int piece;
  Check(callback != NULL, "GetPMidiInProc returns the callback");
  if (callback == NULL) return;
  for (piece = 0; piece < 8; ++piece) {
    const DWORD_PTR message = 0xF1u | ((DWORD_PTR)((piece << 4) | (piece + 1)) << 8);
    callback((HDRVR)(UINT_PTR)0x1234, MIM_DATA, (DWORD_PTR)0x55, message, (DWORD_PTR)1000);
  }
  callback(NULL, MIM_DATA + 1, 0, 0xF1u | (0x25u << 8), 0); /* another message: ignored */
  Check(getTime(slots, &lastPiece, &count) == 0, "GetMidiTime returns 0");
  Check(lastPiece == 7 && count == 8, "eight quarter frames, the last piece 7");
  for (piece = 0; piece < 8; ++piece) {
    Check(slots[piece] == piece + 1 && slots[8 + piece] == piece + 1, "every piece kept");
  }
}

int main(void) {
  HMODULE module = LoadLibraryA("korimbal.dll");
  int i;
  if (module == NULL) {
    printf("FAILED: LoadLibraryA(\"korimbal.dll\"), error %lu\n", (unsigned long)GetLastError());
    return 1;
  }
  for (i = 0; i < KORIMBAL_EXPORT_COUNT; ++i) {
    if (Resolve(module, korimbal_export_names[i]) == NULL) {
      printf("FAILED: GetProcAddress(\"%s\")\n", korimbal_export_names[i]);
      ++failures;
    }
  }
  if (failures == 0) {
    GetDllVerFn version = (GetDllVerFn)Resolve(module, "GetDllVer");
    Check(version() == KORIMBAL_VERSION, "GetDllVer gives KORIMBAL_VERSION");
    RunAnalysis((AnalyzeWaveData2Fn)Resolve(module, "AnalyzeWaveData2"));
    RunMidiCallback((GetPMidiInProcFn)Resolve(module, "GetPMidiInProc"),
                    (GetMidiTimeFn)Resolve(module, "GetMidiTime"));
  }
  FreeLibrary(module);
  printf("%s: %d failure(s)\n", failures == 0 ? "passed" : "FAILED", failures);
  return failures == 0 ? 0 : 1;
}
