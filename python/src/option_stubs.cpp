// Writes korimbal/_options.py at build time: the typed signatures of the
// functions that take the transcription options, made from the engine's
// option table, so that inspect.signature(), help(), IDEs and type checkers
// see every option with its type and default.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "option_text.h"

namespace {

std::string Keywords() {
  std::string text;
  for (const korimbal::transcription::OptionInfo& o : korimbal::transcription::OptionTable()) {
    text += "    " + o.Name(korimbal::transcription::Spelling::Python) + ": " + korimbal::python::PythonType(o) +
            " = " + korimbal::python::PythonDefault(o) + ",\n";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.py\n", argv[0]);
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << R"(""")" << R"(The transcription options' typed signatures, written at build time from
the engine's option table (transcription/src/options.cpp); do not edit. The
bodies never run: korimbal._functions binds each to korimbal._core.
""")" << R"(

from __future__ import annotations

import os
from typing import BinaryIO, Literal, Optional, Union

import numpy.typing as npt

from . import _core

PathLike = Union[str, "os.PathLike[str]"]


def transcribe(
    source: Union[PathLike, BinaryIO, npt.ArrayLike],
    sample_rate: Optional[int] = None,
    *,
    sr: Optional[int] = None,
)" << Keywords() << R"() -> _core.Transcription: ...
)";
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write\n", argv[1]);
    return 1;
  }
  return 0;
}
