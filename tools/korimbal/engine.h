// The transcription engine's names that the command line uses.
#pragma once

#include "korimbal/transcription/audio.h"
#include "korimbal/transcription/midi_file.h"
#include "korimbal/transcription/output_files.h"
#include "korimbal/transcription/transcription.h"
#include "korimbal/transcription/writers.h"

namespace korimbal::cli {

using transcription::Audio;
using transcription::AudioInfo;
using transcription::CommitTogether;
using transcription::EnsureWritableFolder;
using transcription::MidiNote;
using transcription::MidiSong;
using transcription::MidiTempo;
using transcription::OutputFile;
using transcription::ReadAudio;
using transcription::ReadAudioInfo;
using transcription::ReadMidiFile;
using transcription::WriteMidiFile;
using transcription::WriteWav16;

}  // namespace korimbal::cli
