// korimbal transcribe: a recording into NAME.mid, NAME.png and NAME.json.
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "errors.h"
#include "output_file.h"
#include "progress.h"

namespace korimbal::cli {

void RunTranscribe(const TranscribeCommand& command) {
  namespace fs = std::filesystem;
  command.settings.Check();
  const transcription::Recording recording = transcription::ReadRecording(command.input);
  const fs::path input(command.input);
  const fs::path folder = command.outputFolder.empty()
                              ? (input.has_parent_path() ? input.parent_path() : fs::path("."))
                              : fs::path(command.outputFolder);
  EnsureWritableFolder(folder.string());
  const std::string stem = (folder / input.stem()).string();

  transcription::Transcription t;
  {
    Progress progress("analysing", command.quiet);
    try {
      t = transcription::Transcribe(recording, command.settings,
                                    [&](double f) { progress.Update(f); });
    } catch (const InputError& e) {
      throw InputError(command.input + ": " + e.what());
    }
  }

  // All three under temporary names first; renamed together at the end.
  OutputFile midi(stem + ".mid");
  OutputFile picture(stem + ".png");
  OutputFile json(stem + ".json");
  transcription::WriteTranscriptionMidi(midi.temporaryPath(), t);
  transcription::WriteTranscriptionPng(picture.temporaryPath(), t);
  transcription::WriteTextFile(json.temporaryPath(), transcription::TranscriptionJson(t, command.input));
  midi.Commit();
  picture.Commit();
  json.Commit();

  if (!command.quiet) {
    std::printf("%s: %.2f s, %zu notes, tempo %.2f bpm, first downbeat %.3f s, key %s\n",
                command.input.c_str(), t.seconds, t.notes.size(), t.tempo(), t.downbeat(),
                t.key.Label().c_str());
    std::printf("  %s\n  %s\n  %s\n", midi.finalPath().c_str(), picture.finalPath().c_str(),
                json.finalPath().c_str());
  }
}

}  // namespace korimbal::cli
