// libFuzzer target for the note model's weights reader (`--note-model`
// files) and, for weights it takes, the network and the decoder on a short
// plane. The input is resealed with a valid checksum first, so that
// mutations reach the fields behind it. Beyond the sanitizers' findings,
// the reader may refuse only with a NoteModelError, and the notes of any
// weights it takes must be in range: pitch 24 .. 107, velocity 1 .. 127,
// of positive length and by onset. Anything else stops the run.
//
// With the argument `--seeds FOLDER` it writes its seed corpus instead: the
// smallest complete file and one whose network overflows (the built-in
// weights, 26 kB, would slow every run a hundredfold).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "note_model.h"
#include "small_note_model.h"

namespace {

namespace tr = korimbal::transcription;

[[noreturn]] void Stop(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::abort();
}

void WriteSeed(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file) Stop("cannot write the seed " + path.string());
}

void WriteSeeds(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  WriteSeed(folder / "small.knm", tr::SmallModel{}.Bytes());
  tr::SmallModel overflowing;
  overflowing.weight = 1e38f;
  WriteSeed(folder / "overflowing.knm", overflowing.Bytes());
}

// A plane of 24 frames: a chord that starts at frame 4 and stops at 16,
// loud enough to wake any weights.
std::vector<std::uint16_t> Plane() {
  constexpr int kFrames = 24;
  std::vector<std::uint16_t> plane(static_cast<std::size_t>(kFrames) * tr::NoteModel::kBins, 0);
  for (int t = 4; t < 16; ++t) {
    for (int bin : {72, 84, 93, 108, 144, 201}) {
      plane[static_cast<std::size_t>(t) * tr::NoteModel::kBins + static_cast<std::size_t>(bin)] = 6000;
    }
  }
  return plane;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i + 1 < *argc; ++i) {
    if (std::strcmp((*argv)[i], "--seeds") == 0) {
      WriteSeeds((*argv)[i + 1]);
      std::exit(0);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  if (bytes.size() >= 8) bytes = tr::Resealed(std::move(bytes));
  static const std::vector<std::uint16_t> plane = Plane();
  try {
    const tr::NoteModel model = tr::NoteModel::FromBytes(bytes, "fuzz.knm");
    tr::DecodeOptions options;
    options.onsetThreshold = 0.3f;
    tr::DecodeStats stats;
    const int frames = static_cast<int>(plane.size() / tr::NoteModel::kBins);
    const std::vector<tr::Note> notes = tr::DecodeNotes(
        model.Run(plane.data(), frames, tr::NoteModel::kBins, 1 + static_cast<int>(size % 2)), options, &stats);
    double lastOnset = 0;
    for (const tr::Note& n : notes) {
      if (n.pitch < 24 || n.pitch > 107 || n.velocity < 1 || n.velocity > 127) Stop("note out of range");
      if (n.family < -1 || n.family >= tr::kFamilyCount || !(n.confidence >= 0 && n.confidence <= 1)) {
        Stop("family or confidence out of range");
      }
      if (!(n.onset < n.offset) || n.onset < lastOnset) Stop("notes out of order or empty");
      lastOnset = n.onset;
    }
    if (stats.droppedNotes > stats.nonFiniteValues) Stop("more notes dropped than values not finite");
  } catch (const tr::NoteModelError&) {
    // The expected outcome for most inputs.
  } catch (const std::exception& e) {
    Stop(std::string("unexpected failure: ") + e.what());
  }
  return 0;
}
