// Every instruction set's band analysis against the step-by-step path, whole
// spectra and pitch records compared bit for bit, and its period comparison
// against the double sum.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/analysis_driver.h"
#include "analysis/instruction_sets.h"
#include "analysis/lane_kernels.h"
#include "analysis/pitch_pass.h"
#include "step_by_step.h"

namespace korimbal::analysis {
namespace {

constexpr std::uint16_t kSentinel = 0xBEEF;

struct LaneCase {
  const char* name;
  std::int32_t channels;
  std::int32_t bits;
  std::int32_t windowShape;
  std::int32_t flags;
  std::int32_t sampleRate;
  std::int32_t framesPerSecond;
  double seconds;
  std::int32_t sampleOffset;
  std::int32_t lowestNote;
  std::int32_t semitones;
  std::int32_t binsPerSemitone;
  std::int32_t samplesPerCycle;
  // Frames: `groups` rows of the path's widest lanes plus `extra`; 0 groups
  // takes every frame of the signal plus `extra`, -1 exactly `extra`.
  std::int32_t groups;
  std::int32_t extra;
};

constexpr std::int32_t kAll = ANA_MIX | ANA_SIDE | ANA_MID | ANA_LEFT | ANA_RIGHT;

// 8000 Hz at 500 frames per second: frames 2^j apart are 16*2^j / 2^j
// samples apart on levels 0 to 4, m_j = 2, 4, 8 on levels 5 to 7, so a
// block holds 8 lane groups; notes from 0 (8.2 Hz, level 7 with
// samplesPerCycle 4) to 115 (above half the sample rate) reach every level.
const LaneCase kCases[] = {
    {"StereoTrapezoid16", 2, 16, 0, kAll, 8000, 500, 2.2, 0, 0, 116, 2, 4, 0, 5},
    {"StereoHamming16", 2, 16, 1, kAll, 8000, 500, 2.2, 0, 0, 116, 2, 4, 0, 5},
    {"MonoTrapezoid8", 1, 8, 0, ANA_MIX, 8000, 500, 2.2, 0, 0, 116, 1, 4, 0, 3},
    {"MonoHamming16", 1, 16, 1, ANA_MIX, 8000, 500, 2.2, 0, 0, 116, 3, 4, 0, 0},
    {"StereoHamming8SideOnly", 2, 8, 1, ANA_SIDE, 8000, 500, 2.2, 0, 0, 116, 1, 4, 3, 0},
    // Frame counts a whole number of lanes and not, offsets both ways.
    {"StereoWholeLanesOffsetAhead", 2, 16, 1, kAll, 8000, 500, 2.2, 700, 10, 100, 1, 4, 24, 0},
    {"MonoPartLanesOffsetBack", 1, 16, 0, ANA_MIX, 8000, 500, 2.2, -900, 10, 100, 1, 4, 24, 1},
    // 45 frames: levels 6 and 7 take rows narrower than the widest, several
    // lane groups per kernel call; the offset keeps their windows inside.
    {"MonoNarrowRows", 1, 16, 1, ANA_MIX, 8000, 500, 2.2, 7000, 0, 116, 2, 4, -1, 45},
    {"StereoNarrowRows", 2, 8, 0, kAll, 8000, 500, 2.2, 7000, 0, 116, 2, 4, -1, 45},
    // The pitch pass on the planes the lanes wrote.
    {"StereoPitch", 2, 16, 1, kAll | ANA_PITCH, 8000, 500, 1.5, 33, 20, 88, 1, 8, 2, 7},
    {"MonoPitchTrapezoid", 1, 8, 0, ANA_MIX | ANA_PITCH, 8000, 500, 1.5, -33, 20, 88, 1, 8, 2, 7},
    // 300 frames per second: m_j = 3, 6, ... (a frame stride that is no power
    // of two); 999: no stride up to 128, every bin scalar.
    {"StereoThreeFrameStride", 2, 16, 1, kAll, 8000, 300, 2.0, 5, 0, 116, 1, 4, 0, 11},
    {"MonoNoStride", 1, 16, 1, ANA_MIX, 8000, 999, 0.3, 0, 30, 60, 1, 8, 1, 0},
    // The command line's rate and grid, half a second: level 7 has 172
    // samples, so its windows are cut.
    {"MonoCommandLine", 1, 16, 1, ANA_MIX, 44100, 100, 0.5, 0, 24, 84, 3, 16, 1, 2},
};

// Tones over noise, so every bin sees both.
std::vector<std::uint8_t> Pcm(const LaneCase& c, std::int32_t sampleCount) {
  const std::size_t values = static_cast<std::size_t>(sampleCount) * c.channels;
  std::vector<std::uint8_t> bytes(values * static_cast<std::size_t>(c.bits / 8));
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < values; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const auto t = static_cast<std::int32_t>(i / static_cast<std::size_t>(c.channels));
    const std::int32_t tone = ((t * 37) % 400 < 200 ? 9000 : -9000) + ((t * 5) % 64) * 200;
    const std::int32_t v = tone + static_cast<std::int32_t>(seed >> 20) - 2048;
    if (c.bits == 16) {
      const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
      bytes[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    } else {
      bytes[i] = static_cast<std::uint8_t>((v >> 8) + 128);
    }
  }
  return bytes;
}

class LanePaths : public ::testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    if (!ForceIsa(GetParam())) {
      GTEST_SKIP() << IsaName(GetParam()) << ": not run by this processor or not in this build";
    }
  }
  void TearDown() override { ClearForcedIsa(); }
};

TEST_P(LanePaths, EqualTheStepByStepPathBitForBit) {
  const LanePath& path = LanePathFor(GetParam());
  for (const LaneCase& c : kCases) {
    AnalysisParams p{};
    p.sampleCount = static_cast<std::int32_t>(c.seconds * c.sampleRate);
    p.sampleRate = c.sampleRate;
    p.bitsPerSample = c.bits;
    p.channels = c.channels;
    p.lowestNote = c.lowestNote;
    p.semitoneCount = c.semitones;
    p.binsPerSemitone = c.binsPerSemitone;
    p.samplesPerCycle = c.samplesPerCycle;
    p.flags = c.flags;
    p.framesPerSecond = c.framesPerSecond;
    p.sampleOffset = c.sampleOffset;
    p.windowShape = c.windowShape;
    const std::int32_t lanes =
        path.registerLanes * (c.channels == 2 ? path.stereoGroups : path.monoGroups);
    const auto frames = static_cast<std::int32_t>(c.seconds * c.framesPerSecond);
    // Whole lane groups of frames 2^j apart, or the whole signal: past the
    // end of the block boundary at least once.
    p.frameCount = c.groups > 0 ? c.groups * lanes + c.extra : c.groups == 0 ? frames + c.extra : c.extra;
    const std::vector<std::uint8_t> pcm = Pcm(c, p.sampleCount);
    const std::size_t values =
        5 * static_cast<std::size_t>(p.semitoneCount * p.binsPerSemitone) *
        static_cast<std::size_t>(p.frameCount);
    std::vector<std::uint16_t> expected(values, kSentinel);
    std::vector<std::uint16_t> actual(values, kSentinel);
    std::vector<PitchFrame> expectedPitch(static_cast<std::size_t>(p.frameCount));
    std::memset(expectedPitch.data(), 0x5E, expectedPitch.size() * sizeof(PitchFrame));
    std::vector<PitchFrame> actualPitch = expectedPitch;
    ASSERT_EQ(AnalyzeFrameByFrame(FramePath::kStepByStep, pcm.data(), expected.data(), expectedPitch.data(), p, 440.0), 0);
    ASSERT_EQ(AnalyzeWaveData2(pcm.data(), actual.data(), actualPitch.data(), p, 440.0), 0);
    std::size_t firstDifference = 0;
    while (firstDifference < values && expected[firstDifference] == actual[firstDifference]) {
      ++firstDifference;
    }
    EXPECT_EQ(firstDifference, values)
        << c.name << ": first different value at frame " << firstDifference / (values / p.frameCount)
        << ", " << expected[firstDifference < values ? firstDifference : 0] << " against "
        << actual[firstDifference < values ? firstDifference : 0];
    EXPECT_EQ(0, std::memcmp(expectedPitch.data(), actualPitch.data(),
                             expectedPitch.size() * sizeof(PitchFrame)))
        << c.name;
  }
}

// The integer sum against the double one, bit for bit: random samples and
// the extremes of the 16-bit scale (the largest terms), fractions across the
// lag's range, lengths from none to a long stretch, across the 64-term blocks.
TEST_P(LanePaths, PeriodDistanceFastEqualsTheDoubleSumBitForBit) {
  std::vector<std::int32_t> x(40000);
  std::uint32_t seed = 11;
  for (std::size_t i = 0; i < x.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    x[i] = static_cast<std::int32_t>(seed >> 16) - 32768;
  }
  std::vector<std::int32_t> extremes(40000);
  for (std::size_t i = 0; i < extremes.size(); ++i) extremes[i] = i % 2 == 0 ? -32768 : 32767;
  for (const std::vector<std::int32_t>* samples : {&x, &extremes}) {
    for (std::int64_t phi = 0; phi < 256; phi += 15) {
      for (const std::int64_t length : {std::int64_t{0}, std::int64_t{1}, std::int64_t{37},
                                        std::int64_t{2205}, std::int64_t{19000}}) {
        for (const std::int64_t lag0 : {883, 884}) {  // odd and even lags of the extremes
          const double fast = PeriodDistanceFast(samples->data(), 100, lag0, phi, length);
          const double literal = PeriodDistance(samples->data(), 100, lag0, phi, length);
          ASSERT_EQ(fast, literal) << phi << " " << length << " " << lag0;
        }
      }
    }
  }
}

// Run by CTest once more with KORIMBAL_ISA=sse2 (tests/analysis/CMakeLists.txt).
TEST(InstructionSets, DefaultFollowsKorimbalIsaWhereSupported) {
  const char* name = std::getenv("KORIMBAL_ISA");
  if (name == nullptr) GTEST_SKIP() << "KORIMBAL_ISA is not set";
  Isa widest = Isa::kScalar;
  for (int i = 0; i < kIsaCount; ++i) {
    if (IsaSupported(static_cast<Isa>(i))) widest = static_cast<Isa>(i);
  }
  Isa expected = widest;  // an unknown or unsupported name leaves the widest
  for (int i = 0; i < kIsaCount; ++i) {
    const auto isa = static_cast<Isa>(i);
    if (std::string(name) == IsaName(isa) && IsaSupported(isa)) expected = isa;
  }
  EXPECT_EQ(DefaultIsa(), expected) << name;
  EXPECT_EQ(ActiveIsa(), expected);
  ASSERT_TRUE(ForceIsa(Isa::kScalar));
  EXPECT_EQ(ActiveIsa(), Isa::kScalar);
  ClearForcedIsa();
  EXPECT_EQ(ActiveIsa(), expected);
}

INSTANTIATE_TEST_SUITE_P(EveryInstructionSet, LanePaths,
                         ::testing::Values(Isa::kScalar, Isa::kSse2, Isa::kAvx2, Isa::kAvx512),
                         [](const ::testing::TestParamInfo<Isa>& set) {
                           return std::string(IsaName(set.param));
                         });

}  // namespace
}  // namespace korimbal::analysis
