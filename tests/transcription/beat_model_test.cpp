// The beat model: its input from a hand-made plane, its inference against
// PyTorch's on a saved input, and its refusal of broken weights files.
#include "beat_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "weights_file.h"

namespace korimbal::transcription {
namespace {

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

Spectrum PlaneOf(int frames, std::uint16_t level) {
  Spectrum s;
  s.params.frameCount = frames;
  s.params.framesPerSecond = 100;
  s.params.lowestNote = 24;
  s.params.semitoneCount = 84;
  s.params.binsPerSemitone = 3;
  s.plane.assign(static_cast<std::size_t>(frames) * 252, level);
  return s;
}

TEST(BeatModelInput, BandFluxIsTheRiseToTheNextFrameInItsBandOnly) {
  Spectrum s = PlaneOf(6, 32);
  // Frame 3 rises from 32 to 96 in the 21 bins of band 2 (MIDI 38 .. 44).
  for (int j = 42; j < 63; ++j) s.plane[3 * 252 + static_cast<std::size_t>(j)] = 96;
  const std::vector<double> onset = {0, 2, 0, 4, 0, 0};
  const std::vector<float> x = BeatModelInput(s, onset);
  ASSERT_EQ(x.size(), 6u * kBeatFeatures);
  const auto at = [&](int frame, int feature) { return x[static_cast<std::size_t>(frame * kBeatFeatures + feature)]; };
  // The onset compressed by its positive mean (3): ln(1 + 4 / 3).
  EXPECT_FLOAT_EQ(at(3, 0), std::log1p(4.0f / 3.0f));
  EXPECT_FLOAT_EQ(at(0, 0), 0.0f);
  const float low = std::log1p(1.0f), high = std::log1p(3.0f);
  for (int b = 0; b < kBeatBands; ++b) {
    // The rise is the flux of frame 2, the frame before it.
    EXPECT_FLOAT_EQ(at(2, 1 + b), b == 2 ? high - low : 0.0f) << "band " << b;
    EXPECT_FLOAT_EQ(at(3, 1 + b), 0.0f) << "band " << b;  // falls count for nothing
    EXPECT_FLOAT_EQ(at(3, 1 + kBeatBands + b), b == 2 ? high : low) << "band " << b;
  }
}

TEST(BeatModelInput, APlaneAtTwiceTheRateGivesTheSameFeaturesOfASteadyPlane) {
  Spectrum fast = PlaneOf(20, 500);
  fast.params.framesPerSecond = 200;
  const std::vector<float> x = BeatModelInput(fast, std::vector<double>(10, 1.0));
  ASSERT_EQ(x.size(), 10u * kBeatFeatures);
  for (int t = 0; t < 10; ++t) {
    EXPECT_FLOAT_EQ(x[static_cast<std::size_t>(t * kBeatFeatures + 1 + kBeatBands)], std::log1p(500.0f / 32)) << t;
    EXPECT_FLOAT_EQ(x[static_cast<std::size_t>(t * kBeatFeatures + 1)], 0.0f) << t;
  }
}

// The training script's fixture: "KBMFIX01", frames, features (uint32), the
// input (frames x 25 float32), then the beat and the downbeat probabilities
// PyTorch computed on that input alone (2 x frames float32).
struct Fixture {
  int frames = 0;
  std::vector<float> input, expected;
};

Fixture ReadFixture() {
  const std::vector<std::uint8_t> bytes = ReadFile(KORIMBAL_BEAT_MODEL_FIXTURE);
  Fixture f;
  if (bytes.size() < 16 || std::memcmp(bytes.data(), "KBMFIX01", 8) != 0) return f;
  std::uint32_t header[2];
  std::memcpy(header, bytes.data() + 8, sizeof header);
  f.frames = static_cast<int>(header[0]);
  f.input.resize(static_cast<std::size_t>(f.frames) * kBeatFeatures);
  f.expected.resize(2 * static_cast<std::size_t>(f.frames));
  if (header[1] != kBeatFeatures || bytes.size() != 16 + 4 * (f.input.size() + f.expected.size())) return Fixture{};
  std::memcpy(f.input.data(), bytes.data() + 16, 4 * f.input.size());
  std::memcpy(f.expected.data(), bytes.data() + 16 + 4 * f.input.size(), 4 * f.expected.size());
  return f;
}

TEST(BeatModel, MatchesPyTorchOnTheSavedInputForEveryChunkingAndThreadCount) {
  const BeatModel model = BeatModel::Load(KORIMBAL_BEAT_MODEL_FILE);
  const Fixture fixture = ReadFixture();
  ASSERT_GT(fixture.frames, 2 * model.Halo()) << "unreadable or short fixture " << KORIMBAL_BEAT_MODEL_FIXTURE;
  const BeatActivation whole = model.Run(fixture.input, fixture.frames, 1);
  double worst = 0;
  for (int t = 0; t < fixture.frames; ++t) {
    worst = std::max(worst, std::abs(double(whole.beat[static_cast<std::size_t>(t)]) - fixture.expected[static_cast<std::size_t>(t)]));
    worst = std::max(worst, std::abs(double(whole.downbeat[static_cast<std::size_t>(t)]) -
                                     fixture.expected[static_cast<std::size_t>(fixture.frames + t)]));
  }
  EXPECT_LT(worst, 1e-4);
  // Units shorter than the receptive field put chunk edges all through it.
  const struct {
    int threads, chunkFrames;
  } runs[] = {{1, 300}, {3, 64}, {4, 128}, {16, 500}, {2, 100000}};
  for (const auto& run : runs) {
    const BeatActivation a = model.Run(fixture.input, fixture.frames, run.threads, run.chunkFrames);
    EXPECT_EQ(a.beat, whole.beat) << run.threads << " threads, units of " << run.chunkFrames;
    EXPECT_EQ(a.downbeat, whole.downbeat) << run.threads << " threads, units of " << run.chunkFrames;
  }
  EXPECT_THROW(model.Run(fixture.input, fixture.frames + 1, 1), std::invalid_argument);
  EXPECT_EQ(model.Run({}, 0, 4).frames, 0);
}

TEST(BeatModel, InputReadAChunkAtATimeGivesTheWholeInputsActivation) {
  Spectrum s = PlaneOf(1500, 0);
  std::vector<double> onset(1500);
  for (std::size_t i = 0; i < s.plane.size(); ++i) s.plane[i] = static_cast<std::uint16_t>((i * 2654435761u) >> 20);
  for (std::size_t t = 0; t < onset.size(); ++t) onset[t] = static_cast<double>((t * 40503u) % 97);
  const BeatModel& model = BuiltInBeatModel();
  const BeatActivation whole = model.Run(BeatModelInput(s, onset), 1500, 1);
  for (int chunk : {100, 333, 100000}) {
    const BeatActivation a = model.Run(BeatInput(s, onset), 3, chunk);
    EXPECT_EQ(a.beat, whole.beat) << chunk;
    EXPECT_EQ(a.downbeat, whole.downbeat) << chunk;
  }
}

TEST(BeatModel, TheBuiltInWeightsAreTheCommittedFile) {
  EXPECT_EQ(BuiltInBeatModel().checksum(), BeatModel::Load(KORIMBAL_BEAT_MODEL_FILE).checksum());
}

// ---- broken files ----

std::vector<std::uint8_t> Resealed(std::vector<std::uint8_t> bytes) {
  const std::uint32_t crc = Crc32(bytes.data(), bytes.size() - 4);
  for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
  return bytes;
}

std::string LoadError(const std::vector<std::uint8_t>& bytes) {
  try {
    BeatModel::FromBytes(bytes, "weights.kbm");
  } catch (const BeatModelError& e) {
    return e.what();
  }
  return "";
}

TEST(BeatModelFile, BrokenFilesAreClearErrorsNamingTheFile) {
  const std::vector<std::uint8_t> good = ReadFile(KORIMBAL_BEAT_MODEL_FILE);
  ASSERT_GT(good.size(), 100u);
  ASSERT_EQ(LoadError(good), "");
  auto flipped = good;
  flipped[good.size() / 2] ^= 0x40;
  auto version = good;
  version[4] = 2;
  auto features = good;
  features[8] = 26;
  auto blocks = good;
  blocks[28] = 15;  // the fourth geometry field: more blocks than the format allows
  auto magic = good;
  magic[0] = 'X';
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* expected;
  } cases[] = {
      {"empty", {}, "weights.kbm: not a beat model weights file"},
      {"other signature", magic, "weights.kbm: not a beat model weights file"},
      {"one bit flipped", flipped, "weights.kbm: checksum mismatch"},
      {"next format version", Resealed(version), "weights.kbm: format version 2"},
      {"other features", Resealed(features), "weights.kbm: made for another input"},
      {"implausible geometry", Resealed(blocks), "weights.kbm: implausible model geometry"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoadError(c.bytes).rfind(c.expected, 0), 0u) << c.what << ": " << LoadError(c.bytes);
  }
  for (std::size_t size = 44; size + 4 < good.size(); size += 997) {
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    cut.resize(size + 4);
    const std::string error = LoadError(Resealed(cut));
    EXPECT_EQ(error.rfind("weights.kbm: truncated", 0), 0u) << "cut at " << size << ": " << error;
  }
  const std::string missing = (std::filesystem::temp_directory_path() / "no-such-beat-model.kbm").string();
  EXPECT_THROW(BeatModel::Load(missing), BeatModelError);
}

}  // namespace
}  // namespace korimbal::transcription
