/*
 * Runs AnlChord1 on small hand-made spectra and checks how it folds semitone values into twelve
 * pitch classes. The helpers describe a spectrum with one value per semitone and call the export
 * on buffers primed with marker values. The tests follow the data through peak picking, the
 * overtone discount, the frame average and the weighted fold with its int32 limits. They also look
 * into the work area, where the last frame's picked values start at 0 and the per-semitone
 * averages at 1024.
 */
#include "spectrum/chord_profile.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "korimbal.h"

namespace korimbal::spectrum {
namespace {

using Profile = std::array<std::int32_t, 12>;

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

// A spectrum of one value per semitone (d = 1), frames of n values.
ChordParams Params(const std::vector<std::uint16_t>& spectrum, std::int32_t n,
                   std::int32_t lowestNote) {
  // The remaining fields stay zero. The struct keeps a pointer into the caller's vector, which
  // must outlive it and not be resized.
  ChordParams p{};
  p.semitoneCount = n;
  p.frameStride = n;
  p.lowestNote = lowestNote;
  p.spectrumBase = spectrum.data();
  p.binsPerSemitone = 1;
  return p;
}

// Runs AnlChord1 over frames 0 .. frames - 1 and returns the profile.
Profile ProfileOf(const std::vector<std::uint16_t>& spectrum, std::int32_t n,
                  const std::vector<double>& octaveWeights, std::int32_t frames, std::int32_t decay,
                  std::vector<double>* work = nullptr) {
  // Room for the accumulators at 1024 and one value per semitone after that. A caller who wants to
  // inspect the work area passes a vector of at least this size.
  std::vector<double> ownWork(static_cast<std::size_t>(1024 + n), -1.0);
  std::vector<double>& w = work != nullptr ? *work : ownWork;
  const ChordParams params = Params(spectrum, n, 0);
  Profile profile;
  // No expected profile holds -7, so an entry left unwritten fails the comparison.
  profile.fill(-7);
  EXPECT_EQ(AnlChord1(0, &params, profile.data(), w.data(), octaveWeights.data(), 0, frames, decay),
            0);
  return profile;
}

TEST(AnlChord1, IsolatedSemitonesKeepTheirMagnitude) {
  std::vector<std::uint16_t> spectrum(12, 0);
  // The three semitones are at least three apart, so peak picking leaves them alone, and none lies
  // 12 or 19 above another.
  spectrum[0] = 100;
  spectrum[4] = 80;
  spectrum[7] = 90;
  EXPECT_EQ(ProfileOf(spectrum, 12, {1.0}, 1, 0),
            (Profile{100, 0, 0, 0, 80, 0, 0, 90, 0, 0, 0, 0}));
}

TEST(AnlChord1, PeakPickingLooksTwoSemitonesEitherWay) {
  // The work area keeps the last frame's peak-picked values.
  struct Case {
    const char* what;
    std::vector<std::uint16_t> frame;  // twelve semitones
    std::vector<double> picked;
  };
  // In these cases a value with a larger one within two semitones drops to 0, and the larger one
  // loses half of a smaller one above it: 100 - 80 / 2 = 60. A smaller one below costs nothing, so
  // 90 above 60 stays 90.
  const Case cases[] = {
      {"neighbours",
       {100, 80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"two apart", {0, 0, 0, 100, 0, 80, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 60, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"three apart",
       {0, 0, 0, 100, 0, 0, 80, 0, 0, 0, 0, 0},
       {0, 0, 0, 100, 0, 0, 80, 0, 0, 0, 0, 0}},
      {"at the top end",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 60, 90},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> work(1024 + 12, -1.0);
    ProfileOf(c.frame, 12, {1.0}, 1, 0, &work);
    EXPECT_EQ(std::vector<double>(work.begin(), work.begin() + 12), c.picked);
  }
}

TEST(AnlChord1, OvertonesBelowAreDiscountedPerOctaveWeight) {
  // Semitones 0, 12, 19 (octaves 0, 1, 1 with weights 1.0 and 0.5).
  // Semitone 12 keeps 300 - 600/6 = 200, semitone 19 keeps 500 - 600/6 = 400.
  std::vector<std::uint16_t> spectrum(24, 0);
  spectrum[0] = 600;
  spectrum[12] = 300;
  spectrum[19] = 500;
  std::vector<double> work(1024 + 24, -1.0);
  // Octave weights enter at the fold: semitone 12 adds 200 * 0.5 = 100 to class 0, and semitone 19
  // adds 400 * 0.5 = 200 to class 7. The accumulators checked below still hold the unweighted 200
  // and 400.
  EXPECT_EQ(ProfileOf(spectrum, 24, {1.0, 0.5}, 1, 0, &work),
            (Profile{600 + 100, 0, 0, 0, 0, 0, 0, 200, 0, 0, 0, 0}));
  EXPECT_EQ(work[1024 + 0], 600.0);
  EXPECT_EQ(work[1024 + 12], 200.0);
  EXPECT_EQ(work[1024 + 19], 400.0);
}

TEST(AnlChord1, DiscountNeverGoesBelowZero) {
  // Semitone 12 would keep 50 - 100; it adds nothing rather than -25.
  std::vector<std::uint16_t> spectrum(24, 0);
  spectrum[0] = 600;
  spectrum[12] = 50;
  // The clamp works per semitone before the fold; without it class 0 would end at 575.
  EXPECT_EQ(ProfileOf(spectrum, 24, {1.0, 0.5}, 1, 0),
            (Profile{600, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(AnlChord1, ProfileIsTheFrameAverage) {
  // Semitone 0 reads 400, 800, 1200, 1600 in four frames of twelve.
  std::vector<std::uint16_t> spectrum(48, 0);
  spectrum[0] = 400;
  spectrum[12] = 800;
  spectrum[24] = 1200;
  spectrum[36] = 1600;
  EXPECT_EQ(ProfileOf(spectrum, 12, {1.0}, 4, 0)[0], 1000);
  // Decay weighs the frames 1, 1, 3/4, 3/4: (400 + 800 + 900 + 1200) / 4.
  EXPECT_EQ(ProfileOf(spectrum, 12, {1.0}, 4, 1)[0], 825);
}

TEST(AnlChord1, EmptyRangeGivesTwelveZeros) {
  // No frame is read (the spectrum address is null), nothing is divided by
  // the frame count 0, the accumulators are cleared and the per-frame row is
  // left alone.
  for (const std::int32_t endFrame : {5, 4, -3}) {
    // The range starts at frame 5 and excludes its end, so all three ends make it empty. The
    // negative lengths -1 and -8 must serve neither as a loop count nor as a divisor.
    SCOPED_TRACE(endFrame);
    ChordParams params{};
    params.semitoneCount = 24;
    params.frameStride = 24;
    params.spectrumBase = nullptr;
    params.binsPerSemitone = 1;
    std::vector<double> work(1024 + 24, -1.0);
    const std::vector<double> weights = {1.0, 1.0, 1.0};
    Profile profile;
    profile.fill(-7);
    EXPECT_EQ(AnlChord1(0, &params, profile.data(), work.data(), weights.data(), 5, endFrame, 0),
              0);
    EXPECT_EQ(profile, Profile{});
    for (std::size_t i = 0; i < 24; ++i) {
      EXPECT_EQ(work[i], -1.0) << i;
      EXPECT_EQ(work[1024 + i], 0.0) << i;
    }
  }
}

TEST(AnlChord1, LargeEntriesSaturateInsteadOfOverflowing) {
  // Semitones 0 and 24 read 100 each (24 has nothing 12 or 19 below it).
  struct Case {
    const char* what;
    std::vector<double> weights;  // octaves 0, 1, 2
    std::int32_t expected;
  };
  // Both semitones fold into class 0, and each term is 100 times its octave weight. 1e12 overflows
  // in a single term, while 1.5e7 gives terms of 1.5e9 that fit alone but add up to 3e9, so the
  // sum needs the limit too. The last case, 1e9 + 1e9, stays below 2147483647 and must come out
  // exact.
  const Case cases[] = {
      {"one term beyond int32", {1e12, 0.0, 0.0}, kInt32Max},
      {"one term below int32", {-1e12, 0.0, 0.0}, kInt32Min},
      {"two terms of 1.5e9", {1.5e7, 0.0, 1.5e7}, kInt32Max},
      {"two terms of -1.5e9", {-1.5e7, 0.0, -1.5e7}, kInt32Min},
      {"terms that fit", {1e7, 0.0, 1e7}, 2000000000},
  };
  std::vector<std::uint16_t> spectrum(36, 0);
  spectrum[0] = 100;
  spectrum[24] = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ProfileOf(spectrum, 36, c.weights, 1, 0)[0], c.expected);
  }
}

}  // namespace
}  // namespace korimbal::spectrum
