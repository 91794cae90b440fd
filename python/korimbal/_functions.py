"""The typed face of korimbal._core: one Python function per binding, with
the binding's parameters, defaults and docstring and NumPy type hints, so
that inspect.signature(), help(), IDEs and type checkers see them.

A function here is a signature whose body never runs: @_binding makes it
call the binding of the same name. To offer a new binding, write its typed
signature here with @_binding; it joins korimbal's namespace and __all__ by
that alone. A test holds every signature against its binding's own.
"""

from __future__ import annotations

import functools
import inspect
import os
from typing import (Any, BinaryIO, Callable, Dict, List, Literal, Optional, Sequence, Tuple, TypeVar,
                    Union)

import numpy as np
import numpy.typing as npt

from . import _core, _options

__all__: List[str] = []

Pcm = npt.NDArray[Union[np.int16, np.uint8]]
"""PCM samples: int16, or uint8 with 128 as silence; (frames,) or (frames, 2)."""
Spectrum = npt.NDArray[np.uint16]
"""A tone spectrum from analyze(): (frames, 5, bins), or one plane (frames, bins)."""
Int32Array = npt.NDArray[np.int32]
Float64Array = npt.NDArray[np.float64]
PathLike = Union[str, "os.PathLike[str]"]

_F = TypeVar("_F", bound=Callable[..., Any])


def binding_doc(binding: Any) -> str:
    """A binding's docstring without the signature line that pybind11 puts first."""
    doc = binding.__doc__ or ""
    first, _, rest = doc.partition("\n")
    if first.startswith(binding.__name__ + "("):
        doc = rest
    return doc.strip("\n")


# Earlier names that a function still accepts: {function: {old: new}}.
_ALIASES: Dict[str, Dict[str, str]] = {
    "analyze": {"semitones": "notes", "bins_per_semitone": "bins", "frames_per_second": "fps"},
}


def _binding(stub: _F) -> _F:
    binding = getattr(_core, stub.__name__)
    aliases = _ALIASES.get(stub.__name__, {})

    def call(*args: Any, **kwargs: Any) -> Any:
        for old, new in aliases.items():
            if old in kwargs:
                if new in kwargs:
                    raise TypeError(f"{stub.__name__}() got {old}= and {new}=, the same option")
                kwargs[new] = kwargs.pop(old)
        return binding(*args, **kwargs)

    functools.update_wrapper(call, stub)
    del call.__wrapped__  # the stub's body is no function to reach
    call.__module__ = __package__  # help() and reprs name korimbal.analyze
    call.__signature__ = inspect.signature(stub)  # type: ignore[attr-defined]
    call.__doc__ = binding_doc(binding)
    __all__.append(stub.__name__)
    return call  # type: ignore[return-value]


# Version and the transcription options


@_binding
def version() -> int: ...


@_binding
def option_table() -> List[Dict[str, Any]]: ...


@_binding
def output_formats() -> List[Dict[str, Any]]: ...


# Tone analysis and spectrum refinement


@_binding
def analyze(pcm: Pcm, sample_rate: int, *, lowest_note: int = 24, notes: int = 84,
            bins: int = 3, fps: int = 100, samples_per_cycle: int = 8,
            planes: Sequence[str] = ("left", "right", "mix"), window: str = "trapezoid",
            pitch: bool = False, a4: float = 440.0, frames: Optional[int] = None,
            sample_offset: int = 0) -> Union[Spectrum, Tuple[Spectrum, npt.NDArray[np.void]]]: ...


@_binding
def smooth(spectrum: Spectrum, first_frame: int = 0, frame_count: Optional[int] = None) -> None:
    ...


@_binding
def sharpen(spectrum: Spectrum, bins_per_semitone: int, first_frame: int = 0,
            frame_count: Optional[int] = None) -> None: ...


# Chords


@_binding
def chord_profile(spectrum: Spectrum, start_frame: int, end_frame: int, *,
                  plane: Optional[str] = None, lowest_note: int = 24, bins_per_semitone: int = 3,
                  octave_weights: Optional[npt.ArrayLike] = None,
                  decay: bool = False) -> Int32Array: ...


@_binding
def chord_scores(profile: Int32Array, templates: npt.ArrayLike, *, key_tonic: int = 0,
                 diatonic_bonus_percent: int = 0) -> Int32Array: ...


# Notes


@_binding
def note_segments(spectrum: Spectrum, *, plane: Optional[str] = None, lowest_note: int = 24,
                  bins_per_semitone: int = 3, frames_per_second: int = 100,
                  sensitivity: int = 100, scan_low_note: Optional[int] = None,
                  scan_note_count: Optional[int] = None,
                  monophonic: bool = False) -> npt.NDArray[np.void]: ...


@_binding
def notes(spectrum: Spectrum, *, plane: Optional[str] = None, lowest_note: int = 24,
          bins_per_semitone: int = 3, frames_per_second: int = 100, sensitivity: int = 100,
          scan_low_note: Optional[int] = None, scan_note_count: Optional[int] = None,
          monophonic: bool = False, grid_division: int = 16, bpm: float = 120.0,
          tempo_map: Optional[npt.ArrayLike] = None, max_polyphony: int = 8,
          fixed_velocity: Optional[int] = None) -> npt.NDArray[np.void]: ...


@_binding
def sort(keys: Int32Array) -> Tuple[Int32Array, Int32Array]: ...


# Tempo and beat


@_binding
def onset_curve(spectrum: Spectrum, *, plane: Optional[str] = None,
                peak_window: int = 20) -> Tuple[Int32Array, Int32Array]: ...


@_binding
def tempo(spectrum: Spectrum, *, plane: Optional[str] = None, frames_per_second: int = 100,
          peak_window: int = 20, hint: int = 0) -> Tuple[float, int, Float64Array]: ...


@_binding
def tempo_from_onsets(onset: Int32Array, samples_per_second: int, *,
                      hint: int = 0) -> Tuple[float, int, Float64Array]: ...


@_binding
def key_tempo(press_times: Int32Array, audio_curve: Float64Array,
              beats_per_bar: int = 4) -> Tuple[int, int, int, Float64Array]: ...


@_binding
def key_time(press_times: Int32Array, beats_per_bar: int, tempo: float) -> int: ...


# Spectral processing


@_binding
def fft(samples: npt.NDArray[np.int16]) -> Tuple[Float64Array, Float64Array]: ...


@_binding
def ifft(magnitudes: npt.ArrayLike, phases: npt.ArrayLike) -> npt.NDArray[np.int16]: ...


@_binding
def apply_window(samples: Pcm, window: str = "hann") -> None: ...


@_binding
def separation_weights(grid: npt.NDArray[np.uint16], step: int, sample_rate: int,
                       n: int) -> Tuple[Float64Array, Float64Array]: ...


@_binding
def spectral_filter(spectrum: Float64Array, weights: npt.ArrayLike, track: int) -> None: ...


# Effects and utilities


@_binding
def stretch(pcm: Pcm, sample_rate: int, input_span: float, output_span: float, *,
            alignment: str = "zero_crossing", crossfade: str = "equal_power") -> Pcm: ...


@_binding
def pitch_shift(pcm: Pcm, frames: int) -> Pcm: ...


@_binding
def matrix(pcm: Pcm, mode: str) -> None: ...


@_binding
def peaks(pcm: Pcm, block_length: Optional[int] = None, block: int = 0) -> Tuple[int, int]: ...


@_binding
def mix(target: Pcm, source: Pcm, *, target_offset: int = 0, source_offset: int = 0,
        count: Optional[int] = None, subtract: bool = False) -> None: ...


@_binding
def convert_wav(input_path: PathLike, output_path: PathLike) -> None: ...


# Synthesis


@_binding
def create_sound(voices: npt.NDArray[np.void], block_length: int, *, gain: int = 1,
                 waveform: str = "sine", sample_rate: int = 44100,
                 a4: float = 440.0) -> npt.NDArray[np.int16]: ...


# Transcription (the engine)


# The transcription options' signatures are written from the engine's option
# table at build time (_options.py).
transcribe = _binding(_options.transcribe)
Transcriber = _options.Transcriber
__all__.append("Transcriber")


@_binding
def analysis_plane(source: Union[PathLike, npt.ArrayLike], sample_rate: Optional[int] = None, *,
                   a4: float = 440.0, lowest_note: int = 24, notes: int = 84, bins: int = 3,
                   fps: int = 100, threads: Optional[int] = None) -> npt.NDArray[np.uint16]: ...


@_binding
def note_posteriors(plane: npt.NDArray[np.uint16], *, note_model: Optional[PathLike] = None,
                    threads: Optional[int] = None) -> dict: ...


@_binding
def decode_notes(posteriors: dict, plane: Optional[npt.NDArray[np.uint16]] = None, *,
                 onset_threshold: float = 0.35, frame_threshold: float = 0.35,
                 offset_threshold: float = 0.4, min_confidence: float = 0.0,
                 restrike_threshold: float = 0.5) -> npt.NDArray[Any]: ...


@_binding
def load(path: Union[PathLike, BinaryIO]) -> Tuple[npt.NDArray[np.float32], int]: ...


class Equalizer(_core.Equalizer):
    __doc__ = _core.Equalizer.__doc__
    __module__ = __package__

    def __init__(self, sample_rate: float, frequencies: npt.ArrayLike, gains_db: npt.ArrayLike,
                 q: float = 1.0) -> None:
        super().__init__(sample_rate, frequencies, gains_db, q)

    def apply(self, pcm: Pcm, gain: float = 1.0) -> None:
        super().apply(pcm, gain)

    apply.__doc__ = binding_doc(_core.Equalizer.apply)


__all__.append("Equalizer")
