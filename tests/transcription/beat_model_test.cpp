// The beat model: its input from a hand-made plane, its inference against
// PyTorch's on a saved input, and its refusal of broken weights files.
#include "beat_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "small_note_model.h"  // Resealed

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

TEST(BeatModelInput, HarmonicChangeMarksWhereTheChordChangesWhateverRowsAreAsked) {
  // A C major triad (C, E, G in every octave) for 60 frames, then F major
  // (F, A, C): its windows compare like profiles except across frame 60.
  Spectrum s = PlaneOf(120, 0);
  for (int t = 0; t < 120; ++t) {
    for (int j = 0; j < 252; ++j) {
      const int pc = (24 + j / 3) % 12;
      const bool lit = t < 60 ? (pc == 0 || pc == 4 || pc == 7) : (pc == 5 || pc == 9 || pc == 0);
      if (lit) s.plane[static_cast<std::size_t>(t * 252 + j)] = 400;
    }
  }
  const std::vector<double> onset(120, 1.0);
  const std::vector<float> x = BeatModelInput(s, onset);
  const auto change = [&](int frame, int span) {
    return x[static_cast<std::size_t>(frame * kBeatFeatures + 1 + 2 * kBeatBands + span)];
  };
  for (int span = 0; span < kBeatHarmonySpans; ++span) {
    // Across the change: a lit class stands 3/4 of its level above the
    // mean of the 12, an unlit one below it (and counts as 0); the two
    // triads share one class of three, a cosine of 1/3.
    EXPECT_NEAR(change(60, span), 2.0f / 3, 1e-5) << span;
    EXPECT_NEAR(change(20, span), 0.0f, 1e-5) << span;
    EXPECT_NEAR(change(100, span), 0.0f, 1e-5) << span;
    EXPECT_EQ(change(0, span), 0.0f) << span;  // nothing before the first frame
  }
  // A few rows asked on their own are those of the whole input.
  BeatInput input(s, onset);
  for (const auto& [first, last] : std::vector<std::pair<int, int>>{{55, 65}, {0, 3}, {110, 120}}) {
    std::vector<float> rows(static_cast<std::size_t>(last - first) * kBeatFeatures);
    input.Rows(first, last, rows.data());
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), x.begin() + static_cast<std::ptrdiff_t>(first) * kBeatFeatures))
        << first << " .. " << last;
  }
  // The bands and the harmonic change made as the plane streams, in blocks
  // of any length, are those of the whole plane, at its rate or another.
  for (const int rate : {100, 150, 60}) {
    s.params.framesPerSecond = rate;
    const BeatBands whole = BeatBandsOf(s);
    ASSERT_EQ(whole.harmony.size(), static_cast<std::size_t>(120 * 100 / rate) * kBeatHarmonySpans) << rate;
    for (const std::int32_t block : {1, 7, 50}) {
      BeatBandStage stage(s.params);
      FeedPlane(s, {&stage}, block);
      const BeatBands fed = stage.Take();
      EXPECT_EQ(fed.values, whole.values) << rate << " fps, blocks of " << block;
      EXPECT_EQ(fed.harmony, whole.harmony) << rate << " fps, blocks of " << block;
    }
  }
}

// The training script's fixture: "KBMFIX02", frames, features, outputs
// (uint32), the input (frames x kBeatFeatures float32), then PyTorch's
// outputs on that input alone (outputs x frames float32): the beat, downbeat
// and compound metre probabilities and the tempo classes' softmax.
struct Fixture {
  int frames = 0, outputs = 0;
  std::vector<float> input, expected;
  float At(int output, int frame) const {
    return expected[static_cast<std::size_t>(output) * static_cast<std::size_t>(frames) + static_cast<std::size_t>(frame)];
  }
};

Fixture ReadFixture() {
  const std::vector<std::uint8_t> bytes = ReadFile(KORIMBAL_BEAT_MODEL_FIXTURE);
  Fixture f;
  if (bytes.size() < 20 || std::memcmp(bytes.data(), "KBMFIX02", 8) != 0) return f;
  std::uint32_t header[3];
  std::memcpy(header, bytes.data() + 8, sizeof header);
  f.frames = static_cast<int>(header[0]);
  f.outputs = static_cast<int>(header[2]);
  f.input.resize(static_cast<std::size_t>(f.frames) * kBeatFeatures);
  f.expected.resize(static_cast<std::size_t>(f.outputs) * static_cast<std::size_t>(f.frames));
  if (header[1] != kBeatFeatures || bytes.size() != 20 + 4 * (f.input.size() + f.expected.size())) return Fixture{};
  std::memcpy(f.input.data(), bytes.data() + 20, 4 * f.input.size());
  std::memcpy(f.expected.data(), bytes.data() + 20 + 4 * f.input.size(), 4 * f.expected.size());
  return f;
}

void ExpectSameActivation(const BeatActivation& a, const BeatActivation& b, const std::string& what) {
  EXPECT_EQ(a.beat, b.beat) << what;
  EXPECT_EQ(a.downbeat, b.downbeat) << what;
  EXPECT_EQ(a.compound, b.compound) << what;
  EXPECT_EQ(a.tempo, b.tempo) << what;
}

TEST(BeatModel, MatchesPyTorchOnTheSavedInputForEveryChunkingAndThreadCount) {
  const BeatModel model = BeatModel::Load(KORIMBAL_BEAT_MODEL_FILE);
  const Fixture fixture = ReadFixture();
  ASSERT_GT(fixture.frames, 2 * model.Halo()) << "unreadable or short fixture " << KORIMBAL_BEAT_MODEL_FIXTURE;
  const BeatActivation whole = model.Run(fixture.input, fixture.frames, 1);
  ASSERT_EQ(fixture.outputs, 3 + whole.tempoClasses);
  ASSERT_EQ(whole.Rows(), (fixture.frames + BeatActivation::kStride - 1) / BeatActivation::kStride);
  double worst = 0;
  for (int t = 0; t < fixture.frames; ++t) {
    worst = std::max(worst, std::abs(double(whole.beat[static_cast<std::size_t>(t)]) - fixture.At(0, t)));
    worst = std::max(worst, std::abs(double(whole.downbeat[static_cast<std::size_t>(t)]) - fixture.At(1, t)));
  }
  // The metre's and the tempo's outputs at every kStride-th frame.
  double sum = 0;
  for (int r = 0; r < whole.Rows(); ++r) {
    const int t = r * BeatActivation::kStride;
    worst = std::max(worst, std::abs(double(whole.compound[static_cast<std::size_t>(r)]) - fixture.At(2, t)));
    for (int i = 0; i < whole.tempoClasses; ++i) {
      const float p = whole.tempo[static_cast<std::size_t>(r * whole.tempoClasses + i)];
      worst = std::max(worst, std::abs(double(p) - fixture.At(3 + i, t)));
      sum += p;
    }
  }
  EXPECT_LT(worst, 1e-4);
  EXPECT_NEAR(sum, whole.Rows(), 1e-3 * whole.Rows());  // each row's chances sum to 1
  // Units shorter than the receptive field put chunk edges all through it.
  const struct {
    int threads, chunkFrames;
  } runs[] = {{1, 300}, {3, 64}, {4, 128}, {16, 505}, {2, 100000}};
  for (const auto& run : runs) {
    ExpectSameActivation(model.Run(fixture.input, fixture.frames, run.threads, run.chunkFrames), whole,
                         std::to_string(run.threads) + " threads, units of " + std::to_string(run.chunkFrames));
  }
  EXPECT_THROW(model.Run(fixture.input, fixture.frames + 1, 1), std::invalid_argument);
  EXPECT_EQ(model.Run({}, 0, 4).frames, 0);
}

TEST(BeatModel, EveryKernelGivesThePlainKernelsActivationBitForBit) {
  BeatModel model = BeatModel::Load(KORIMBAL_BEAT_MODEL_FILE);
  const Fixture fixture = ReadFixture();
  model.UseKernel(BeatModel::Kernel::Plain);
  const BeatActivation plain = model.Run(fixture.input, fixture.frames, 1);
  for (const auto& [kernel, name] : {std::pair{BeatModel::Kernel::Sse, "four lanes"}, std::pair{BeatModel::Kernel::Avx, "AVX"},
                                     std::pair{BeatModel::Kernel::Fastest, "the fastest"}}) {
    if (!BeatModel::Runs(kernel)) continue;
    model.UseKernel(kernel);
    ExpectSameActivation(model.Run(fixture.input, fixture.frames, 2, 300), plain, name);
  }
}

TEST(BeatModel, InputReadAChunkAtATimeGivesTheWholeInputsActivation) {
  Spectrum s = PlaneOf(1500, 0);
  std::vector<double> onset(1500);
  for (std::size_t i = 0; i < s.plane.size(); ++i) s.plane[i] = static_cast<std::uint16_t>((i * 2654435761u) >> 20);
  for (std::size_t t = 0; t < onset.size(); ++t) onset[t] = static_cast<double>((t * 40503u) % 97);
  const BeatModel& model = BuiltInBeatModel();
  const BeatActivation whole = model.Run(BeatModelInput(s, onset), 1500, 1);
  for (int chunk : {100, 333, 100000}) {
    ExpectSameActivation(model.Run(BeatInput(s, onset), 3, chunk), whole, "units of " + std::to_string(chunk));
  }
}

TEST(BeatModel, TheBuiltInWeightsAreTheCommittedFile) {
  EXPECT_EQ(BuiltInBeatModel().checksum(), BeatModel::Load(KORIMBAL_BEAT_MODEL_FILE).checksum());
}

// ---- broken files ----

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
  version[4] = 3;
  auto older = good;
  older[4] = 1;
  auto classes = good;
  classes[36] = 1;  // one tempo class (and so 4 outputs: the count no longer matches)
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
      {"next format version", Resealed(version), "weights.kbm: format version 3"},
      {"the first format version", Resealed(older), "weights.kbm: format version 1"},
      {"one tempo class", Resealed(classes), "weights.kbm: the model must have 3 outputs"},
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
