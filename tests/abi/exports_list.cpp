/*
 * Holds the export names in one set that is built on the first call and shared by reference with
 * later callers.
 */
#include "exports_list.h"

namespace korimbal::abi {

// The static lasts until the program ends, so a caller may keep the reference. The set sorts the
// names and drops a repeated one without notice.
const std::set<std::string>& AllExports() {
  // By family, in the order of the header.
  static const std::set<std::string> names = {
    "GetDllVer",       "AnalyzeWaveData2", "SmoothSndSpc",   "SharpSndSpc",    "AnlChord1",
    "AnlChord2",       "CheckUseTrack",    "DelDrum",        "VdToNote",       "CreateNoteTable",
    "LimitNote",       "CreateNoteData",   "QSort_e",        "QuickSort",      "SortNote",
    "wfd2dvol_awd",    "dfttempo_awd",     "MeasKeyTempo",   "MeasKeyTime",    "DrawGraph5",
    "DrawNote",        "ReplaceColor",     "FFTWave",        "InvFFTWave",     "WndFunc",
    "SetSsWeight",     "SpcFilter",        "TimeStretch",    "PitchShift",     "SetEqPrm",
    "Equalize",        "ConvWavFormat",    "GetWVol",        "AddWaveData",    "Matrix",
    "CreateSound",     "GetPMidiInProc",   "GetMidiTime",
  };
  return names;
}

}  // namespace korimbal::abi
