/*
 * Feeds short hand-made sample blocks to LoadOctaveLevels and checks the pyramid it builds, where
 * level j holds sampleCount >> j samples and a level without samples is a null pointer. The first
 * tests pin the arithmetic: 8-bit scaling, rounding when neighbours are averaged, and the
 * derivation of side and mid. Later ones pin which channel groups exist for given channels and
 * flags, and what remains after a failed or repeated release. Most tests hold their levels in a
 * guard object, so an ASSERT that returns early still releases them.
 */
#include "analysis/octave_levels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "failing_allocator.h"

namespace korimbal::analysis {
namespace {

// The value-initialised record leaves the remaining fields at zero, so a test sets just what
// varies here.
AnalysisParams Params(std::int32_t sampleCount, std::int32_t bits, std::int32_t channels,
                      std::int32_t flags) {
  AnalysisParams p{};
  p.sampleCount = sampleCount;
  p.sampleRate = 44100;
  p.bitsPerSample = bits;
  p.channels = channels;
  p.flags = flags;
  return p;
}

// Frees the levels when a test ends, whatever it asserted.
struct LoadedLevels {
  // Starting from null pointers keeps the destructor's call valid even when loading stored
  // nothing.
  OctaveLevels levels{};
  ~LoadedLevels() { FreeOctaveLevels(levels); }
};

// Presence must match length in both directions: a null level that should hold samples fails, and
// so does a non-null level of length zero.
bool AllPresent(const LevelGroup& group, std::int32_t sampleCount) {
  for (int j = 0; j < kOctaveLevelCount; ++j) {
    if ((group[j] != nullptr) != (LevelLength(sampleCount, j) > 0)) return false;
  }
  return true;
}

// This is not the negation of AllPresent, since a partly filled group fails both.
bool AllAbsent(const LevelGroup& group) {
  for (std::int32_t* level : group) {
    if (level != nullptr) return false;
  }
  return true;
}

TEST(LoadOctaveLevels, EightBitSamplesShareTheSixteenBitScale) {
  // Unsigned 8-bit input is centred on 128, so 255 becomes (255 - 128) * 256 = 32512 and 0 becomes
  // -32768.
  const std::vector<std::uint8_t> pcm = {128, 255, 0, 128};
  LoadedLevels loaded;
  ASSERT_EQ(LoadOctaveLevels(pcm.data(), loaded.levels, Params(4, 8, 1, 0)), 0);
  const std::int32_t* level0 = loaded.levels.left[0];
  EXPECT_EQ(level0[0], 0);
  EXPECT_EQ(level0[1], 127 * 256);
  EXPECT_EQ(level0[2], -128 * 256);
  EXPECT_EQ(level0[3], 0);
}

TEST(LoadOctaveLevels, EightBitSilenceGivesZeroOnEveryLevel) {
  // With 300 frames, level 7 still holds 300 >> 7 = 2 samples, so the loop below compares real
  // values on all levels of both channels.
  const std::vector<std::uint8_t> pcm(2 * 300, 128);
  LoadedLevels loaded;
  ASSERT_EQ(LoadOctaveLevels(pcm.data(), loaded.levels, Params(300, 8, 2, 0)), 0);
  for (const LevelGroup* group : {&loaded.levels.left, &loaded.levels.right}) {
    for (int j = 0; j < kOctaveLevelCount; ++j) {
      for (std::int32_t i = 0; i < LevelLength(300, j); ++i) ASSERT_EQ((*group)[j][i], 0);
    }
  }
}

TEST(LoadOctaveLevels, StereoFrameGivesSideAndMidFromLeftAndRight) {
  const std::vector<std::int16_t> pcm = {1000, -1000};
  LoadedLevels loaded;
  // ANA_PITCH has to accompany the side and mid flags, otherwise neither group is built. Side is
  // (1000 - -1000) >> 1 and mid is (1000 + -1000) >> 1.
  ASSERT_EQ(LoadOctaveLevels(pcm.data(), loaded.levels,
                             Params(1, 16, 2, ANA_PITCH | ANA_SIDE | ANA_MID)),
            0);
  EXPECT_EQ(loaded.levels.left[0][0], 1000);
  EXPECT_EQ(loaded.levels.right[0][0], -1000);
  EXPECT_EQ(loaded.levels.side[0][0], 1000);
  EXPECT_EQ(loaded.levels.mid[0][0], 0);
}

TEST(LoadOctaveLevels, DecimationRoundsTowardMinusInfinity) {
  const std::vector<std::int16_t> pcm = {3, 4, -3, -4};
  LoadedLevels loaded;
  ASSERT_EQ(LoadOctaveLevels(pcm.data(), loaded.levels, Params(4, 16, 1, 0)), 0);
  EXPECT_EQ(loaded.levels.left[1][0], 3);
  // The sum -7 shifted right gives -4, where integer division would truncate to -3.
  EXPECT_EQ(loaded.levels.left[1][1], -4);
  EXPECT_EQ(loaded.levels.left[2][0], (3 + -4) >> 1);  // -1
}

TEST(LoadOctaveLevels, LevelSizesHalveAndDropTheOddLastSample) {
  const std::vector<std::int16_t> pcm = {10, 20, 30, 40, 50};
  const std::int32_t expectedSizes[kOctaveLevelCount] = {5, 2, 1, 0, 0, 0, 0, 0};
  for (int j = 0; j < kOctaveLevelCount; ++j) EXPECT_EQ(LevelLength(5, j), expectedSizes[j]);
  LoadedLevels loaded;
  ASSERT_EQ(LoadOctaveLevels(pcm.data(), loaded.levels, Params(5, 16, 1, 0)), 0);
  EXPECT_EQ(loaded.levels.left[1][0], 15);
  EXPECT_EQ(loaded.levels.left[1][1], 35);
  EXPECT_EQ(loaded.levels.left[2][0], 25);  // the fifth sample reaches no level above 0
  // A length of zero is stored as null, so a level's pointer must be checked before it is read.
  EXPECT_EQ(loaded.levels.left[3], nullptr);
}

TEST(LoadOctaveLevels, SideAndMidAreFormedPerLevelFromDecimatedChannels) {
  // Frames (-3, -2) and (-3, 0): left level 1 is -3, right level 1 is -1, so
  // side level 1 is (-3 - -1) >> 1 = -1 and mid level 1 is (-3 + -1) >> 1 = -2.
  // Decimating side and mid level 0 (-1, -2 and -3, -2) would give -2 and -3.
  const std::vector<std::int16_t> pcm = {-3, -2, -3, 0};
  LoadedLevels loaded;
  // ANA_MIX stands in for ANA_MID here: either one brings the mid group into being.
  ASSERT_EQ(LoadOctaveLevels(pcm.data(), loaded.levels,
                             Params(2, 16, 2, ANA_PITCH | ANA_SIDE | ANA_MIX)),
            0);
  EXPECT_EQ(loaded.levels.side[0][0], -1);
  EXPECT_EQ(loaded.levels.side[0][1], -2);
  EXPECT_EQ(loaded.levels.mid[0][0], -3);
  EXPECT_EQ(loaded.levels.mid[0][1], -2);
  EXPECT_EQ(loaded.levels.side[1][0], -1);
  EXPECT_EQ(loaded.levels.mid[1][0], -2);
}

// The three booleans are the expected presence of the groups; left has none because it is expected
// in all cases.
struct GroupCase {
  const char* name;
  std::int32_t channels;
  std::int32_t flags;
  bool right, side, mid;
};

class OctaveGroups : public ::testing::TestWithParam<GroupCase> {};

TEST_P(OctaveGroups, AreBuiltOnlyWhereTheSettingsAskForThem) {
  const GroupCase& c = GetParam();
  // 512 >> 7 = 4, so no level is empty and a null pointer can only mean that its group was not
  // built.
  const std::vector<std::int16_t> pcm(2 * 512, 7);
  LoadedLevels loaded;
  ASSERT_EQ(LoadOctaveLevels(pcm.data(), loaded.levels, Params(512, 16, c.channels, c.flags)), 0);
  EXPECT_TRUE(AllPresent(loaded.levels.left, 512));
  EXPECT_EQ(AllPresent(loaded.levels.right, 512) && !AllAbsent(loaded.levels.right), c.right);
  EXPECT_EQ(!AllAbsent(loaded.levels.side), c.side);
  EXPECT_EQ(!AllAbsent(loaded.levels.mid), c.mid);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, OctaveGroups,
    ::testing::Values(
        GroupCase{"MonoWithPitchAndMid", 1, ANA_PITCH | ANA_MID | ANA_SIDE, false, false, false},
        GroupCase{"StereoWithoutPitch", 2, ANA_SIDE | ANA_MID | ANA_MIX, true, false, false},
        GroupCase{"StereoPitchSide", 2, ANA_PITCH | ANA_SIDE, true, true, false},
        GroupCase{"StereoPitchMix", 2, ANA_PITCH | ANA_MIX, true, false, true},
        GroupCase{"StereoPitchMid", 2, ANA_PITCH | ANA_MID, true, false, true},
        GroupCase{"StereoPitchLeftRight", 2, ANA_PITCH | ANA_LEFT | ANA_RIGHT, true, false,
                  false},
        GroupCase{"ThreeChannelsIsMono", 3, ANA_PITCH | ANA_SIDE, false, false, false}),
    [](const auto& testInfo) { return testInfo.param.name; });

TEST(LoadOctaveLevels, ZeroSamplesIsNotAnAllocationFailure) {
  LoadedLevels loaded;
  // All pointers stay null here although the call succeeds, so callers must judge failure by the
  // return value.
  EXPECT_EQ(LoadOctaveLevels(nullptr, loaded.levels, Params(0, 16, 2, ANA_PITCH | ANA_SIDE)), 0);
  EXPECT_TRUE(AllAbsent(loaded.levels.left));
}

TEST(LoadOctaveLevels, AllocationFailureReleasesEverythingAndReportsIt) {
  const std::vector<std::int16_t> pcm(2 * 256, 1);
  const AnalysisParams params = Params(256, 16, 2, ANA_PITCH | ANA_SIDE | ANA_MID);
  // 8 levels each for left, right, side and mid: fail each request in turn.
  for (int succeed = 0; succeed < 32; ++succeed) {
    // A plain record rather than LoadedLevels, so the null pointers checked below must come from
    // the loader's own cleanup. 256 samples leave 2 on level 7, so all 32 levels need memory.
    OctaveLevels levels{};
    {
      // The inner scope ends the forced failures before the checks that follow.
      testing::FailingAllocator failing(succeed);
      EXPECT_EQ(LoadOctaveLevels(pcm.data(), levels, params), -1) << succeed;
    }
    EXPECT_TRUE(AllAbsent(levels.left) && AllAbsent(levels.right) && AllAbsent(levels.side) &&
                AllAbsent(levels.mid))
        << succeed;
  }
}

TEST(FreeOctaveLevels, IsSafeOnPartlyAbsentRecords) {
  OctaveLevels levels{};
  EXPECT_EQ(FreeOctaveLevels(levels), 0);
  const std::vector<std::int16_t> pcm(64, 1);
  // 64 >> 7 = 0, so level 7 is null, as are right, side and mid for this mono block.
  ASSERT_EQ(LoadOctaveLevels(pcm.data(), levels, Params(64, 16, 1, 0)), 0);
  EXPECT_EQ(FreeOctaveLevels(levels), 0);
  EXPECT_TRUE(AllAbsent(levels.left));
  // A second release works because the first one reset the pointers to null.
  EXPECT_EQ(FreeOctaveLevels(levels), 0);
}

}  // namespace
}  // namespace korimbal::analysis
