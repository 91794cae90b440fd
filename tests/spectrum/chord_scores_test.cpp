#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

#include "korimbal.h"

namespace korimbal::spectrum {
namespace {

using Profile = std::array<std::int32_t, 12>;
using Template = std::array<double, 12>;

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kSentinel = -12345;

const Profile kTriadProfile = {100, 0, 0, 0, 80, 0, 0, 90, 0, 0, 0, 0};

// Weight 1.0 at the given pitch classes.
Template Ones(std::initializer_list<int> classes) {
  Template t{};
  for (const int k : classes) t[static_cast<std::size_t>(k)] = 1.0;
  return t;
}

ChordParams Key(std::int32_t keyTonic, std::int32_t diatonicBonusPercent) {
  ChordParams p{};
  p.keyTonic = keyTonic;
  p.diatonicBonusPercent = diatonicBonusPercent;
  return p;
}

// The score of one template; the entry after it must stay untouched.
std::int32_t ScoreOf(const ChordParams& params, const Profile& profile, const Template& t) {
  std::int32_t scores[2] = {kSentinel, kSentinel};
  EXPECT_EQ(AnlChord2(&params, profile.data(), t.data(), scores, 1), 0);
  EXPECT_EQ(scores[1], kSentinel);
  return scores[0];
}

TEST(AnlChord2, DiatonicTemplateEarnsTheBonus) {
  const ChordParams params = Key(0, 10);
  const std::vector<Template> templates = {Ones({0, 4, 7}), Ones({2, 6, 9})};
  std::int32_t scores[3] = {kSentinel, kSentinel, kSentinel};
  ASSERT_EQ(AnlChord2(&params, kTriadProfile.data(), templates[0].data(), scores, 2), 0);
  EXPECT_EQ(scores[0], 10 + 270);
  EXPECT_EQ(scores[1], 0);  // F# lies outside C major; the profile is 0 there
  EXPECT_EQ(scores[2], kSentinel);
}

TEST(AnlChord2, KeyTonicDecidesWhichTemplatesEarnTheBonus) {
  struct Case {
    std::int32_t keyTonic;
    Template chord;
    std::int32_t expected;
  };
  const Case cases[] = {
      {7, Ones({0, 4, 7}), 280},  // C major inside G major
      {5, Ones({0, 4, 7}), 280},  // inside F major
      {2, Ones({0, 4, 7}), 270},  // C lies outside D major
      {4, Ones({0, 4, 7}), 270},  // C and G lie outside E major
      {2, Ones({2, 6, 9}), 10},   // D major in its own key: the bonus only
      {11, Ones({11}), 10},       // outside classes 0, 2, 5, 7, 9 wrap mod 12
      {11, Ones({0}), 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyTonic);
    EXPECT_EQ(ScoreOf(Key(c.keyTonic, 10), kTriadProfile, c.chord), c.expected);
  }
}

TEST(AnlChord2, BonusIsAPercentOfTheLargestEntryTruncated) {
  // An all-zero template stays in every key and scores the bonus alone.
  const Profile profile = {95, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -400};
  struct Case {
    std::int32_t percent, expected;
  };
  for (const Case& c : {Case{0, 0}, Case{10, 9}, Case{100, 95}, Case{150, 142}, Case{-10, -9}}) {
    SCOPED_TRACE(c.percent);
    EXPECT_EQ(ScoreOf(Key(0, c.percent), profile, Template{}), c.expected);
  }
}

TEST(AnlChord2, NegativeProfileGivesNoBonus) {
  // The largest entry counts as 0 at least.
  const Profile profile = {-5, -9, -1, -4, -8, -2, -3, -6, -7, -1, -2, -3};
  EXPECT_EQ(ScoreOf(Key(0, 50), profile, Ones({0, 4, 7})), -5 - 8 - 6);
}

TEST(AnlChord2, OnlyPositiveWeightsOutsideTheScaleForfeitTheBonus) {
  Template negative = Ones({0, 4, 7});
  negative[1] = -1.0;
  negative[6] = -0.5;
  EXPECT_EQ(ScoreOf(Key(0, 10), kTriadProfile, negative), 280);
  Template slightly = Ones({0, 4, 7});
  slightly[10] = 0.001;
  EXPECT_EQ(ScoreOf(Key(0, 10), kTriadProfile, slightly), 270);
}

TEST(AnlChord2, ProductsAreTruncatedBeforeTheyAreSummed) {
  const Profile profile = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -3};
  Template halves;
  halves.fill(0.5);
  // Eleven products of 0.5 give 0 each, -1.5 gives -1 (toward zero).
  EXPECT_EQ(ScoreOf(Key(0, 0), profile, halves), -1);
}

TEST(AnlChord2, AllZeroProfileScoresZero) {
  const Profile zero{};
  for (const Template& t : {Ones({0, 4, 7}), Ones({1, 6}), Template{}}) {
    EXPECT_EQ(ScoreOf(Key(0, 10), zero, t), 0);
  }
}

TEST(AnlChord2, LargeValuesNeitherOverflowNorWrap) {
  struct Case {
    const char* what;
    Profile profile;
    std::int32_t percent;
    Template chord;
    std::int32_t expected;
  };
  const Case cases[] = {
      // 30000000 * 100 needs more than 32 bits; the bonus is still 30000000.
      {"bonus product", {30000000}, 100, Ones({0}), 60000000},
      {"large percent", {2000000000}, 2000000000, Template{}, kInt32Max},
      {"sum beyond int32", {2000000000, 0, 2000000000}, 0, Ones({0, 2}), kInt32Max},
      {"bonus and sum", {2000000000}, 10, Ones({0}), kInt32Max},
      {"sum below int32", {-2000000000, 0, -2000000000}, 0, Ones({0, 2}), kInt32Min},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ScoreOf(Key(0, c.percent), c.profile, c.chord), c.expected);
  }
  Template doubled{};
  doubled[0] = 2.0;
  EXPECT_EQ(ScoreOf(Key(0, 0), Profile{2000000000}, doubled), kInt32Max);
  EXPECT_EQ(ScoreOf(Key(0, 0), Profile{-2000000000}, doubled), kInt32Min);
}

TEST(AnlChord2, NoTemplatesWriteNothing) {
  const ChordParams params = Key(0, 10);
  for (const std::int32_t count : {0, -1}) {
    std::int32_t scores[1] = {kSentinel};
    EXPECT_EQ(AnlChord2(&params, kTriadProfile.data(), nullptr, scores, count), 0);
    EXPECT_EQ(scores[0], kSentinel);
  }
}

}  // namespace
}  // namespace korimbal::spectrum
