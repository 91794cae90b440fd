// AnalyzeWaveData2 through the export: physical checks, the planes and pitch
// records the flags select, refusals and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "failing_allocator.h"
#include "korimbal.h"

namespace {

// Outputs are filled with these values before a call, so a value still equal to its sentinel
// counts as unwritten. The tests rely on no computed result happening to equal one.
constexpr std::uint16_t kSentinel = 0xBEEF;
constexpr std::int32_t kPitchSentinel = 0x5EED5EED;
constexpr double kPi = std::numbers::pi;

// Fixes 16-bit samples, 8 samples per cycle, no offset and window shape 0. Tests that need another
// format, offset or shape change the returned record before the call.
AnalysisParams Params(std::int32_t sampleCount, std::int32_t sampleRate, std::int32_t channels,
                      std::int32_t lowestNote, std::int32_t semitones, std::int32_t bins,
                      std::int32_t flags, std::int32_t frameCount, std::int32_t fps) {
  AnalysisParams p{};
  p.sampleCount = sampleCount;
  p.sampleRate = sampleRate;
  p.bitsPerSample = 16;
  p.channels = channels;
  p.lowestNote = lowestNote;
  p.semitoneCount = semitones;
  p.binsPerSemitone = bins;
  p.samplesPerCycle = 8;
  p.flags = flags;
  p.frameCount = frameCount;
  p.framesPerSecond = fps;
  p.sampleOffset = 0;
  p.windowShape = 0;
  return p;
}

// The number of values in one plane of one frame: 12 semitones of 3 bins give 36, so a frame of
// five planes takes 180.
std::size_t BinCount(const AnalysisParams& p) {
  return static_cast<std::size_t>(p.semitoneCount) * static_cast<std::size_t>(p.binsPerSemitone);
}

// Equal temperament with note 69 at 440 Hz, which matches the default a4 of Analyze. Twelve notes
// up doubles the frequency.
double NoteFrequency(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// A 16-bit sine of amplitude `amplitude` at `frequency`, rounded.
std::vector<std::int16_t> Sine(std::int32_t count, double frequency, double sampleRate,
                               double amplitude) {
  std::vector<std::int16_t> s(static_cast<std::size_t>(count));
  for (std::int32_t n = 0; n < count; ++n) {
    s[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(
        std::lround(amplitude * std::sin(2.0 * kPi * frequency * n / sampleRate)));
  }
  return s;
}

// Interleaves two channels into one stereo block.
std::vector<std::int16_t> Stereo(const std::vector<std::int16_t>& left,
                                 const std::vector<std::int16_t>& right) {
  // The left channel sets the length, so the right one must hold at least as many samples.
  std::vector<std::int16_t> s(2 * left.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    s[2 * i] = left[i];
    s[2 * i + 1] = right[i];
  }
  return s;
}

// Output arrays of one call, filled with sentinels, with one spare frame
// past frameCount to catch writes beyond the end.
struct Output {
  std::vector<std::uint16_t> spectrum;
  std::vector<PitchFrame> pitch;
  // With an empty pitch grid the spectrum has no elements even with the spare frame, so a test of
  // that case needs its own array to detect a write.
  explicit Output(const AnalysisParams& p)
      : spectrum(5 * BinCount(p) * static_cast<std::size_t>(p.frameCount + 1), kSentinel),
        pitch(static_cast<std::size_t>(p.frameCount + 1)) {
    for (PitchFrame& f : pitch) {
      for (PlanePitch& q : f.planes)
        q = {kPitchSentinel, kPitchSentinel, kPitchSentinel, kPitchSentinel, kPitchSentinel};
    }
  }
  std::uint16_t at(const AnalysisParams& p, std::size_t frame, std::size_t plane,
                   std::size_t bin) const {
    // Frames are outermost, then planes, then bins. With 9 bins, frame 1, plane 3, bin 4 is 45 +
    // 27 + 4 = 76. There is no range check, so the indices must fit the parameters the output was
    // built with.
    const std::size_t n = BinCount(p);
    return spectrum[5 * n * frame + plane * n + bin];
  }
};

// All five fields must still hold the sentinel, so a record that was only partly written counts as
// written.
bool IsSentinel(const PlanePitch& q) {
  return q.pitchCents == kPitchSentinel && q.minSample == kPitchSentinel &&
         q.maxSample == kPitchSentinel && q.harmonicLevel == kPitchSentinel &&
         q.peakToPeak == kPitchSentinel;
}

// True when no plane value of the spectrum has been written.
bool AllSentinels(const std::vector<std::uint16_t>& spectrum) {
  for (const std::uint16_t v : spectrum) {
    if (v != kSentinel) return false;
  }
  return true;
}

// True when no pitch record has been written.
bool AllSentinels(const std::vector<PitchFrame>& pitch) {
  for (const PitchFrame& f : pitch) {
    for (const PlanePitch& q : f.planes) {
      if (!IsSentinel(q)) return false;
    }
  }
  return true;
}

bool SamePlanePitch(const PlanePitch& a, const PlanePitch& b) {
  return a.pitchCents == b.pitchCents && a.minSample == b.minSample && a.maxSample == b.maxSample &&
         a.harmonicLevel == b.harmonicLevel && a.peakToPeak == b.peakToPeak;
}

// Returns the buffers whatever the call returned, so a test of a refusal can still check that they
// are untouched. The status is checked with EXPECT, so a wrong one fails the test without ending
// it.
Output Analyze(const void* pcm, const AnalysisParams& p, double a4 = 440.0,
               std::int32_t expected = 0) {
  Output out(p);
  EXPECT_EQ(AnalyzeWaveData2(pcm, out.spectrum.data(), out.pitch.data(), &p, a4), expected);
  return out;
}

// --- Physical checks -------------------------------------------------------

struct SineCase {
  const char* name;
  std::int32_t windowShape;
  std::int32_t channels;
};

class SineAtBinCentre : public ::testing::TestWithParam<SineCase> {};

// 8000 Hz, samplesPerCycle 8: note 84 (1046.5 Hz) is analysed on level 0,
// where no pairwise mean has attenuated it. Bin 4 is its centre bin.
TEST_P(SineAtBinCentre, ReadsPiTimesAmplitudeOverTwo) {
  const SineCase& c = GetParam();
  constexpr double kAmplitude = 10000.0;
  // Notes 83 to 85 with 3 bins each put the middle bin of note 84 at index 1 * 3 + 1 = 4. ANA_MIX
  // also brings planes 3 and 4, which the checks below read. At 50 frames per second a frame
  // advances 160 samples, so the six frames start within the first 800 of 1600.
  AnalysisParams p = Params(1600, 8000, c.channels, 83, 3, 3, ANA_MIX | ANA_SIDE | ANA_MID, 6, 50);
  p.windowShape = c.windowShape;
  const std::vector<std::int16_t> tone = Sine(1600, NoteFrequency(84), 8000, kAmplitude);
  const std::vector<std::int16_t> silence(1600, 0);
  const std::vector<std::int16_t> pcm = c.channels == 2 ? Stereo(tone, silence) : tone;
  const Output out = Analyze(pcm.data(), p);
  // About 15708, which fits the 16-bit output; the 1 percent margin is about 157.
  const double expected = kPi * kAmplitude / 2.0;
  for (std::size_t k = 1; k <= 4; ++k) {  // windows wholly inside the block
    EXPECT_NEAR(out.at(p, k, 3, 4), expected, 0.01 * expected) << "frame " << k;
    if (c.channels == 2) {
      // The right channel is digital silence, so its plane must be exactly 0, with no leakage from
      // the left.
      EXPECT_EQ(out.at(p, k, 4, 4), 0) << "frame " << k;
      // The mix is the integer mean of the two channel planes, so with a silent right channel it
      // is half the left value, rounded down.
      EXPECT_EQ(out.at(p, k, 0, 4), out.at(p, k, 3, 4) / 2) << "frame " << k;
      // Side and mid each carry the tone at half its amplitude when one channel is silent, about
      // 7854. They are compared with a margin and not with the halved left plane, because they
      // need not round the same way.
      EXPECT_NEAR(out.at(p, k, 1, 4), expected / 2, 0.01 * expected) << "frame " << k;
      EXPECT_NEAR(out.at(p, k, 2, 4), expected / 2, 0.01 * expected) << "frame " << k;
    } else {
      // Mono input has no right channel, and plane 4 repeats the left plane.
      EXPECT_EQ(out.at(p, k, 4, 4), out.at(p, k, 3, 4)) << "frame " << k;
    }
    // The neighbouring bins, a third of a semitone away, read less.
    EXPECT_LT(out.at(p, k, 3, 3), out.at(p, k, 3, 4));
    EXPECT_LT(out.at(p, k, 3, 5), out.at(p, k, 3, 4));
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SineAtBinCentre,
                         ::testing::Values(SineCase{"TrapezoidMono", 0, 1},
                                           SineCase{"TrapezoidStereo", 0, 2},
                                           SineCase{"HammingMono", 1, 1},
                                           SineCase{"HammingStereo", 1, 2}),
                         [](const auto& testInfo) { return testInfo.param.name; });

// Note 60 (261.6 Hz) at 8000 Hz with samplesPerCycle 8 is analysed on level 2,
// reached through two pairwise means at 8000 and 4000 Hz. Each passes a sine
// of frequency f at rate r with the gain cos(pi*f/r).
TEST(AnalyzeWaveData2, DecimatedSineIsAttenuatedByThePairwiseMeans) {
  constexpr double kAmplitude = 10000.0;
  const double f = NoteFrequency(60);
  const double gain = std::cos(kPi * f / 8000.0) * std::cos(kPi * f / 4000.0);  // 0.9738
  const std::vector<std::int16_t> pcm = Sine(4000, f, 8000, kAmplitude);
  // The attenuation comes from the pairwise means and not from the window, so both shapes must
  // read the same level, about 15708 * 0.9738 = 15296.
  for (const std::int32_t shape : {0, 1}) {
    AnalysisParams p = Params(4000, 8000, 1, 60, 1, 1, ANA_LEFT, 10, 20);
    p.windowShape = shape;
    const Output out = Analyze(pcm.data(), p);
    const double expected = kPi * kAmplitude / 2.0 * gain;
    // A frame advances 400 samples, so frames 3 to 6 stand at samples 1200 to 2400 of 4000, well
    // away from both ends of the tone.
    for (std::size_t k = 3; k <= 6; ++k) {
      EXPECT_NEAR(out.at(p, k, 3, 0), expected, 0.005 * expected)
          << "shape " << shape << " frame " << k;
    }
  }
}

// A harmonic tone at 220 Hz (note 57): harmonics 1 to 6 with amplitudes
// falling as 1/h.
TEST(AnalyzeWaveData2, PitchPassFindsAHarmonicToneWithinThreeCents) {
  constexpr std::int32_t kRate = 22050;
  constexpr std::int32_t kCount = 11025;
  std::vector<std::int16_t> tone(kCount);
  for (std::int32_t n = 0; n < kCount; ++n) {
    double v = 0.0;
    // The amplitudes add up to at most 6000 * 2.45 = 14700, so the rounded sum fits 16 bits.
    for (int h = 1; h <= 6; ++h) v += 6000.0 / h * std::sin(2.0 * kPi * 220.0 * h * n / kRate);
    tone[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(std::lround(v));
  }
  for (const std::int32_t shape : {0, 1}) {
    AnalysisParams p = Params(kCount, kRate, 1, 40, 60, 1, ANA_LEFT | ANA_PITCH, 10, 20);
    p.windowShape = shape;
    const Output out = Analyze(tone.data(), p);
    for (std::size_t k = 2; k < 10; ++k) {
      const PlanePitch& left = out.pitch[k].planes[3];
      // Pitch is given in cents counted from note 0, so note 57 reads 5700.
      EXPECT_NEAR(left.pitchCents, 5700, 3) << "shape " << shape << " frame " << k;
      EXPECT_GT(left.harmonicLevel, 0);
      // The harmonics add to the fundamental's 6000, so the extremes of the waveform must lie
      // beyond it on both sides.
      EXPECT_LT(left.minSample, -6000);
      EXPECT_GT(left.maxSample, 6000);
      EXPECT_EQ(left.peakToPeak, left.maxSample - left.minSample);
    }
  }
}

// --- Planes and records the flags select ----------------------------------

// 8000 Hz stereo test block: a chord in the left channel, another in the
// right, so that every plane holds non-zero values.
std::vector<std::int16_t> StereoChord(std::int32_t count) {
  // Note 69 sounds in both channels at different levels, 3000 on the left and about 1500 on the
  // right, while notes 64 and 67 each sound in one. The sums stay within 9000 and 6500, so the
  // casts back to 16 bits lose nothing.
  std::vector<std::int16_t> left = Sine(count, NoteFrequency(64), 8000, 6000);
  const std::vector<std::int16_t> left2 = Sine(count, NoteFrequency(69), 8000, 3000);
  std::vector<std::int16_t> right = Sine(count, NoteFrequency(67), 8000, 5000);
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = static_cast<std::int16_t>(left[i] + left2[i]);
    right[i] = static_cast<std::int16_t>(right[i] + left2[i] / 2);
  }
  return Stereo(left, right);
}

// Pairs a flag word with the planes it must fill; the planes marked false must keep their
// sentinels.
struct PlaneCase {
  const char* name;
  std::int32_t flags;
  bool written[5];  // planes 0 mix .. 4 right
};

class StereoPlanes : public ::testing::TestWithParam<PlaneCase> {};

TEST_P(StereoPlanes, OnlySelectedPlanesAreWritten) {
  const PlaneCase& c = GetParam();
  const std::vector<std::int16_t> pcm = StereoChord(1600);
  const AnalysisParams p = Params(1600, 8000, 2, 60, 12, 3, c.flags, 4, 20);
  Output out(p);
  // Without ANA_PITCH the pitch pointer is never used: pass none.
  ASSERT_EQ(AnalyzeWaveData2(pcm.data(), out.spectrum.data(), nullptr, &p, 440.0), 0);
  const std::size_t n = BinCount(p);
  for (std::size_t k = 0; k < 4; ++k) {
    for (std::size_t q = 0; q < 5; ++q) {
      std::size_t sentinels = 0;
      for (std::size_t i = 0; i < n; ++i) sentinels += out.at(p, k, q, i) == kSentinel;
      // The count must be either 0 or all 36 bins, so a plane that is only partly written fails in
      // both cases.
      EXPECT_EQ(sentinels, c.written[q] ? 0 : n) << "frame " << k << " plane " << q;
    }
    if (c.written[0]) {
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(out.at(p, k, 0, i), (out.at(p, k, 3, i) + out.at(p, k, 4, i)) / 2);
      }
    }
  }
  // The four requested frames end at value 5 * 36 * 4 = 720; the 180 values after them belong to
  // the spare frame.
  for (std::size_t v = 5 * n * 4; v < out.spectrum.size(); ++v) {
    ASSERT_EQ(out.spectrum[v], kSentinel) << "past the last frame";
  }
}

// ANA_MIX marks planes 0, 3 and 4 as written, because the mix is the mean of the left and right
// planes. The other single flags fill just their own plane.
INSTANTIATE_TEST_SUITE_P(
    Flags, StereoPlanes,
    ::testing::Values(PlaneCase{"Side", ANA_SIDE, {false, true, false, false, false}},
                      PlaneCase{"Mix", ANA_MIX, {true, false, false, true, true}},
                      PlaneCase{"Mid", ANA_MID, {false, false, true, false, false}},
                      PlaneCase{"Left", ANA_LEFT, {false, false, false, true, false}},
                      PlaneCase{"Right", ANA_RIGHT, {false, false, false, false, true}},
                      PlaneCase{"None", 0, {false, false, false, false, false}},
                      PlaneCase{"All", 0x1F, {true, true, true, true, true}}),
    [](const auto& testInfo) { return testInfo.param.name; });

TEST(AnalyzeWaveData2, PitchRecordsAreWrittenOnlyForSelectedPlanes) {
  const std::vector<std::int16_t> pcm = StereoChord(1600);
  const AnalysisParams p =
      Params(1600, 8000, 2, 60, 12, 3, ANA_PITCH | ANA_SIDE | ANA_RIGHT, 4, 20);
  const Output out = Analyze(pcm.data(), p);
  for (std::size_t k = 0; k < 4; ++k) {
    // Plane 0 is mix, 2 is mid and 3 is left. None is selected here, so their records stay
    // untouched beside the written ones for side and right.
    for (const std::size_t q : {0, 2, 3}) EXPECT_TRUE(IsSentinel(out.pitch[k].planes[q])) << q;
    for (const std::size_t q : {1, 4}) EXPECT_FALSE(IsSentinel(out.pitch[k].planes[q])) << q;
  }
  for (const PlanePitch& q : out.pitch[4].planes) EXPECT_TRUE(IsSentinel(q)) << "spare frame";
}

TEST(AnalyzeWaveData2, WithoutPitchFlagNoPitchRecordIsWritten) {
  const std::vector<std::int16_t> pcm = StereoChord(1600);
  const Output out = Analyze(pcm.data(), Params(1600, 8000, 2, 60, 12, 3, 0x1F, 4, 20));
  EXPECT_TRUE(AllSentinels(out.pitch));
}

TEST(AnalyzeWaveData2, MixWithMidCopiesTheMidPitchRecord) {
  const std::vector<std::int16_t> pcm = StereoChord(1600);
  const Output out =
      Analyze(pcm.data(), Params(1600, 8000, 2, 60, 12, 3, ANA_PITCH | ANA_MIX | ANA_MID, 4, 20));
  for (std::size_t k = 0; k < 4; ++k) {
    // Without this check two untouched records would compare equal and the copy would seem to
    // work.
    EXPECT_FALSE(IsSentinel(out.pitch[k].planes[2]));
    EXPECT_TRUE(SamePlanePitch(out.pitch[k].planes[0], out.pitch[k].planes[2])) << k;
  }
}

TEST(AnalyzeWaveData2, MonoInputFillsAllFivePlanesWhateverTheFlags) {
  const std::vector<std::int16_t> pcm = Sine(1600, NoteFrequency(66), 8000, 8000);
  // None of these flag words selects the left plane, yet mono input must fill it and copy it to
  // the others.
  for (const std::int32_t flags : {0, ANA_SIDE, ANA_MIX | ANA_RIGHT}) {
    const AnalysisParams p = Params(1600, 8000, 1, 60, 12, 3, flags, 4, 20);
    const Output out = Analyze(pcm.data(), p);
    for (std::size_t k = 0; k < 4; ++k) {
      for (std::size_t i = 0; i < BinCount(p); ++i) {
        // Ruling out the sentinel first keeps the comparison below from passing on five unwritten
        // planes.
        ASSERT_NE(out.at(p, k, 3, i), kSentinel);
        for (std::size_t q = 0; q < 5; ++q) ASSERT_EQ(out.at(p, k, q, i), out.at(p, k, 3, i));
      }
    }
    // Note 66 lies 6 semitones above the lowest note, and + 1 picks the middle of its 3 bins, so
    // the index is 19. The ideal reading is 8000 * pi / 2 = 12566, and the limit leaves room for
    // the attenuation of the pairwise means.
    EXPECT_GT(out.at(p, 2, 3, 6 * 3 + 1), 10000);  // the tone's own bin
  }
}

// Mono has only left octave levels: every selected pitch record is computed
// from them, on planes that all hold the left channel.
TEST(AnalyzeWaveData2, MonoPitchPassServesEveryPlaneFromTheLeftLevels) {
  const std::vector<std::int16_t> pcm = Sine(1600, NoteFrequency(66), 8000, 8000);
  const AnalysisParams all = Params(1600, 8000, 1, 60, 12, 3, ANA_PITCH | 0x1F, 4, 20);
  const AnalysisParams leftOnly = Params(1600, 8000, 1, 60, 12, 3, ANA_PITCH | ANA_LEFT, 4, 20);
  const Output a = Analyze(pcm.data(), all);
  const Output b = Analyze(pcm.data(), leftOnly);
  for (std::size_t k = 0; k < 4; ++k) {
    // Anchors the reference record to the tone, note 66 or 6600 cents, so the equality below
    // compares meaningful pitches.
    EXPECT_NEAR(b.pitch[k].planes[3].pitchCents, 6600, 10);
    for (const PlanePitch& q : a.pitch[k].planes) {
      EXPECT_TRUE(SamePlanePitch(q, b.pitch[k].planes[3])) << k;
    }
  }
}

TEST(AnalyzeWaveData2, EightBitAndSixteenBitInputGiveTheSameResults) {
  // The same signal in both formats: byte b and the 16-bit value (b - 128)*256.
  std::vector<std::uint8_t> bytes(2 * 1600);
  std::vector<std::int16_t> words(2 * 1600);
  const std::vector<std::int16_t> pcm = StereoChord(1600);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    // The samples stay within 9000 in size, so the division gives at most 35 either way and the
    // byte stays between 93 and 163.
    bytes[i] = static_cast<std::uint8_t>(128 + pcm[i] / 256);
    // The word is derived from the byte and not from the original sample, so both inputs carry the
    // same rounding and the results can be compared exactly.
    words[i] = static_cast<std::int16_t>((bytes[i] - 128) * 256);
  }
  AnalysisParams p = Params(1600, 8000, 2, 60, 12, 3, ANA_PITCH | 0x1F, 4, 20);
  const Output sixteen = Analyze(words.data(), p);
  p.bitsPerSample = 8;
  const Output eight = Analyze(bytes.data(), p);
  EXPECT_EQ(eight.spectrum, sixteen.spectrum);
  for (std::size_t k = 0; k < 4; ++k) {
    for (std::size_t q = 0; q < 5; ++q) {
      EXPECT_TRUE(SamePlanePitch(eight.pitch[k].planes[q], sixteen.pitch[k].planes[q]));
    }
  }
  // Bin 13 is the middle bin of note 64, the strongest in the left channel. A clear reading there
  // shows that the equal results are not merely equal zeros.
  EXPECT_GT(sixteen.at(p, 2, 3, 4 * 3 + 1), 5000);
}

TEST(AnalyzeWaveData2, BinsAboveHalfTheSampleRateReadZero) {
  // 8000 Hz: note 107 (3951 Hz) is analysed, note 108 (4186 Hz) is not.
  std::vector<std::int16_t> noise(2 * 800);
  std::uint32_t seed = 1;
  for (std::int16_t& s : noise) {
    // The unsigned product wraps modulo 2^32, which is well defined, and the fixed seed repeats
    // the same noise on every run. The shift below keeps the top 14 bits, so the samples run from
    // 0 to 16383.
    seed = seed * 1664525u + 1013904223u;
    s = static_cast<std::int16_t>(seed >> 18);
  }
  const AnalysisParams p = Params(800, 8000, 2, 106, 4, 1, 0x1F, 2, 20);
  const Output out = Analyze(noise.data(), p);
  for (std::size_t k = 0; k < 2; ++k) {
    // Bins 0 to 3 are notes 106 to 109. Bin 1, just under the 4000 Hz limit, must respond, which
    // shows that the zeros in bins 2 and 3 come from the limit and not from a weak input.
    EXPECT_GT(out.at(p, k, 3, 1), 0);
    for (std::size_t q = 0; q < 5; ++q) {
      EXPECT_EQ(out.at(p, k, q, 2), 0);
      EXPECT_EQ(out.at(p, k, q, 3), 0);
    }
  }
}

// --- Calls that write nothing, or the same thing ---------------------------

TEST(AnalyzeWaveData2, FrameCountZeroWritesNothing) {
  const std::vector<std::int16_t> pcm = StereoChord(1600);
  const AnalysisParams p = Params(1600, 8000, 2, 60, 12, 3, ANA_PITCH | 0x1F, 0, 20);
  const Output out = Analyze(pcm.data(), p);
  EXPECT_TRUE(AllSentinels(out.spectrum));
  EXPECT_TRUE(AllSentinels(out.pitch));  // the one spare frame
}

// N = 0 with ANA_PITCH: no plane value, and no pitch record (which would
// read a plane that does not exist).
TEST(AnalyzeWaveData2, EmptyPitchGridWritesNoValueAndNoPitchRecord) {
  const std::vector<std::int16_t> pcm = StereoChord(1600);
  // Either factor being 0 empties the grid, so each is tried with the other non-zero.
  for (const auto& [semitones, bins] : {std::pair{0, 3}, std::pair{12, 0}}) {
    const AnalysisParams p = Params(1600, 8000, 2, 60, semitones, bins, ANA_PITCH | 0x1F, 4, 20);
    // The spectrum in Output is empty here, so this separate array of 16 values shows any stray
    // write.
    std::vector<std::uint16_t> spectrum(16, kSentinel);
    Output out(p);
    EXPECT_EQ(AnalyzeWaveData2(pcm.data(), spectrum.data(), out.pitch.data(), &p, 440.0), 0);
    EXPECT_TRUE(AllSentinels(spectrum)) << semitones << " " << bins;
    EXPECT_TRUE(AllSentinels(out.pitch)) << semitones << " " << bins;
  }
}

TEST(AnalyzeWaveData2, RefusesAReferenceFrequencyThatIsNotPositiveAndFinite) {
  const std::vector<std::int16_t> pcm = StereoChord(1600);
  const AnalysisParams p = Params(1600, 8000, 2, 60, 12, 3, ANA_PITCH | 0x1F, 4, 20);
  // NaN makes every ordered comparison false, so a plain test for a4 <= 0 would let it through;
  // infinity passes a test for a4 > 0.
  for (const double a4 : {0.0, -440.0, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()}) {
    const Output out = Analyze(pcm.data(), p, a4, -1);
    EXPECT_TRUE(AllSentinels(out.spectrum)) << a4;
    EXPECT_TRUE(AllSentinels(out.pitch)) << a4;
  }
}

TEST(AnalyzeWaveData2, AllocationFailureWritesNothingAndReturnsMinusOne) {
  const std::vector<std::int16_t> pcm = StereoChord(1600);
  const AnalysisParams p = Params(1600, 8000, 2, 60, 12, 3, ANA_PITCH | 0x1F, 4, 20);
  int requests = 0;
  {
    // The allowance of 1000 is far above the need, so this run succeeds and only counts the
    // requests.
    korimbal::testing::FailingAllocator counting(1000);
    Analyze(pcm.data(), p);
    requests = counting.requests();
  }
  // 8 levels for each of 4 groups, the counts, the bin frequencies, the
  // semitones; the lane plan's bins, their order and weights, the staged
  // planes, and the transposed rows and pairs of each channel.
  EXPECT_EQ(requests, 43);
  // Allowing 0, 1 and so on up to 42 requests makes each of the 43 in turn the one that fails, so
  // an error path that writes output or returns 0 is caught at its own step.
  for (int succeed = 0; succeed < requests; ++succeed) {
    Output out(p);
    {
      korimbal::testing::FailingAllocator failing(succeed);
      EXPECT_EQ(AnalyzeWaveData2(pcm.data(), out.spectrum.data(), out.pitch.data(), &p, 440.0), -1)
          << succeed;
    }
    ASSERT_TRUE(AllSentinels(out.spectrum)) << succeed;
    ASSERT_TRUE(AllSentinels(out.pitch)) << succeed;
  }
}

// Below 128 samples the high octave levels hold no sample: their zero-size
// buffers are no allocation failure, and the bins analysed there read 0.
TEST(AnalyzeWaveData2, ShortBlocksLeaveHighLevelsEmptyAndSucceed) {
  // Each level halves the sample count: 100 samples leave 1 on level 6 (100 / 64) and none on
  // level 7 (100 / 128).
  const std::vector<std::int16_t> pcm = StereoChord(100);
  // At 8000 Hz notes 0 to 11 are analysed on level 7, which holds no sample.
  const AnalysisParams p = Params(100, 8000, 2, 0, 24, 1, ANA_PITCH | 0x1F, 2, 80);
  const Output out = Analyze(pcm.data(), p);
  for (std::size_t k = 0; k < 2; ++k) {
    for (std::size_t i = 0; i < 12; ++i) {
      for (std::size_t q = 0; q < 5; ++q) EXPECT_EQ(out.at(p, k, q, i), 0) << i;
    }
    // The pitch records are still written, even though part of the grid has no samples behind it.
    for (const PlanePitch& q : out.pitch[k].planes) EXPECT_FALSE(IsSentinel(q));
  }
  const AnalysisParams none = Params(0, 8000, 2, 0, 24, 1, ANA_PITCH | 0x1F, 2, 80);
  // With a sample count of 0 the null block is accepted, and the two frames are still written as
  // zeros instead of keeping their sentinels.
  const Output empty = Analyze(nullptr, none);
  for (std::size_t v = 0; v < 5 * 24 * 2; ++v) EXPECT_EQ(empty.spectrum[v], 0);
}

TEST(AnalyzeWaveData2, SampleOffsetEqualsAnalysingTheShiftedBlock) {
  // A shift by a multiple of 128 samples keeps every octave level aligned.
  constexpr std::int32_t kShift = 256;
  const std::vector<std::int16_t> pcm = StereoChord(2400);
  // The block is interleaved stereo, so a shift of 256 samples skips 512 values.
  const std::vector<std::int16_t> shifted(pcm.begin() + 2 * kShift, pcm.end());
  for (const std::int32_t shape : {0, 1}) {
    AnalysisParams p = Params(2400, 8000, 2, 60, 12, 3, ANA_PITCH | 0x1F, 8, 20);
    p.windowShape = shape;
    p.sampleOffset = kShift;
    const Output a = Analyze(pcm.data(), p);
    // The offset does not shorten the block, so the second call must drop the skipped samples from
    // its count: 2144 remain. Both blocks then end at the same point of the signal, and the last
    // frames, which run past that end, can be compared too.
    p.sampleCount = 2400 - kShift;
    p.sampleOffset = 0;
    const Output b = Analyze(shifted.data(), p);
    // From frame 2 on no window of either call reaches before its block.
    const std::size_t n = BinCount(p);
    for (std::size_t k = 2; k < 8; ++k) {
      for (std::size_t v = 0; v < 5 * n; ++v) {
        ASSERT_EQ(a.spectrum[5 * n * k + v], b.spectrum[5 * n * k + v]) << k << " " << v;
      }
      for (std::size_t q = 0; q < 5; ++q) {
        EXPECT_TRUE(SamePlanePitch(a.pitch[k].planes[q], b.pitch[k].planes[q])) << k << q;
      }
    }
  }
}

TEST(AnalyzeWaveData2, SuccessiveCallsGiveIdenticalOutput) {
  const std::vector<std::int16_t> pcm = StereoChord(1600);
  const AnalysisParams p = Params(1600, 8000, 2, 60, 12, 3, ANA_PITCH | 0x1F, 4, 20);
  const Output first = Analyze(pcm.data(), p);
  const Output second = Analyze(pcm.data(), p);
  // Equality must be exact, spare frame included, so state carried over from the first call into
  // the second would show here.
  EXPECT_EQ(first.spectrum, second.spectrum);
  for (std::size_t k = 0; k < first.pitch.size(); ++k) {
    for (std::size_t q = 0; q < 5; ++q) {
      EXPECT_TRUE(SamePlanePitch(first.pitch[k].planes[q], second.pitch[k].planes[q]));
    }
  }
}

}  // namespace
