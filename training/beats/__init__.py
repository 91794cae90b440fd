"""A corpus for the tempo, beat and metre stages: pieces written as MIDI with
known beats, bars and tempo changes, rendered with FluidSynth through the
Debian GM soundfonts, and the evaluation of `korimbal transcribe` on them."""
