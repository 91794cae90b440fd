// libFuzzer target for the command line's audio reading and the whole
// transcription of short recordings. Each input is written to a temporary
// file, read as `korimbal transcribe` reads it (every format libsndfile
// reads) and, when it is a recording of at most 20 s, transcribed on one to
// three threads and written out in every form. Beyond the sanitizers'
// findings, the reader and the engine may refuse an input only with an
// InputError, and the result must hold together: notes of positive length,
// in range and by onset, rising beats, chords that tile the recording, and a
// MIDI file that reads back with every note. Anything else stops the run.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "korimbal/transcription/audio.h"
#include "korimbal/transcription/errors.h"
#include "korimbal/transcription/transcription.h"
#include "korimbal/transcription/writers.h"

namespace {

namespace tr = korimbal::transcription;

std::string g_folder;

void RemoveFolder() {
  std::error_code error;
  std::filesystem::remove_all(g_folder, error);
}

[[noreturn]] void Stop(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::abort();
}

void Check(const tr::Transcription& t) {
  double lastOnset = 0;
  for (const tr::Note& n : t.notes) {
    if (!(n.onset < n.offset) || n.onset < lastOnset) Stop("notes out of order or empty");
    if (n.pitch < 0 || n.pitch > 127 || n.velocity < 1 || n.velocity > 127) Stop("note out of range");
    lastOnset = n.onset;
  }
  const std::vector<double> beats = t.beats();
  for (size_t i = 1; i < beats.size(); ++i) {
    if (!(beats[i] > beats[i - 1])) Stop("beats do not rise");
  }
  double end = 0;
  for (const tr::ChordSpan& c : t.chords) {
    if (std::abs(c.start - end) > 1e-9 || !(c.end > c.start)) Stop("chords do not tile the recording");
    end = c.end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "korimbal_fuzz_transcribe_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  g_folder = pattern;
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = g_folder + "/in";
  {
    std::ofstream file(input, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!file) std::abort();
  }
  try {
    const tr::Recording recording = tr::ReadRecording(input);
    if (recording.seconds() > 20) return 0;
    tr::TranscriptionOptions options;
    options.threads = 1 + static_cast<int>(size % 3);
    const tr::Transcription t = tr::Transcribe(recording, options);
    Check(t);
    const std::string midi = g_folder + "/out.mid";
    tr::WriteTranscriptionMidi(midi, t);
    if (tr::ReadMidiFile(midi).Notes().size() != t.notes.size()) Stop("the MIDI file lost notes");
    tr::WriteTranscriptionPng(g_folder + "/out.png", t);
    if (tr::TranscriptionJson(t, input).empty()) Stop("no JSON");
    tr::NotesCsv(t);
    tr::NotesMirex(t);
    tr::ChordsLab(t);
    tr::BeatsText(t);
  } catch (const tr::InputError&) {
    // A refusal with a message is the expected outcome for most inputs.
  } catch (const std::exception& e) {
    Stop(std::string("unexpected failure: ") + e.what());
  }
  return 0;
}
