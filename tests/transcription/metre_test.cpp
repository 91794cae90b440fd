// The metre and first downbeat from accent patterns: each metre's bars of
// beats, the bar's first beat with a bass onset and a change of harmony,
// and the secondary stresses of compound bars (4/4's third beat, 6/8's
// fourth, 5/4's fourth) weaker than the first.
#include "metre.h"

#include <gtest/gtest.h>

namespace korimbal::transcription {
namespace {

struct MetreCase {
  const char* name;
  std::vector<double> onset;    // one bar's pattern
  std::vector<double> bass;
  std::vector<double> harmony;
  int pickup;                   // beats before the first downbeat
};

BeatFeatures Repeat(const MetreCase& c, int bars) {
  BeatFeatures f;
  const size_t m = c.onset.size();
  for (size_t k = 0; k < static_cast<size_t>(bars) * m; ++k) {
    const size_t i = (k + m - static_cast<size_t>(c.pickup)) % m;
    f.onset.push_back(c.onset[i]);
    f.bass.push_back(c.bass[i]);
    // A little variation from bar to bar, as in music.
    f.harmony.push_back(c.harmony[i] * (1 + 0.1 * static_cast<double>((k / m) % 3)));
  }
  return f;
}

TEST(EstimateMetre, FindsBeatsPerBarAndTheFirstDownbeat) {
  const MetreCase cases[] = {
      {"2/4", {1, 0.6}, {1, 0.2}, {0.5, 0}, 1},
      {"3/4", {1, 0.6, 0.6}, {1, 0, 0}, {0.5, 0, 0}, 2},
      {"4/4", {1, 0.6, 0.8, 0.6}, {1, 0.1, 0.6, 0.1}, {0.5, 0, 0.1, 0}, 0},
      {"5/4", {1, 0.6, 0.6, 0.8, 0.6}, {1, 0, 0, 0.5, 0}, {0.5, 0, 0, 0.05, 0}, 3},
      {"6/8", {1, 0.5, 0.5, 0.8, 0.5, 0.5}, {1, 0, 0, 0.5, 0, 0}, {0.5, 0, 0, 0.05, 0, 0}, 1},
  };
  for (const MetreCase& c : cases) {
    const Metre m = EstimateMetre(Repeat(c, 12));
    EXPECT_EQ(m.beatsPerBar, static_cast<int>(c.onset.size())) << c.name;
    EXPECT_EQ(m.firstDownbeat, c.pickup) << c.name;
  }
}

TEST(FeaturesAtBeats, HarmonyChangesWhereTheProfileTurns) {
  const std::vector<double> beats = {0.0, 0.5, 1.0, 1.5};
  const std::vector<double> envelope(200, 0.0);
  const std::array<double, 12> c{1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0};
  const std::array<double, 12> g{0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1};
  const BeatFeatures f = FeaturesAtBeats(beats, envelope, envelope, {c, c, g, g});
  ASSERT_EQ(f.harmony.size(), 4u);
  EXPECT_DOUBLE_EQ(f.harmony[1], 0);
  EXPECT_NEAR(f.harmony[2], 1 - 1.0 / 3, 1e-12);  // C major to G major share G
  EXPECT_DOUBLE_EQ(f.harmony[3], 0);
}

}  // namespace
}  // namespace korimbal::transcription
