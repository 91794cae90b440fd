#include "commands.h"

#include <cstdio>

#include "audio_io.h"
#include "errors.h"
#include "midi_file.h"
#include "output_file.h"
#include "scoring.h"

namespace korimbal::cli {

void RunSynth(const SynthCommand& command) {
  const MidiSong song = ReadMidiFile(command.input);
  if (song.notes.empty()) throw InputError(command.input + ": the MIDI file holds no notes");
  const Audio audio = RenderSong(song, command.options);
  OutputFile out(command.output);
  WriteWav16(out.temporaryPath(), audio);
  out.Commit();
  std::printf("%s: %zu notes, %.2f s at %d Hz\n", command.output.c_str(), song.notes.size(),
              audio.seconds(), audio.sampleRate);
}

void RunScore(const ScoreCommand& command) {
  const MidiSong reference = ReadMidiFile(command.reference);
  const MidiSong estimate = ReadMidiFile(command.estimate);
  const std::vector<NoteOnset> ref = Onsets(reference);
  const std::vector<NoteOnset> est = Onsets(estimate);
  const OnsetScore note = ScoreOnsets(ref, est, command.tolerance, true);
  const OnsetScore onset = ScoreOnsets(ref, est, command.tolerance, false);
  std::printf("reference notes  %d\nestimated notes  %d\n", note.reference, note.estimated);
  std::printf("note F1          %.4f  (precision %.4f, recall %.4f; onset within %.0f ms, same pitch)\n",
              note.f1, note.precision, note.recall, command.tolerance * 1000);
  std::printf("onset F1         %.4f  (precision %.4f, recall %.4f; onset within %.0f ms)\n",
              onset.f1, onset.precision, onset.recall, command.tolerance * 1000);
}

void RunInfo(const InfoCommand& command) {
  const AudioInfo info = ReadAudioInfo(command.input);
  const Audio audio = ReadAudio(command.input);
  std::printf("file        %s\n", command.input.c_str());
  std::printf("format      %s\n", info.format.c_str());
  std::printf("rate        %d Hz\n", info.sampleRate);
  std::printf("channels    %d\n", info.channels);
  std::printf("length      %.3f s (%lld frames)\n", audio.seconds(),
              static_cast<long long>(audio.frames()));
}

}  // namespace korimbal::cli
