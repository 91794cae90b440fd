// The bar-pointer decoder on hand-made activations: beats, metre, first
// downbeat and tempo from one path; tempo steps; the bpm range; the tempo
// classes' prior choosing between a pulse and its double; compound metres;
// no beat in an activation without one; the same path for every checkpoint
// spacing and thread count.
#include "bar_pointer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace korimbal::transcription {
namespace {

constexpr double kRate = BeatModel::kFramesPerSecond;

// Beats at `times`, every `metre`-th from `firstDownbeat` a downbeat; a peak
// of 0.9 on the beat's frame and 0.4 beside it, 0.02 elsewhere.
BeatActivation ActivationOf(const std::vector<double>& times, int metre, int firstDownbeat, double seconds) {
  BeatActivation a;
  a.frames = static_cast<int>(seconds * kRate);
  a.beat.assign(static_cast<std::size_t>(a.frames), 0.02f);
  a.downbeat.assign(static_cast<std::size_t>(a.frames), 0.02f);
  for (std::size_t i = 0; i < times.size(); ++i) {
    const auto f = static_cast<int>(std::lround(times[i] * kRate));
    const bool down = (static_cast<int>(i) - firstDownbeat) % metre == 0 && static_cast<int>(i) >= firstDownbeat;
    for (int d = -1; d <= 1; ++d) {
      if (f + d < 0 || f + d >= a.frames) continue;
      const float v = d == 0 ? 0.9f : 0.4f;
      a.beat[static_cast<std::size_t>(f + d)] = std::max(a.beat[static_cast<std::size_t>(f + d)], v);
      if (down) a.downbeat[static_cast<std::size_t>(f + d)] = v * 0.95f;
    }
  }
  return a;
}

// The tempo classes' and the compound metre's rows: every row certain of
// the class nearest `bpm` (none with bpm 0), compound with `compound`.
void SetTempoRows(BeatActivation& a, double bpm, float compound) {
  a.tempoClasses = 41;
  a.lowestBpm = 30;
  a.highestBpm = 300;
  a.compound.assign(static_cast<std::size_t>(a.Rows()), compound);
  a.tempo.assign(static_cast<std::size_t>(a.Rows()) * 41, bpm > 0 ? 0.0f : 1.0f / 41);
  if (bpm <= 0) return;
  const auto at = static_cast<std::size_t>(std::lround(std::log(bpm / 30) / std::log(10.0) * 40));
  for (std::size_t r = 0; r < static_cast<std::size_t>(a.Rows()); ++r) a.tempo[r * 41 + at] = 1.0f;
}

std::vector<double> Steady(double bpm, double from, double to) {
  std::vector<double> t;
  for (double s = from; s < to; s += 60 / bpm) t.push_back(s);
  return t;
}

// Share of true beats with a decoded one within 30 ms.
double Found(const std::vector<double>& truth, const std::vector<double>& beats) {
  int hit = 0;
  for (double t : truth) {
    for (double b : beats) {
      if (std::abs(b - t) <= 0.03) {
        ++hit;
        break;
      }
    }
  }
  return truth.empty() ? 0 : static_cast<double>(hit) / static_cast<double>(truth.size());
}

struct SteadyCase {
  double bpm;
  int metre, firstDownbeat;
};

class BarPointerSteady : public testing::TestWithParam<SteadyCase> {};

TEST_P(BarPointerSteady, FindsTheBeatsMetreDownbeatAndTempo) {
  const SteadyCase c = GetParam();
  const std::vector<double> truth = Steady(c.bpm, 0.5, 30);
  const BeatActivation a = ActivationOf(truth, c.metre, c.firstDownbeat, 31);
  TranscriptionOptions options;
  const BeatGrid grid = ModelBeatGrid(a, options);
  EXPECT_GE(Found(truth, grid.beats), 0.97);
  EXPECT_EQ(grid.beatsPerBar, c.metre);
  ASSERT_FALSE(grid.beats.empty());
  EXPECT_NEAR(grid.Downbeat(), truth[static_cast<std::size_t>(c.firstDownbeat)], 0.03);
  EXPECT_NEAR(grid.tempo, c.bpm, 0.01 * c.bpm);
  ASSERT_FALSE(grid.candidates.empty());
  EXPECT_EQ(grid.candidates[0].bpm, grid.tempo);
  EXPECT_GT(grid.confidence, 0.8);
}

INSTANTIATE_TEST_SUITE_P(Metres, BarPointerSteady,
                         testing::Values(SteadyCase{120, 4, 0}, SteadyCase{90, 3, 2}, SteadyCase{150, 2, 1},
                                         SteadyCase{100, 5, 3}, SteadyCase{70, 6, 4}, SteadyCase{200, 4, 1},
                                         SteadyCase{45, 4, 0}));

TEST(BarPointer, FollowsATempoStepAndARamp) {
  std::vector<double> step = Steady(100, 0.4, 15);
  for (double s = step.back() + 60.0 / 130; s < 30; s += 60.0 / 130) step.push_back(s);
  std::vector<double> ramp;
  for (double s = 0.4, bpm = 90; s < 30; s += 60 / bpm, bpm *= 1.006) ramp.push_back(s);
  for (const auto* truth : {&step, &ramp}) {
    const BeatGrid grid = ModelBeatGrid(ActivationOf(*truth, 4, 0, 31), TranscriptionOptions{});
    EXPECT_GE(Found(*truth, grid.beats), 0.95);
    EXPECT_EQ(grid.beatsPerBar, 4);
  }
}

TEST(BarPointer, KeepsTheTempoWithinTheBpmRange) {
  // Beats at 240 bpm with a maximum of 200: every other one, at 120.
  const std::vector<double> truth = Steady(240, 0.5, 20);
  TranscriptionOptions options;
  options.maxBpm = 200;
  const BeatGrid grid = ModelBeatGrid(ActivationOf(truth, 4, 0, 21), options);
  EXPECT_NEAR(grid.tempo, 120, 1.5);
}

struct LevelCase {
  double classesBpm;  // where the tempo classes put the tempo; 0: nowhere
  float compound;
  double tempo;
  int beatsPerBar, beatUnit, unitsPerBeat;
};

class BarPointerLevel : public testing::TestWithParam<LevelCase> {};

// Equal beats every 0.5 s, a downbeat every fourth: 120 bpm in 4/4, or
// 60 bpm in 2/4 on every other one; the tempo classes choose, and the
// compound output makes a 2 of dotted quarters 6/8.
TEST_P(BarPointerLevel, TheTempoClassesChooseThePulsesLevel) {
  const LevelCase c = GetParam();
  const std::vector<double> truth = Steady(120, 0.5, 30);
  BeatActivation a = ActivationOf(truth, 4, 0, 31);
  SetTempoRows(a, c.classesBpm, c.compound);
  // The prior at full weight: the tuned one leans on the classes less.
  BarPointerOptions decoder;
  decoder.tempoPriorWeight = 1;
  const BeatGrid grid = ModelBeatGrid(a, TranscriptionOptions{}, decoder);
  EXPECT_NEAR(grid.tempo, c.tempo, 0.01 * c.tempo);
  EXPECT_EQ(grid.beatsPerBar, c.beatsPerBar);
  EXPECT_EQ(grid.beatUnit, c.beatUnit);
  EXPECT_EQ(grid.unitsPerBeat, c.unitsPerBeat);
  ASSERT_FALSE(grid.beats.empty());
  EXPECT_NEAR(grid.Downbeat(), 0.5, 0.03);
}

INSTANTIATE_TEST_SUITE_P(Classes, BarPointerLevel,
                         testing::Values(LevelCase{0, 0.0f, 120, 4, 4, 1}, LevelCase{120, 0.0f, 120, 4, 4, 1},
                                         LevelCase{60, 0.0f, 60, 2, 4, 1}, LevelCase{60, 0.9f, 60, 2, 8, 3},
                                         LevelCase{120, 0.9f, 120, 4, 8, 3}));

TEST(BarPointer, AnActivationWithoutBeatsHasNoTempo) {
  std::mt19937 random(27);
  // the network's output on noise and held chords stays below 0.05
  std::uniform_real_distribution<float> low(0.0f, 0.04f);
  BeatActivation a;
  a.frames = 2000;
  for (int t = 0; t < a.frames; ++t) {
    a.beat.push_back(low(random));
    a.downbeat.push_back(low(random) / 2);
  }
  const BeatGrid grid = ModelBeatGrid(a, TranscriptionOptions{});
  EXPECT_FALSE(grid.HasTempo());
  EXPECT_EQ(grid.tempo, 0);
  EXPECT_LT(grid.confidence, kLeastBeatActivation);
  // Nothing at all, and a single frame: no beats, no failure.
  EXPECT_FALSE(ModelBeatGrid(BeatActivation{}, TranscriptionOptions{}).HasTempo());
  BeatActivation one;
  one.frames = 1;
  one.beat = one.downbeat = {0.9f};
  EXPECT_FALSE(ModelBeatGrid(one, TranscriptionOptions{}).HasTempo());
}

TEST(BarPointer, TheSamePathForEveryCheckpointSpacingAndThreadCount) {
  std::vector<double> truth = Steady(110, 0.3, 12);
  for (double s = truth.back() + 60.0 / 95; s < 40; s += 60.0 / 95) truth.push_back(s);
  const BeatActivation a = ActivationOf(truth, 3, 1, 41);
  BarPointerOptions o;
  o.checkpointFrames = 100000;  // one stretch: every back-pointer kept
  const BarPointerPath whole = DecodeBarPointer(a, o, 1);
  EXPECT_GE(Found(truth, whole.beats), 0.95);
  for (int spacing : {16, 37, 500}) {
    for (int threads : {1, 3, 8}) {
      o.checkpointFrames = spacing;
      const BarPointerPath p = DecodeBarPointer(a, o, threads);
      EXPECT_EQ(p.beats, whole.beats) << spacing << " frames, " << threads << " threads";
      EXPECT_EQ(p.beatsPerBar, whole.beatsPerBar);
      EXPECT_EQ(p.firstDownbeat, whole.firstDownbeat);
    }
  }
}

}  // namespace
}  // namespace korimbal::transcription
