// The note model's inference against PyTorch's on a saved input, its
// decoder on hand-made posteriors, and its refusal of broken weights files.
#include "note_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "small_note_model.h"

namespace korimbal::transcription {
namespace {

constexpr int kS = NoteModel::kSemitones;

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The training script's fixture: "KNMFIX02", frames, bins, semitones and
// outputs (12) as uint32, the input levels (frames x 252 uint16), then what
// PyTorch computed on that input alone (12 x frames x 84 float32: the
// sigmoids of onset, sounding note, offset and velocity, then the chance of
// each of the 8 families).
struct Fixture {
  int frames = 0;
  std::vector<std::uint16_t> plane;
  std::vector<float> expected;  // output-major
};

Fixture ReadFixture() {
  const std::vector<std::uint8_t> bytes = ReadFile(KORIMBAL_NOTE_MODEL_FIXTURE);
  Fixture f;
  if (bytes.size() < 24 || std::memcmp(bytes.data(), "KNMFIX02", 8) != 0) return f;
  std::uint32_t header[4];
  std::memcpy(header, bytes.data() + 8, sizeof header);
  if (header[3] != 4 + kFamilyCount) return f;
  f.frames = static_cast<int>(header[0]);
  f.plane.resize(static_cast<std::size_t>(f.frames) * NoteModel::kBins);
  f.expected.resize(header[3] * static_cast<std::size_t>(f.frames) * kS);
  const std::size_t planeBytes = f.plane.size() * sizeof(std::uint16_t);
  if (bytes.size() != 24 + planeBytes + f.expected.size() * sizeof(float)) return Fixture{};
  std::memcpy(f.plane.data(), bytes.data() + 24, planeBytes);
  std::memcpy(f.expected.data(), bytes.data() + 24 + planeBytes, f.expected.size() * sizeof(float));
  return f;
}

TEST(NoteModel, MatchesPyTorchOnTheSavedInputForEveryChunkingAndThreadCount) {
  const NoteModel model = NoteModel::Load(KORIMBAL_NOTE_MODEL_FILE);
  const Fixture fixture = ReadFixture();
  ASSERT_GT(fixture.frames, 0) << "unreadable fixture " << KORIMBAL_NOTE_MODEL_FIXTURE;

  const Posteriors whole = model.Run(fixture.plane.data(), fixture.frames, NoteModel::kBins, 1);
  const std::size_t cells = static_cast<std::size_t>(fixture.frames) * kS;
  const std::vector<float>* outputs[] = {&whole.onset, &whole.frame, &whole.offset, &whole.velocity};
  double worst = 0;
  for (std::size_t o = 0; o < 4; ++o) {
    for (std::size_t i = 0; i < cells; ++i) {
      worst = std::max(worst, std::abs(double((*outputs[o])[i]) - fixture.expected[o * cells + i]));
    }
  }
  for (std::size_t f = 0; f < kFamilyCount; ++f) {
    for (std::size_t i = 0; i < cells; ++i) {
      worst = std::max(worst, std::abs(double(whole.family[i * kFamilyCount + f]) - fixture.expected[(4 + f) * cells + i]));
    }
  }
  EXPECT_LT(worst, 1e-4);

  // Units of 1 frame put a chunk edge beside every frame; any wrong context
  // at an edge changes a value.
  const struct {
    int threads, chunkFrames;
  } runs[] = {{1, 1}, {3, 7}, {4, 16}, {16, 5}, {2, 1000}};
  for (const auto& run : runs) {
    const Posteriors p = model.Run(fixture.plane.data(), fixture.frames, NoteModel::kBins, run.threads, run.chunkFrames);
    EXPECT_EQ(p.onset, whole.onset) << run.threads << " threads, units of " << run.chunkFrames;
    EXPECT_EQ(p.frame, whole.frame) << run.threads << " threads, units of " << run.chunkFrames;
    EXPECT_EQ(p.offset, whole.offset) << run.threads << " threads, units of " << run.chunkFrames;
    EXPECT_EQ(p.velocity, whole.velocity) << run.threads << " threads, units of " << run.chunkFrames;
    EXPECT_EQ(p.family, whole.family) << run.threads << " threads, units of " << run.chunkFrames;
  }
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(NoteModel, TheFastKernelsGiveThePlainKernelsResultsBitForBit) {
  NoteModel model = NoteModel::Load(KORIMBAL_NOTE_MODEL_FILE);
  const Fixture fixture = ReadFixture();
  ASSERT_GT(fixture.frames, 0) << "unreadable fixture " << KORIMBAL_NOTE_MODEL_FIXTURE;
  // the saved input, and louder (its levels doubled, so that more units
  // pass their ReLUs), from one frame to the whole, in units of 7 frames
  std::vector<std::uint16_t> louder = fixture.plane;
  for (std::uint16_t& v : louder) v = static_cast<std::uint16_t>(std::min(65535, 2 * v));
  const std::vector<std::uint16_t>& loud = louder;
  for (const std::vector<std::uint16_t>* plane : {&fixture.plane, &loud}) {
    for (int frames : {1, 13, fixture.frames}) {
      model.UseKernel(NoteModel::Kernel::Plain);
      const Posteriors plain = model.Run(plane->data(), frames, NoteModel::kBins, 2, 7);
      for (NoteModel::Kernel kernel : {NoteModel::Kernel::Sse, NoteModel::Kernel::Avx, NoteModel::Kernel::Fastest}) {
        if (!NoteModel::Runs(kernel)) continue;  // AVX on a processor without it
        model.UseKernel(kernel);
        const Posteriors fast = model.Run(plane->data(), frames, NoteModel::kBins, 2, 7);
        const int k = static_cast<int>(kernel);
        EXPECT_TRUE(SameBits(plain.onset, fast.onset)) << frames << " frames, kernel " << k;
        EXPECT_TRUE(SameBits(plain.frame, fast.frame)) << frames << " frames, kernel " << k;
        EXPECT_TRUE(SameBits(plain.offset, fast.offset)) << frames << " frames, kernel " << k;
        EXPECT_TRUE(SameBits(plain.velocity, fast.velocity)) << frames << " frames, kernel " << k;
        EXPECT_TRUE(SameBits(plain.family, fast.family)) << frames << " frames, kernel " << k;
      }
    }
  }
}

Posteriors MakePosteriorsOfZeros(int frames) {
  Posteriors p;
  p.frames = frames;
  p.onset.assign(static_cast<std::size_t>(frames) * kS, 0.0f);
  p.frame = p.offset = p.velocity = p.onset;
  p.family.assign(p.onset.size() * kFamilyCount, 0.0f);
  return p;
}

TEST(NoteModel, RefusesAPlaneOfAnotherWidthAndPosteriorsOfTheWrongSize) {
  const NoteModel model = NoteModel::Load(KORIMBAL_NOTE_MODEL_FILE);
  const std::vector<std::uint16_t> plane(10 * 264);
  EXPECT_THROW(model.Run(plane.data(), 10, 264, 1), std::invalid_argument);
  EXPECT_EQ(model.Run(plane.data(), 0, NoteModel::kBins, 1).frames, 0);
  Posteriors short_ = MakePosteriorsOfZeros(3);
  short_.frame.pop_back();
  EXPECT_THROW(DecodeNotes(short_, DecodeOptions{}), std::invalid_argument);
  Posteriors noFamilies = MakePosteriorsOfZeros(3);
  noFamilies.family.resize(3 * kS);
  EXPECT_THROW(DecodeNotes(noFamilies, DecodeOptions{}), std::invalid_argument);
}

// ---- decoding ----

struct Cell {
  int frame, pitch;  // pitch as a MIDI note number
  float onset, sounding, velocity, offset;
};

Posteriors MakePosteriors(int frames, const std::vector<Cell>& cells) {
  Posteriors p = MakePosteriorsOfZeros(frames);
  for (const Cell& c : cells) {
    const std::size_t i = static_cast<std::size_t>(c.frame) * kS + static_cast<std::size_t>(c.pitch - NoteModel::kLowestNote);
    p.onset[i] = c.onset;
    p.frame[i] = c.sounding;
    p.velocity[i] = c.velocity;
    p.offset[i] = c.offset;
  }
  return p;
}

// Sounding from frame `from` to `to` (exclusive) at level s, with an onset
// posterior `onsetAt` at frame `from`.
std::vector<Cell> Sounding(int pitch, int from, int to, float s, float onsetAt, float velocity) {
  std::vector<Cell> cells;
  for (int t = from; t < to; ++t) cells.push_back({t, pitch, t == from ? onsetAt : 0.0f, s, velocity, 0.0f});
  return cells;
}

std::vector<Cell> Join(std::initializer_list<std::vector<Cell>> parts) {
  std::vector<Cell> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct Expected {
  double onset, offset;
  int pitch, velocity;
  float confidence;
};

TEST(DecodeNotes, OnsetPeaksOffsetsMinimumLengthConfidenceAndReStrikes) {
  std::vector<Cell> cells = Join({
      Sounding(60, 2, 7, 0.8f, 0.9f, 0.5f),    // frames 2..6: 0.02 to 0.07 s, velocity 1 + 63
      Sounding(62, 1, 10, 0.9f, 0.7f, 1.0f),   // struck at 1 and again at 5: two notes
      Sounding(64, 3, 5, 0.9f, 0.9f, 0.0f),    // two frames: shorter than minFrames 3, dropped
      Sounding(65, 2, 9, 0.6f, 0.49f, 0.5f),   // onset below 0.5: no note
      Sounding(67, 2, 8, 0.8f, 0.8f, 0.25f),   // a plateau of two equal onset frames: one note, at the later;
                                               // velocity 1 + 31.5 rounds to even: 32
      Sounding(72, 0, 12, 0.25f, 0.0f, 0.5f),  // sounding below frameThreshold 0.3 throughout
      Sounding(74, 2, 12, 0.8f, 0.8f, 0.5f),   // a wavering attack: a second, lower peak two frames later
      Sounding(76, 1, 11, 0.9f, 0.9f, 0.5f),   // an offset peak at frame 6 ends it there
      Sounding(77, 1, 11, 0.9f, 0.9f, 0.5f),   // an offset peak one frame in: too soon, it sounds on
      Sounding(79, 3, 8, 0.9f, 0.55f, 0.5f),   // confidence 0.55
      Sounding(81, 2, 5, 0.9f, 0.9f, 0.5f),    // three frames: 30 ms, kept
      Sounding(84, 1, 4, 0.9f, 0.9f, 0.5f),    // ends at frame 4, where a weak peak starts the next note
      Sounding(84, 5, 9, 0.9f, 0.0f, 0.5f),
  });
  cells.push_back({5, 62, 0.8f, 0.9f, 0.0f, 0.0f});   // re-strike of 62 (velocity 1)
  cells.push_back({3, 67, 0.8f, 0.8f, 0.25f, 0.0f});  // plateau: frame 3 equals frame 2
  cells.push_back({0, 72, 0.9f, 0.25f, 0.5f, 0.0f});  // an onset whose note never sounds: one frame, dropped
  cells.push_back({4, 74, 0.6f, 0.8f, 0.5f, 0.0f});   // with peakWindow 1 it cuts 74 into 2..3 (dropped) and 4..11
  cells.push_back({6, 76, 0.0f, 0.9f, 0.5f, 0.8f});
  cells.push_back({2, 77, 0.0f, 0.9f, 0.5f, 0.8f});
  cells.push_back({4, 84, 0.6f, 0.2f, 0.5f, 0.0f});  // below frameThreshold: 84's first note ends here

  const Expected a62{0.01, 0.05, 62, 127, 0.7f}, a76{0.01, 0.06, 76, 64, 0.9f}, a77{0.01, 0.11, 77, 64, 0.9f},
      a60{0.02, 0.07, 60, 64, 0.9f}, a81{0.02, 0.05, 81, 64, 0.9f}, a67{0.03, 0.08, 67, 32, 0.8f},
      a79{0.03, 0.08, 79, 64, 0.55f}, a74{0.04, 0.12, 74, 64, 0.6f}, b62{0.05, 0.10, 62, 1, 0.8f},
      a84{0.01, 0.04, 84, 64, 0.9f}, b84{0.04, 0.09, 84, 64, 0.6f};
  const struct {
    int peakWindow;
    float minConfidence, offsetThreshold, restrikeThreshold;
    std::vector<Expected> expected;
  } cases[] = {
      {1, 0.0f, 0.5f, 0.0f, {a62, a76, a77, a84, a60, a81, a67, a79, a74, b84, b62}},
      {2, 0.0f, 0.5f, 0.0f, {a62, a76, a77, a84, a60, {0.02, 0.12, 74, 64, 0.8f}, a81, a67, a79, b84, b62}},
      {1, 0.6f, 0.5f, 0.0f, {a62, a76, a77, a84, a60, a81, a67, a74, b84, b62}},
      {1, 0.0f, 1.0f, 0.0f, {a62, {0.01, 0.11, 76, 64, 0.9f}, a77, a84, a60, a81, a67, a79, a74, b84, b62}},
      // Peaks below 0.85 while their pitch sounds start no note: 62 struck
      // once (0.8 at frame 5) and 74 (0.6 at frame 4) go on; 84's note has
      // ended where its weak peak comes, so that peak starts one.
      {1, 0.0f, 0.5f, 0.85f,
       {{0.01, 0.10, 62, 127, 0.7f}, a76, a77, a84, a60, {0.02, 0.12, 74, 64, 0.8f}, a81, a67, a79, b84}},
  };
  const Posteriors whole = MakePosteriors(12, cells);
  for (const auto& c : cases) {
    DecodeOptions options;  // the rules at round thresholds, not the tuned defaults
    options.onsetThreshold = 0.5f;
    options.frameThreshold = 0.3f;
    options.minFrames = 3;
    options.peakWindow = c.peakWindow;
    options.minConfidence = c.minConfidence;
    options.offsetThreshold = c.offsetThreshold;
    options.restrikeThreshold = c.restrikeThreshold;
    // At once, and in pieces of 1 to 5 frames, as the streamed model gives them.
    for (int piece : {12, 1, 2, 5}) {
      NoteDecoder decoder(options, whole.frames);
      for (int first = 0; first < whole.frames; first += piece) {
        const int last = std::min(whole.frames, first + piece);
        Posteriors part;
        part.first = first;
        part.frames = last - first;
        for (auto [from, to] : {std::pair{&whole.onset, &part.onset}, std::pair{&whole.frame, &part.frame},
                                std::pair{&whole.offset, &part.offset}, std::pair{&whole.velocity, &part.velocity}}) {
          to->assign(from->begin() + first * kS, from->begin() + last * kS);
        }
        part.family.assign(whole.family.begin() + first * kS * kFamilyCount,
                           whole.family.begin() + last * kS * kFamilyCount);
        decoder.Add(part);
      }
      const std::vector<Note> notes = piece == whole.frames ? DecodeNotes(whole, options) : decoder.Finish();
      ASSERT_EQ(notes.size(), c.expected.size()) << "peakWindow " << c.peakWindow << ", minConfidence "
                                                 << c.minConfidence << ", offsetThreshold " << c.offsetThreshold
                                                 << ", restrikeThreshold " << c.restrikeThreshold << ", pieces of " << piece;
      for (std::size_t i = 0; i < notes.size(); ++i) {
        EXPECT_DOUBLE_EQ(notes[i].onset, c.expected[i].onset) << i << ", peakWindow " << c.peakWindow << ", restrikeThreshold " << c.restrikeThreshold;
        EXPECT_DOUBLE_EQ(notes[i].offset, c.expected[i].offset) << i << ", offsetThreshold " << c.offsetThreshold;
        EXPECT_EQ(notes[i].pitch, c.expected[i].pitch) << i;
        EXPECT_EQ(notes[i].velocity, c.expected[i].velocity) << i;
        EXPECT_FLOAT_EQ(static_cast<float>(notes[i].confidence), c.expected[i].confidence) << i;
      }
    }
  }
}

TEST(DecodeNotes, FamilyIsTheMostLikelyOverTheNotesFrames) {
  Posteriors p = MakePosteriors(10, Sounding(60, 1, 9, 0.9f, 0.9f, 0.5f));
  const auto family = [&](int t, int f) -> float& {
    return p.family[(static_cast<std::size_t>(t) * kS + (60 - NoteModel::kLowestNote)) * kFamilyCount +
                    static_cast<std::size_t>(f)];
  };
  // guitar (2) leads on most frames, strings (3) has the single highest chance
  for (int t = 1; t < 9; ++t) family(t, 2) = 0.6f;
  family(4, 2) = 0.1f;
  family(4, 3) = 0.9f;
  family(9, 5) = 1.0f;  // after the note: not counted
  // a second note whose chances are all alike (weights without families): none
  for (const Cell& c : Sounding(62, 1, 6, 0.9f, 0.9f, 0.5f)) {
    const std::size_t i = static_cast<std::size_t>(c.frame) * kS + (62 - NoteModel::kLowestNote);
    p.onset[i] = c.onset;
    p.frame[i] = c.sounding;
    for (int f = 0; f < kFamilyCount; ++f) p.family[i * kFamilyCount + static_cast<std::size_t>(f)] = 0.125f;
  }
  const std::vector<Note> notes = DecodeNotes(p, DecodeOptions{});
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].family, 2);
  EXPECT_EQ(notes[1].family, -1);
}

TEST(MeasureCents, ThePeakBetweenTheSemitonesBinsInCents) {
  // One frame of note 69 (bins 135, 136, 137 around its tempered bin 136),
  // its neighbours' levels as written; a parabola through log(1 + level).
  const struct {
    std::uint16_t levels[5];  // bins 134 .. 138
    double cents;
  } cases[] = {
      {{0, 100, 1000, 100, 0}, 0.0},           // symmetric: on the pitch
      {{0, 10, 1000, 1000, 10}, 100.0 / 6},    // equal top bins: halfway, a sixth of a semitone
      {{0, 0, 100, 1000, 100}, 100.0 / 3},     // the bin above: a third of a semitone sharp
      {{100, 1000, 100, 0, 0}, -100.0 / 3},    // the bin below
      {{0, 0, 0, 0, 0}, 0.0},                  // nothing there: left at 0
  };
  for (const auto& c : cases) {
    std::vector<std::uint16_t> plane(NoteModel::kBins);
    std::copy(std::begin(c.levels), std::end(c.levels), plane.begin() + 134);
    Note note;
    note.onset = 0;
    note.offset = 0.01;
    note.pitch = 69;
    std::vector<Note> notes{note};
    MeasureCents(notes, plane.data(), 1, NoteModel::kBins, NoteModel::kLowestNote, NoteModel::kFramesPerSecond);
    EXPECT_NEAR(notes[0].cents, c.cents, 1e-9) << c.levels[1] << " " << c.levels[2] << " " << c.levels[3];
  }
}

TEST(DecodeNotes, ValuesThatAreNotFiniteAreNoNotesAndAreCounted) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // One note of pitch 60 over frames 2..7 (onset 0.9, sounding 0.8,
  // velocity 0.5: 64), with one value changed.
  const struct {
    const char* what;
    Cell planted;
    std::vector<Expected> expected;
    DecodeStats stats;
  } cases[] = {
      {"velocity NaN at the onset: the note is dropped", {2, 60, 0.9f, 0.8f, nan, 0.0f}, {}, {1, 1}},
      {"velocity +inf at the onset: dropped too", {2, 60, 0.9f, 0.8f, inf, 0.0f}, {}, {1, 1}},
      {"sounding NaN inside: the note ends there", {5, 60, 0.0f, nan, 0.5f, 0.0f}, {{0.02, 0.05, 60, 64, 0.9f}},
       {1, 0}},
      {"onset NaN beside the peak: read as 0, the peak stands", {3, 60, nan, 0.8f, 0.5f, 0.0f},
       {{0.02, 0.08, 60, 64, 0.9f}}, {1, 0}},
      {"onset +inf inside: no second onset", {5, 60, inf, 0.8f, 0.5f, 0.0f}, {{0.02, 0.08, 60, 64, 0.9f}}, {1, 0}},
      {"offset NaN inside: read as 0, the note sounds on", {5, 60, 0.0f, 0.8f, 0.5f, nan},
       {{0.02, 0.08, 60, 64, 0.9f}}, {1, 0}},
      {"nothing planted", {2, 60, 0.9f, 0.8f, 0.5f, 0.0f}, {{0.02, 0.08, 60, 64, 0.9f}}, {0, 0}},
  };
  for (const auto& c : cases) {
    std::vector<Cell> cells = Sounding(60, 2, 8, 0.8f, 0.9f, 0.5f);
    cells.push_back(c.planted);
    DecodeOptions options;
    options.onsetThreshold = 0.5f;
    DecodeStats stats{99, 99};
    const std::vector<Note> notes = DecodeNotes(MakePosteriors(12, cells), options, &stats);
    EXPECT_EQ(stats.nonFiniteValues, c.stats.nonFiniteValues) << c.what;
    EXPECT_EQ(stats.droppedNotes, c.stats.droppedNotes) << c.what;
    ASSERT_EQ(notes.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < notes.size(); ++i) {
      EXPECT_DOUBLE_EQ(notes[i].onset, c.expected[i].onset) << c.what;
      EXPECT_DOUBLE_EQ(notes[i].offset, c.expected[i].offset) << c.what;
      EXPECT_EQ(notes[i].pitch, c.expected[i].pitch) << c.what;
      EXPECT_EQ(notes[i].velocity, c.expected[i].velocity) << c.what;
    }
  }
  // A family chance that is not finite counts for nothing.
  Posteriors p = MakePosteriors(12, Sounding(60, 2, 8, 0.8f, 0.9f, 0.5f));
  const std::size_t cell = (3 * static_cast<std::size_t>(kS) + (60 - NoteModel::kLowestNote)) * kFamilyCount;
  p.family[cell + 5] = nan;
  p.family[cell + 2] = 0.5f;
  DecodeStats stats;
  const std::vector<Note> notes = DecodeNotes(p, DecodeOptions{}, &stats);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].family, 2);
  EXPECT_EQ(stats.nonFiniteValues, 1u);
}

// ---- broken files ----

std::string LoadError(const std::vector<std::uint8_t>& bytes) {
  try {
    NoteModel::FromBytes(bytes, "weights.knm");
  } catch (const NoteModelError& e) {
    return e.what();
  }
  return "";
}

TEST(NoteModelFile, DeclaredSizesAndScalesAreCheckedBeforeTheyCost) {
  ASSERT_EQ(LoadError(SmallModel{}.Bytes()), "");
  SmallModel huge;  // conv1 declares 256 x 1 x 1 x 3 values; the file ends after the shape
  huge.c1 = 256;
  huge.cutAfterFirstShape = true;
  SmallModel tiny;  // every level log1p(v / 1e-45) is infinite
  tiny.inputScale = 1e-45f;
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* expected;
  } cases[] = {
      {"values declared beyond the end", huge.Bytes(),
       "weights.knm: truncated (tensor conv1.weight declares 768 values, the file holds 0 bytes more)"},
      {"an input scale that overflows the levels", tiny.Bytes(),
       "weights.knm: input scale too small: the levels overflow"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadError(c.bytes), c.expected) << c.what;
}

TEST(NoteModel, ANetworkThatOverflowsGivesNoNoteWithoutAVelocity) {
  // Finite weights of 1e38: every level that is not 0 overflows to
  // infinity, and the velocity head's +1, -1 make it NaN.
  SmallModel overflowing;
  overflowing.weight = 1e38f;
  const NoteModel model = NoteModel::FromBytes(overflowing.Bytes(), "overflowing.knm");
  std::vector<std::uint16_t> plane(40 * NoteModel::kBins, 0);
  for (int t = 10; t < 20; ++t) plane[static_cast<std::size_t>(t) * NoteModel::kBins + 108] = 5000;
  DecodeStats stats;
  const std::vector<Note> notes =
      DecodeNotes(model.Run(plane.data(), 40, NoteModel::kBins, 1), DecodeOptions{}, &stats);
  EXPECT_GT(stats.nonFiniteValues, 0u);
  EXPECT_EQ(stats.droppedNotes, 1u);
  for (const Note& n : notes) EXPECT_TRUE(n.velocity >= 1 && n.velocity <= 127) << n.velocity;
}

TEST(NoteModelFile, BrokenFilesAreClearErrorsNamingTheFile) {
  const std::vector<std::uint8_t> good = ReadFile(KORIMBAL_NOTE_MODEL_FILE);
  ASSERT_GT(good.size(), 100u);
  ASSERT_EQ(LoadError(good), "");

  auto flipped = good;
  flipped[good.size() / 2] ^= 0x40;
  auto version = good;
  version[4] = 3;  // format version, the uint32 after the signature
  auto bins = good;
  bins[8] = 253;  // bins per frame
  auto magic = good;
  magic[0] = 'X';
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* expected;
  } cases[] = {
      {"empty", {}, "weights.knm: not a note model weights file"},
      {"other signature", magic, "weights.knm: not a note model weights file"},
      {"one bit flipped", flipped, "weights.knm: checksum mismatch"},
      {"cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + 200), "weights.knm: checksum mismatch"},
      {"next format version", Resealed(version), "weights.knm: format version 3"},
      {"another spectrum", Resealed(bins), "weights.knm: made for another spectrum"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoadError(c.bytes).rfind(c.expected, 0), 0u) << c.what << ": " << LoadError(c.bytes);
  }

  // Cut anywhere and resealed: always "truncated", never a crash or a read past the end.
  for (std::size_t size = 8; size + 4 < good.size(); size += 61) {
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    cut.resize(size + 4);
    const std::string error = LoadError(Resealed(cut));
    EXPECT_EQ(error.rfind("weights.knm: truncated", 0), 0u) << "cut at " << size << ": " << error;
  }

  const std::string missing = (std::filesystem::temp_directory_path() / "no-such-note-model.knm").string();
  try {
    NoteModel::Load(missing);
    ADD_FAILURE() << "loaded a missing file";
  } catch (const NoteModelError& e) {
    EXPECT_EQ(std::string(e.what()), missing + ": cannot open the note model's weights file: No such file or directory");
  }
}

}  // namespace
}  // namespace korimbal::transcription
