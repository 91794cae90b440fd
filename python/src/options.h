// The transcription options from Python keywords, by the engine's option
// table: the one parser behind transcribe(), Transcriber() and the batch
// runner.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "korimbal/transcription/options.h"

namespace korimbal::python {

// The options named by `given` (Python keywords; None leaves an option at
// its default), validated. TypeError names an unknown keyword (as
// `caller`'s) or a value of the wrong type; ValueError a value the table
// refuses, in Python's spelling.
transcription::TranscriptionOptions OptionsOf(const pybind11::dict& given, const std::string& caller);

void RegisterOptions(pybind11::module_& m);

}  // namespace korimbal::python
