/* The 38 exports of the public header, by family in the header's order; for
 * the C and C++ programs that load the library by name. */
#ifndef KORIMBAL_TESTS_EXPORT_NAMES_H
#define KORIMBAL_TESTS_EXPORT_NAMES_H

#define KORIMBAL_EXPORT_COUNT 38

static const char* const korimbal_export_names[KORIMBAL_EXPORT_COUNT] = {
    "GetDllVer",      "AnalyzeWaveData2", "SmoothSndSpc",  "SharpSndSpc",   "AnlChord1",
    "AnlChord2",      "CheckUseTrack",    "DelDrum",       "VdToNote",      "CreateNoteTable",
    "LimitNote",      "CreateNoteData",   "QSort_e",       "QuickSort",     "SortNote",
    "wfd2dvol_awd",   "dfttempo_awd",     "MeasKeyTempo",  "MeasKeyTime",   "DrawGraph5",
    "DrawNote",       "ReplaceColor",     "FFTWave",       "InvFFTWave",    "WndFunc",
    "SetSsWeight",    "SpcFilter",        "TimeStretch",   "PitchShift",    "SetEqPrm",
    "Equalize",       "ConvWavFormat",    "GetWVol",       "AddWaveData",   "Matrix",
    "CreateSound",    "GetPMidiInProc",   "GetMidiTime",
};

#if defined(__cplusplus)
#include <set>
#include <string>

namespace korimbal::abi {

// The export names as a set, for comparing with what a module exports.
inline std::set<std::string> AllExports() {
  return {korimbal_export_names, korimbal_export_names + KORIMBAL_EXPORT_COUNT};
}

}  // namespace korimbal::abi
#endif

#endif
