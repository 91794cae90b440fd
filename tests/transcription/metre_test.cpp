// The metre and first downbeat from accent patterns: each metre's bars of
// beats, the bar's first beat with a bass onset, and the secondary stresses
// of compound bars (4/4's third beat, 6/8's fourth, 5/4's fourth) weaker
// than the first.
#include "metre.h"

#include <gtest/gtest.h>

namespace korimbal::transcription {
namespace {

struct MetreCase {
  const char* name;
  std::vector<double> onset;  // one bar's pattern
  std::vector<double> bass;
  int pickup;                 // beats before the first downbeat
};

BeatFeatures Repeat(const MetreCase& c, int bars) {
  BeatFeatures f;
  const size_t m = c.onset.size();
  for (size_t k = 0; k < static_cast<size_t>(bars) * m; ++k) {
    const size_t i = (k + m - static_cast<size_t>(c.pickup)) % m;
    // A little variation from bar to bar, as in music.
    f.onset.push_back(c.onset[i] * (1 + 0.1 * static_cast<double>((k / m) % 3)));
    f.bass.push_back(c.bass[i]);
  }
  return f;
}

TEST(EstimateMetre, FindsBeatsPerBarAndTheFirstDownbeat) {
  const MetreCase cases[] = {
      {"2/4", {1, 0.6}, {1, 0.2}, 1},
      {"3/4", {1, 0.6, 0.6}, {1, 0, 0}, 2},
      {"4/4", {1, 0.6, 0.8, 0.6}, {1, 0.1, 0.4, 0.1}, 0},
      {"5/4", {1, 0.6, 0.6, 0.8, 0.6}, {1, 0, 0, 0.4, 0}, 3},
      {"6/8", {1, 0.5, 0.5, 0.8, 0.5, 0.5}, {1, 0, 0, 0.4, 0, 0}, 1},
  };
  for (const MetreCase& c : cases) {
    const Metre m = EstimateMetre(Repeat(c, 12));
    EXPECT_EQ(m.beatsPerBar, static_cast<int>(c.onset.size())) << c.name;
    EXPECT_EQ(m.firstDownbeat, c.pickup) << c.name;
  }
}

TEST(FeaturesAtBeats, TakeTheStrongestOnsetWithin40Ms) {
  std::vector<double> envelope(200, 0.0), bass(200, 0.0);
  envelope[48] = 2;   // 20 ms before the beat at 0.5 s
  envelope[106] = 3;  // 60 ms after: too far
  bass[150] = 1;
  const BeatFeatures f = FeaturesAtBeats({0.5, 1.0, 1.5}, envelope, bass);
  EXPECT_EQ(f.onset, (std::vector<double>{2, 0, 0}));
  EXPECT_EQ(f.bass, (std::vector<double>{0, 0, 1}));
}

}  // namespace
}  // namespace korimbal::transcription
