// The writers of a transcription: a Standard MIDI File, the JSON record and
// the picture. Each writes the path it is given (front ends write under a
// temporary name and rename) and throws OutputError naming it.
#pragma once

#include <string>

#include "korimbal/transcription/midi_file.h"
#include "korimbal/transcription/transcription.h"

namespace korimbal::transcription {

// Format 1, 960 ticks a quarter: a tempo track with the time signature and
// the grid's tempo map, and a note track.
MidiSong TranscriptionSong(const Transcription& transcription);
void WriteTranscriptionMidi(const std::string& path, const Transcription& transcription);

// The JSON record; `input` names the recording in it.
std::string TranscriptionJson(const Transcription& transcription, const std::string& input);

// The picture as an 8-bit RGB PNG: the overview of the spectrum in a
// perceptual palette at its level in dBFS, the notes over it, bar lines with
// their numbers, beat ticks and chord names above, a title (the recording,
// tempo, metre, key, length), the pitch and time axes and the colour scale.
void WriteTranscriptionPng(const std::string& path, const Transcription& transcription);

// The page to check a transcription: one HTML file that needs nothing else
// (no network, no other file but a linked recording), with the picture of
// the spectrum and over it a scrollable, zoomable piano roll of the notes,
// bars, beats and chord names, playback of the recording and of the notes
// (through WebAudio, each alone or together) with a moving cursor, and each
// note's time, pitch, velocity and confidence on a click. The recording is
// embedded (Ogg Vorbis, read again from the transcription's input), linked
// by its path from `folder`, where the page goes, or left out, as the
// options' pageAudio says.
std::string TranscriptionPage(const Transcription& transcription, const std::string& folder = ".");
void WriteTranscriptionPage(const std::string& path, const Transcription& transcription);
// A path as a URL's path: every byte but letters, digits and "/._-~" as %XX.
std::string PercentEncodedPath(const std::string& path);

// The notes as CSV with a header line: onset,offset,pitch,velocity (s, s,
// MIDI note, 1..127), by onset.
std::string NotesCsv(const Transcription& transcription);
// The notes as a MIREX note list: onset, offset (s) and frequency (Hz, from
// the pitch and the A4 of the options), tab-separated, a note a line.
std::string NotesMirex(const Transcription& transcription);
// The chords as a .lab file: start, end (s) and label, a bar a line.
std::string ChordsLab(const Transcription& transcription);
// The beats, one time (s) a line.
std::string BeatsText(const Transcription& transcription);

// Writes text to a file, replacing it.
void WriteTextFile(const std::string& path, const std::string& text);

}  // namespace korimbal::transcription
