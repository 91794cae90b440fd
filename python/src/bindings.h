// The families of the korimbal._core module, each registered by its file.
#pragma once

#include <pybind11/pybind11.h>

namespace korimbal::python {

void RegisterAnalysis(pybind11::module_& m);  // module.cpp: analysis, spectrum, chords, FFT
void RegisterNotes(pybind11::module_& m);     // notes.cpp: note chain, tempo
void RegisterEffects(pybind11::module_& m);   // effects.cpp: effects, synthesis, WAV
void RegisterTranscription(pybind11::module_& m);  // transcription.cpp: the engine
void RegisterCommandLine(pybind11::module_& m);    // command_line.cpp: the program korimbal
void RegisterBeats(pybind11::module_& m);          // beats.cpp: the beat model's input and activation

}  // namespace korimbal::python
