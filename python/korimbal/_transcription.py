"""What Transcription does in Python: plot() with matplotlib (an optional
dependency)."""

from __future__ import annotations

from typing import Any

import numpy as np

from . import _core

# The picture's level scale, dB relative to a full-scale sine (the engine's
# picture_writer.h), and what a full-scale sine reads in the levelled plane.
FLOOR_DB, TOP_DB, FULL_SCALE_SINE = -96.0, -6.0, 51130.0


def plot(self: _core.Transcription, ax: Any = None) -> Any:
    """Draw the piano roll of the notes over the spectrum on a matplotlib Axes.

    The picture's view (write_png()): the spectrum in dB relative to full
    scale under the notes, bar lines dashed, and a colour scale.

    Parameters
    ----------
    ax : matplotlib.axes.Axes, optional
        Where to draw; by default the current Axes of pyplot.

    Returns
    -------
    matplotlib.axes.Axes
        The Axes drawn on: time in seconds along x, MIDI note numbers along
        y, the spectrum in dB relative to full scale, bar lines dashed.

    Raises
    ------
    ImportError
        matplotlib is not installed.

    Examples
    --------
    >>> import matplotlib.pyplot as plt
    >>> tone = np.sin(2 * np.pi * 440 * np.arange(8000) / 8000)  # A4, 1 s at 8 kHz
    >>> ax = korimbal.transcribe(tone, sr=8000).plot()
    >>> ax.get_xlabel(), ax.get_ylabel()
    ('time (s)', 'pitch (MIDI note)')
    >>> plt.savefig("tone-plot.png")
    >>> plt.close()
    """
    try:
        import matplotlib.pyplot as plt
        from matplotlib.collections import PatchCollection
        from matplotlib.patches import Rectangle
    except ImportError as error:  # pragma: no cover - matplotlib is optional
        raise ImportError("Transcription.plot() needs matplotlib (python3-matplotlib, "
                          "or pip install matplotlib)") from error
    if ax is None:
        ax = plt.gca()
    o = self.overview
    values = o["values"].astype(np.float64)
    columns, bins = values.shape
    with np.errstate(divide="ignore"):
        db = 20 * np.log10(values / FULL_SCALE_SINE) - o["level_db"]
    per = o["bins_per_semitone"]
    # Semitone s is centred on bin s * per + per // 2 (the analysis's layout),
    # and the image's rows span half a bin either side of their centres.
    low = o["lowest_note"] - (per // 2 + 0.5) / per
    extent = (o["start"], o["start"] + columns * o["seconds_per_column"], low, low + bins / per)
    image = ax.imshow(db.T, origin="lower", aspect="auto", extent=extent, cmap="magma",
                      vmin=FLOOR_DB, vmax=TOP_DB, interpolation="nearest")
    notes = self.notes
    boxes = [Rectangle((n["onset"], n["pitch"] - 0.4), n["offset"] - n["onset"], 0.8) for n in notes]
    ax.add_collection(PatchCollection(boxes, facecolor="#3ddc84", edgecolor="black", linewidth=0.3))
    for d in self.downbeats if self.downbeats is not None else ():
        ax.axvline(d, color="white", alpha=0.35, linewidth=0.6, linestyle="--")
    ax.set_xlim(extent[0], extent[1])
    ax.set_ylim(extent[2], extent[3])
    ax.set_xlabel("time (s)")
    ax.set_ylabel("pitch (MIDI note)")
    ax.figure.colorbar(image, ax=ax, label="dBFS")
    return ax


_core.Transcription.plot = plot  # type: ignore[attr-defined]
