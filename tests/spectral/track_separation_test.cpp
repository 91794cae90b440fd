// SetSsWeight and SpcFilter through the exports.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "korimbal.h"

namespace {

// Lies outside the 0 to 1 range of a weight, so an output cell that still holds it was not
// written.
constexpr double kSentinel = -777.0;
constexpr std::int32_t kN = 4096;
// Bins 0 to N/2 inclusive, 2049 at N = 4096; this is also the row length of the weight table.
constexpr std::size_t kBins = kN / 2 + 1;

// One grid step with the given cells set.
std::vector<std::uint16_t> Step(std::initializer_list<std::pair<int, std::uint16_t>> cells) {
  // A step has 128 cells, one per pitch, and bit t of a cell puts the pitch on track t. A pitch
  // listed twice keeps its last mask.
  std::vector<std::uint16_t> grid(128, 0);
  for (const auto& [pitch, mask] : cells) grid[static_cast<std::size_t>(pitch)] = mask;
  return grid;
}

// Output buffers for one call: 16 rows of kBins weights, row after row by track, and one coverage
// row shared by all tracks.
struct Weights {
  std::vector<double> weights = std::vector<double>(16 * kBins, kSentinel);
  std::vector<double> coverage = std::vector<double>(kBins, kSentinel);
  double at(int track, std::size_t k) const { return weights[track * kBins + k]; }
};

// The grid must hold at least (step + 1) * 128 cells, since the export gets a bare pointer without
// a length.
Weights Compute(const std::vector<std::uint16_t>& grid, std::int32_t step = 0) {
  Weights w;
  EXPECT_EQ(SetSsWeight(grid.data(), w.weights.data(), w.coverage.data(), step, 44100, kN), 0);
  return w;
}

// Pitch 69 at 44.1 kHz and N = 4096: the fundamental lies at bin
// 440 * 4096 / 44100 = 40.867; each harmonic's band is flat within 0.03
// fundamentals and falls to 0 at 0.06.
TEST(SetSsWeight, OneTrackOnPitch69GetsAHarmonicCombUpToThe32ndHarmonic) {
  const Weights w = Compute(Step({{69, 0x0001}}));
  struct Bin {
    std::size_t k;
    double weight;
  };
  // A bin is measured in fundamentals from the nearest multiple, and 0 counts as a multiple, hence
  // weight 1 at bin 0. Bin 39 is 419.90 Hz, or 0.9543 fundamentals: 0.0457 away from harmonic 1,
  // so the linear flank gives (0.06 - 0.0457) / 0.03 = 0.477.
  const Bin expected[] = {
      {0, 1.0},
      {1, 1.0},
      {2, 0.3686967329545453},
      {3, 0.0},
      {38, 0.0},
      {39, 0.4770803740530313},
      {40, 1.0},
      {41, 1.0},
      {42, 1.0},
      {43, 0.26031309185606255},
      {44, 0.0},
      {80, 0.5854640151515138},
      {81, 1.0},
      {82, 1.0},
      {83, 0.9675810842803056},
      {1306, 0.5743667140152269},
      {1307, 1.0},
      // Bin 1308 lies 0.006 fundamentals from harmonic 32 but beyond 32 of them.
      {1308, 0.0},
      {1309, 0.0},
      {2048, 0.0},
  };
  for (const Bin& bin : expected) {
    EXPECT_NEAR(w.at(0, bin.k), bin.weight, 1e-12) << bin.k;
    EXPECT_NEAR(w.coverage[bin.k], bin.weight, 1e-12) << bin.k;
  }
  for (std::size_t k = 1308; k < kBins; ++k) EXPECT_EQ(w.at(0, k), 0.0) << k;
  for (int t = 1; t < 16; ++t) {
    for (std::size_t k = 0; k < kBins; ++k) ASSERT_EQ(w.at(t, k), 0.0) << t << " " << k;
  }
}

TEST(SetSsWeight, TwoTracksOnOnePitchShareWhereTheirSumExceedsOne) {
  const Weights single = Compute(Step({{69, 0x0001}}));
  const Weights both = Compute(Step({{69, 0x0003}}));
  for (std::size_t k = 0; k < kBins; ++k) {
    const double alone = single.at(0, k);
    // Coverage is the raw sum before normalising. Doubling is exact in binary floating point, so
    // plain equality holds.
    EXPECT_EQ(both.coverage[k], 2.0 * alone) << k;
    // Weights are divided by the sum just where it exceeds 1. At bin 80, 0.585 + 0.585 = 1.17
    // brings each track to 0.5; at bin 43, 0.26 + 0.26 = 0.52 stays as it is.
    const double shared = alone > 0.5 ? alone / (2.0 * alone) : alone;
    EXPECT_DOUBLE_EQ(both.at(0, k), shared) << k;
    EXPECT_DOUBLE_EQ(both.at(1, k), shared) << k;
  }
  EXPECT_EQ(both.at(0, 0), 0.5);
  EXPECT_EQ(both.at(1, 41), 0.5);
  EXPECT_NEAR(both.at(1, 43), 0.26031309185606255, 1e-12);
}

TEST(SetSsWeight, PitchesOfOneTrackSharingAHarmonicKeepWeightOne) {
  // Harmonic 2 of pitch 57 (220 Hz) is harmonic 1 of pitch 69 (440 Hz).
  const Weights w = Compute(Step({{57, 0x0020}, {69, 0x0020}}));
  // Both combs are flat here, so the sum is 2, but it belongs to one track: 2 / 2 = 1.
  EXPECT_EQ(w.coverage[41], 2.0);
  EXPECT_EQ(w.at(5, 41), 1.0);
  EXPECT_EQ(w.coverage[0], 2.0);
  EXPECT_EQ(w.at(5, 0), 1.0);
  // Bin 20 is near harmonic 1 of pitch 57 only.
  EXPECT_EQ(w.coverage[20], 1.0);
  EXPECT_EQ(w.at(5, 20), 1.0);
}

TEST(SetSsWeight, APitchAddsItsCombToTheTracksOfItsMaskOnly) {
  // Tracks 3 and 12 on pitch 69 share it as tracks 0 and 1 do.
  const Weights pair = Compute(Step({{69, 0x0003}}));
  // 0x1008 sets bits 3 and 12. The arithmetic equals that of the pair, so the results are compared
  // exactly.
  const Weights w = Compute(Step({{69, 0x1008}}));
  for (int t = 0; t < 16; ++t) {
    for (std::size_t k = 0; k < kBins; ++k) {
      const double expected = (t == 3 || t == 12) ? pair.at(0, k) : 0.0;
      ASSERT_EQ(w.at(t, k), expected) << t << " " << k;
    }
  }
  EXPECT_EQ(w.coverage, pair.coverage);
}

TEST(SetSsWeight, ReadsOnlyTheGivenStepOfTheGrid) {
  std::vector<std::uint16_t> grid(3 * 128, 0);
  grid[0 * 128 + 69] = 0x0001;
  grid[2 * 128 + 81] = 0x0004;  // 880 Hz, bin 81.73, on track 2
  // Steps 0 and 2 are filled around the empty step 1, so a wrong offset shows up as nonzero
  // weights. Zero coverage must give weights of 0, not a division 0 / 0.
  const Weights empty = Compute(grid, 1);
  for (double v : empty.weights) ASSERT_EQ(v, 0.0);
  for (double v : empty.coverage) ASSERT_EQ(v, 0.0);

  const Weights last = Compute(grid, 2);
  EXPECT_EQ(last.at(2, 82), 1.0);
  EXPECT_EQ(last.at(2, 41), 0.0);
  EXPECT_EQ(last.at(0, 41), 0.0);
}

TEST(SetSsWeight, RefusesSizesBelowOneAndNegativeSteps) {
  const std::vector<std::uint16_t> grid = Step({{69, 0x0001}});
  struct Call {
    std::int32_t step, n;
  };
  for (const Call call : {Call{0, 0}, Call{0, -4096}, Call{-1, kN}, Call{-128, kN}}) {
    Weights w;
    // The base pointer is moved one step on, so step -1 would address the filled row. The call has
    // to refuse by its arguments and leave both outputs untouched.
    EXPECT_EQ(SetSsWeight(grid.data() + 128, w.weights.data(), w.coverage.data(), call.step, 44100,
                          call.n),
              -1)
        << call.step << " " << call.n;
    for (double v : w.weights) ASSERT_EQ(v, kSentinel);
    for (double v : w.coverage) ASSERT_EQ(v, kSentinel);
  }
}

TEST(SpcFilter, MultipliesEveryRowByTheTracksWeights) {
  // N = 4: rows of 3 bins; track 2's weights are 0.5, 1, 0.
  std::vector<double> weights(16 * 3, 9.0);
  // Track 2 starts at 2 * 3 = 6. The 9.0 in the other rows would expose a wrong row, and the
  // sentinel after the two spectrum rows a write too far.
  weights[6] = 0.5, weights[7] = 1.0, weights[8] = 0.0;
  std::vector<double> spectrum = {2, 4, 6, 8, 10, 12, kSentinel};
  ASSERT_EQ(SpcFilter(spectrum.data(), weights.data(), 4, 2, 2), 0);
  EXPECT_EQ(spectrum, (std::vector<double>{1, 4, 0, 4, 10, 0, kSentinel}));
}

TEST(SpcFilter, RefusesTracksOutsideTheGrid) {
  // A seventeenth row exists, so track 16 would find usable weights and must be refused by the
  // range check itself.
  const std::vector<double> weights(17 * 3, 0.5);
  for (std::int32_t track : {-1, 16, 1000}) {
    std::vector<double> spectrum = {2, 4, 6};
    EXPECT_EQ(SpcFilter(spectrum.data(), weights.data(), 4, 1, track), -1) << track;
    EXPECT_EQ(spectrum, (std::vector<double>{2, 4, 6})) << track;
  }
}

TEST(SpcFilter, NoRowsChangeNothing) {
  const std::vector<double> weights(16 * 3, 0.5);
  for (std::int32_t rows : {0, -1}) {
    std::vector<double> spectrum = {2, 4, 6};
    // Zero or negative row counts succeed with 0, unlike a track out of range, which returns -1.
    EXPECT_EQ(SpcFilter(spectrum.data(), weights.data(), 4, rows, 0), 0);
    EXPECT_EQ(spectrum, (std::vector<double>{2, 4, 6}));
  }
}

}  // namespace
