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
  std::vector<double> onset;  // one bar's pattern
  std::vector<double> bass;
  std::vector<double> harmony;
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
    f.harmony.push_back(c.harmony[i]);
  }
  return f;
}

TEST(EstimateMetre, FindsBeatsPerBarAndTheFirstDownbeat) {
  const MetreCase cases[] = {
      {"2/4", {1, 0.6}, {1, 0.2}, {0.5, 0.1}, 1},
      {"3/4", {1, 0.6, 0.6}, {1, 0, 0}, {0.5, 0.1, 0.1}, 2},
      {"4/4", {1, 0.6, 0.8, 0.6}, {1, 0.1, 0.8, 0.1}, {0.5, 0.2, 0, 0.2}, 0},
      {"5/4", {1, 0.6, 0.6, 0.8, 0.6}, {1, 0, 0, 0.4, 0}, {0.5, 0.1, 0.1, 0.1, 0.1}, 3},
      {"6/8", {1, 0.5, 0.5, 0.8, 0.5, 0.5}, {1, 0, 0, 0.6, 0, 0}, {0.5, 0.1, 0.1, 0, 0.1, 0.1}, 1},
  };
  for (const MetreCase& c : cases) {
    const Metre m = EstimateMetre(Repeat(c, 12));
    EXPECT_EQ(m.beatsPerBar, static_cast<int>(c.onset.size())) << c.name;
    EXPECT_EQ(m.firstDownbeat, c.pickup) << c.name;
  }
}

TEST(FeaturesAtBeats, OnsetsWithin40MsAndTheHarmonyWhereTheChordTurns) {
  std::vector<double> envelope(300, 0.0), bass(300, 0.0);
  envelope[48] = 2;   // 20 ms before the beat at 0.5 s
  envelope[106] = 3;  // 60 ms after the beat at 1.0 s: too far
  bass[150] = 1;
  // A plane of 12 semitones from C4, one bin each, 100 frames a second:
  // C E G for 1.5 s, then B D G.
  Spectrum spectrum;
  spectrum.params.frameCount = 300;
  spectrum.params.semitoneCount = 12;
  spectrum.params.binsPerSemitone = 1;
  spectrum.params.lowestNote = 60;
  spectrum.params.framesPerSecond = 100;
  spectrum.plane.assign(300 * 12, 0);
  for (int f = 0; f < 300; ++f) {
    for (int pitchClass : f < 150 ? std::vector<int>{0, 4, 7} : std::vector<int>{11, 2, 7}) {
      spectrum.plane[static_cast<size_t>(f * 12 + pitchClass)] = 1000;
    }
  }
  const BeatFeatures f = FeaturesAtBeats({0.5, 1.0, 1.5, 2.0, 2.5}, envelope, bass, spectrum);
  EXPECT_EQ(f.onset, (std::vector<double>{2, 0, 0, 0, 0}));
  EXPECT_EQ(f.bass, (std::vector<double>{0, 0, 1, 0, 0}));
  // Two beats before and after: C E G against B D G shares G: 1 - 1/3.
  ASSERT_EQ(f.harmony.size(), 5u);
  EXPECT_NEAR(f.harmony[2], 1 - 1.0 / 3, 1e-12);
  EXPECT_LT(f.harmony[1], f.harmony[2]);
  EXPECT_LT(f.harmony[3], f.harmony[2]);
  EXPECT_EQ(f.harmony[0], 0);
}

}  // namespace
}  // namespace korimbal::transcription
