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

namespace tr = korimbal::transcription;

// "    a4: float = 440.0,\n" for every option, indented by `indent`.
std::string Keywords(const std::string& indent) {
  std::string text;
  for (const tr::OptionInfo& o : tr::OptionTable()) {
    text += indent + o.Name(tr::Spelling::Python) + ": " + korimbal::python::PythonType(o) + " = " +
            korimbal::python::PythonDefault(o) + ",\n";
  }
  return text;
}

// "a4=a4, lowest_note=lowest_note, ..."
std::string Passed() {
  std::string text;
  for (const tr::OptionInfo& o : tr::OptionTable()) {
    const std::string name = o.Name(tr::Spelling::Python);
    text += (text.empty() ? "" : ", ") + name + "=" + name;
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
)" << Keywords("    ") << R"() -> _core.Transcription: ...


class Transcriber(_core.Transcriber):
    __doc__ = _core.Transcriber.__doc__
    __module__ = "korimbal"

    def __init__(
        self,
        *,
)" << Keywords("        ") << R"(    ) -> None:
        super().__init__()" << Passed() << R"()

    def transcribe(self, source: Union[PathLike, BinaryIO, npt.ArrayLike],
                   sample_rate: Optional[int] = None, *, sr: Optional[int] = None) -> _core.Transcription:
        return super().transcribe(source, sample_rate, sr=sr)

    transcribe.__doc__ = (_core.Transcriber.transcribe.__doc__ or "").partition("\n\n")[2]
)";
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write\n", argv[1]);
    return 1;
  }
  return 0;
}
