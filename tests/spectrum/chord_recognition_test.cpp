// AnlChord1 and AnlChord2 together on a hand-built spectrum: a C major triad
// with its overtones in one plane of a five-plane tone spectrum.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

#include "korimbal.h"

namespace korimbal::spectrum {
namespace {

constexpr std::int32_t kSemitones = 48;  // notes 36 (C2) .. 83
constexpr std::int32_t kLowestNote = 36;
constexpr std::int32_t kBins = 3;  // per semitone; bin 1 is the centre
constexpr std::int32_t kPlaneValues = kSemitones * kBins;
constexpr std::int32_t kFrameValues = 5 * kPlaneValues;
constexpr std::int32_t kFrames = 4;
constexpr std::int32_t kLeftPlane = 3;

// Harmonics 1 to 5 of a note at semitone `root`, 1000 / h each, lie 0, 12,
// 19, 24 and 28 semitones above it; coinciding harmonics add up.
void AddNote(std::vector<std::uint16_t>& spectrum, std::int32_t frame, std::int32_t plane,
             std::int32_t root) {
  constexpr std::int32_t kAbove[] = {0, 12, 19, 24, 28};
  for (std::int32_t h = 1; h <= 5; ++h) {
    const std::int32_t semitone = root + kAbove[h - 1];
    if (semitone >= kSemitones) continue;
    const std::size_t centre = static_cast<std::size_t>(
        frame * kFrameValues + plane * kPlaneValues + semitone * kBins + 1);
    spectrum[centre] = static_cast<std::uint16_t>(spectrum[centre] + 1000 / h);
  }
}

class CMajorTriad : public ::testing::Test {
 protected:
  CMajorTriad() : spectrum_(static_cast<std::size_t>(kFrames * kFrameValues), 0) {
    // Frames 1 and 2 of the left plane hold C3, E3 and G3 (semitones 12, 16,
    // 19); frames 0 and 3 of that plane an F# major triad, and plane 0 of
    // every frame a D minor one. Side bins of every semitone read 9000,
    // which no centre-bin reader sees.
    for (std::int32_t f = 0; f < kFrames; ++f) {
      for (std::int32_t i = 0; i < kSemitones; ++i) {
        for (std::int32_t q = 0; q < 5; ++q) {
          const std::size_t first =
              static_cast<std::size_t>(f * kFrameValues + q * kPlaneValues + i * kBins);
          spectrum_[first] = 9000;
          spectrum_[first + 2] = 9000;
        }
      }
      const bool inRange = f == 1 || f == 2;
      for (const std::int32_t root : inRange ? std::vector<std::int32_t>{12, 16, 19}
                                             : std::vector<std::int32_t>{18, 22, 25}) {
        AddNote(spectrum_, f, kLeftPlane, root);
      }
      for (const std::int32_t root : {14, 17, 21}) AddNote(spectrum_, f, 0, root);
    }
    params_.semitoneCount = kSemitones;
    params_.frameStride = kFrameValues;
    params_.lowestNote = kLowestNote;
    params_.spectrumBase = spectrum_.data();
    params_.binsPerSemitone = kBins;
    params_.keyTonic = 0;
    params_.diatonicBonusPercent = 10;
  }

  std::array<std::int32_t, 12> Profile() {
    std::array<std::int32_t, 12> profile;
    profile.fill(-7);
    std::vector<double> work(1024 + kSemitones, -1.0);
    const std::vector<double> octaveWeights(7, 1.0);  // octaves 3 .. 6 are used
    EXPECT_EQ(AnlChord1(2 * kLeftPlane * kPlaneValues, &params_, profile.data(), work.data(),
                        octaveWeights.data(), 1, 3, 0),
              0);
    return profile;
  }

  std::vector<std::uint16_t> spectrum_;
  ChordParams params_{};
};

TEST_F(CMajorTriad, ProfileIsLargestAtCEAndG) {
  const std::array<std::int32_t, 12> profile = Profile();
  // C: 1000 (C3) + 500 - 1000/6 (C4) + 0 (C5, 250 against B4's 333).
  // E: 1000 + 500 - 1000/6 + 450 (E5, C3's fifth and E3's fourth harmonic).
  // G: 1000 + 833 - 2000/6 (G4, C3's third and G3's second harmonic).
  // B: what is left of E3's third and G3's fifth harmonic.
  EXPECT_EQ(profile, (std::array<std::int32_t, 12>{1333, 0, 0, 0, 1600, 0, 0, 1499, 0, 0, 0, 157}));
  std::array<int, 12> order;
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&profile](int a, int b) {
    return profile[static_cast<std::size_t>(a)] > profile[static_cast<std::size_t>(b)];
  });
  std::array<int, 3> largest = {order[0], order[1], order[2]};
  std::sort(largest.begin(), largest.end());
  EXPECT_EQ(largest, (std::array<int, 3>{0, 4, 7}));
}

TEST_F(CMajorTriad, CMajorRanksFirstAmongTheTwentyFourTriads) {
  // Rows 0 .. 11: major triads on C .. B; rows 12 .. 23: minor triads.
  std::vector<double> templates(24 * 12, 0.0);
  for (int root = 0; root < 12; ++root) {
    for (const int step : {0, 4, 7})
      templates[static_cast<std::size_t>(root * 12 + (root + step) % 12)] = 1.0;
    for (const int step : {0, 3, 7}) {
      templates[static_cast<std::size_t>((12 + root) * 12 + (root + step) % 12)] = 1.0;
    }
  }
  const std::array<std::int32_t, 12> profile = Profile();
  std::vector<std::int32_t> scores(25, -12345);
  ASSERT_EQ(AnlChord2(&params_, profile.data(), templates.data(), scores.data(), 24), 0);
  EXPECT_EQ(scores[24], -12345);

  const auto best = std::max_element(scores.begin(), scores.begin() + 24) - scores.begin();
  EXPECT_EQ(best, 0);
  // The bonus is 10 percent of E's 1600. C major 1333 + 1600 + 1499 + 160;
  // the runners-up E minor (E, G, B) and A minor (A, C, E) are diatonic too.
  EXPECT_EQ(scores[0], 4592);
  EXPECT_EQ(scores[12 + 4], 1600 + 1499 + 157 + 160);
  EXPECT_EQ(scores[12 + 9], 1333 + 1600 + 160);
  // C minor holds E flat, outside C major: no bonus.
  EXPECT_EQ(scores[12 + 0], 1333 + 1499);
}

}  // namespace
}  // namespace korimbal::spectrum
