// korimbal transcribe: a recording into NAME.mid, NAME.png and NAME.json.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "errors.h"
#include "midi_file.h"
#include "output_file.h"
#include "picture.h"
#include "progress.h"

namespace korimbal::cli {
namespace {

// Rounds to `digits` decimals; the division makes the nearest double of the
// decimal, so that the JSON shows it as written.
double Round(double value, int digits) {
  const double scale = std::pow(10.0, digits);
  return std::round(value * scale) / scale;
}

nlohmann::ordered_json TranscriptionJson(const Transcription& t, const std::string& input) {
  nlohmann::ordered_json out;
  out["input"] = input;
  out["seconds"] = Round(t.seconds, 4);
  out["tempo"] = Round(t.tempo, 4);
  out["downbeat"] = Round(t.downbeat, 4);
  out["key"] = t.key;
  auto& beats = out["beats"] = nlohmann::ordered_json::array();
  for (double b : t.beats) beats.push_back(Round(b, 4));
  auto& curve = out["tempoCurve"] = nlohmann::ordered_json::array();
  for (double c : t.tempoCurve) curve.push_back(Round(c, 6));
  auto& notes = out["notes"] = nlohmann::ordered_json::array();
  for (const TranscribedNote& n : t.notes) {
    notes.push_back({{"onset", Round(n.onset, 4)},
                     {"offset", Round(n.offset, 4)},
                     {"pitch", n.pitch},
                     {"velocity", n.velocity}});
  }
  auto& chords = out["chords"] = nlohmann::ordered_json::array();
  for (const ChordSpan& c : t.chords) {
    chords.push_back({{"start", Round(c.start, 4)}, {"end", Round(c.end, 4)}, {"label", c.label}});
  }
  return out;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out) throw OutputError(path + ": write error");
}

}  // namespace

void RunTranscribe(const TranscribeCommand& command) {
  namespace fs = std::filesystem;
  const TranscribeSettings& s = command.settings;
  if (s.lowestNote + s.noteCount > 128) {
    throw InputError("--notes: " + std::to_string(s.noteCount) + " semitones from note " +
                     std::to_string(s.lowestNote) + " pass note 127");
  }
  const Audio audio = ReadAudio(command.input);
  const fs::path input(command.input);
  const fs::path folder = command.outputFolder.empty()
                              ? (input.has_parent_path() ? input.parent_path() : fs::path("."))
                              : fs::path(command.outputFolder);
  EnsureWritableFolder(folder.string());
  const std::string stem = (folder / input.stem()).string();

  Transcription t;
  {
    Progress progress("analysing", command.quiet);
    try {
      t = Transcribe(audio, command.settings, [&](double f) { progress.Update(f); });
    } catch (const InputError& e) {
      throw InputError(command.input + ": " + e.what());
    }
  }

  // All three under temporary names first; renamed together at the end.
  OutputFile midi(stem + ".mid");
  OutputFile picture(stem + ".png");
  OutputFile json(stem + ".json");
  WriteMidiFile(midi.temporaryPath(), t.song);
  WritePng(picture.temporaryPath(), RenderTranscription(t));
  WriteText(json.temporaryPath(), TranscriptionJson(t, command.input).dump(1) + "\n");
  midi.Commit();
  picture.Commit();
  json.Commit();

  if (!command.quiet) {
    std::printf("%s: %.2f s, %zu notes, tempo %.2f bpm, first downbeat %.3f s, key %s\n",
                command.input.c_str(), t.seconds, t.notes.size(), t.tempo, t.downbeat,
                t.key.c_str());
    std::printf("  %s\n  %s\n  %s\n", midi.finalPath().c_str(), picture.finalPath().c_str(),
                json.finalPath().c_str());
  }
}

}  // namespace korimbal::cli
