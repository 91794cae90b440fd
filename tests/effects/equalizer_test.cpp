/*
 * Tests a ten-band equalizer in two stages: SetEqPrm turns settings into coefficients and cleared
 * histories, and Equalize then filters a block of samples in place with that table. The band table
 * is also the running state, since Equalize updates the histories inside it; tests that compare
 * two runs therefore build a separate table for each, and tests of a continuous stream keep
 * passing the same one. A band whose gainDb is 0 is off, which is also how SetEqPrm marks a band
 * it cannot compute. Expected values come from hand calculation, from a plain reference filter
 * (RunSection) and from a level measurement on sines.
 */
#include "effects/equalizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "korimbal.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One peaking section over n values in place, starting from and updating one
// channel's history (six doubles): run band after band over each channel,
// the reference form of the equalizer that Equalize interleaves value by
// value.
void RunSection(const EqBand& band, double* history, double* values, std::int64_t n) {
  // The result is multiplied by the reciprocal rather than divided by a0. The two can round
  // differently in the last bit, and the comparison with Equalize is bit for bit.
  const double inverseA0 = 1.0 / band.a0;
  double x1 = history[korimbal::effects::kPreviousInput];
  double x2 = history[korimbal::effects::kInputBefore];
  double y1 = history[korimbal::effects::kPreviousOutput];
  double y2 = history[korimbal::effects::kOutputBefore];
  for (std::int64_t i = 0; i < n; ++i) {
    const double x0 = values[i];
    const double y0 =
        (band.b0 * x0 + band.b1 * x1 + band.b2 * x2 - band.a1 * y1 - band.a2 * y2) * inverseA0;
    values[i] = y0;
    // The older value has to be moved first: assigning x1 before x2 would leave both holding the
    // current input. The same goes for y1 and y2.
    x2 = x1;
    x1 = x0;
    y2 = y1;
    y1 = y0;
  }
  // Written back so that the next block continues where this one ended. Only four of the six slots
  // are used; the other two are left as they were.
  history[korimbal::effects::kPreviousInput] = x1;
  history[korimbal::effects::kInputBefore] = x2;
  history[korimbal::effects::kPreviousOutput] = y1;
  history[korimbal::effects::kOutputBefore] = y2;
}

// Settings with every band at 0 dB, bands at 31.25 Hz .. 16 kHz.
EqSettings FlatSettings(double sampleRate, double q) {
  // Value-initialization sets the gains to zero, so a test only has to fill in the bands it wants
  // on.
  EqSettings s{};
  s.sampleRate = sampleRate;
  s.q = q;
  // Each band lies an octave above the one before: 31.25 * 2^9 = 16000 Hz for the last.
  for (int j = 0; j < 10; ++j) s.frequency[j] = 31.25 * std::pow(2.0, j);
  return s;
}

// Returns a fresh table with empty histories. EXPECT is used because the fatal ASSERT macros only
// compile in functions returning void.
std::vector<EqBand> Bands(const EqSettings& settings) {
  std::vector<EqBand> bands(10);
  EXPECT_EQ(SetEqPrm(&settings, bands.data()), 0);
  return bands;
}

// The fixed seed makes a run repeatable. The amplitude must not exceed 32767, or the cast to 16
// bits would change the value.
std::vector<int16_t> Noise16(size_t n, uint32_t seed, int amplitude) {
  std::vector<int16_t> v(n);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  for (int16_t& s : v) s = static_cast<int16_t>(d(rng));
  return v;
}

// ---------------------------------------------------------------------------
// SetEqPrm

TEST(SetEqPrm, BoostAndCutBandsMirrorEachOther) {
  // 48 kHz, q = 1, 1 kHz: k = 2 sin(w0) = 0.26105..., c = -2 cos(w0).
  EqSettings s = FlatSettings(48000.0, 1.0);
  s.frequency[3] = 1000.0;
  s.gainDb[3] = 6.0;
  s.frequency[4] = 1000.0;
  s.gainDb[4] = -6.0;
  const std::vector<EqBand> bands = Bands(s);
  // With w0 = 2 pi * 1000 / 48000 and the linear gain 10^(6/20) = 1.99526, b0 and b2 are 1 plus
  // and minus k * 1.99526 = 0.52087, while a0 and a2 are 1 plus and minus k.
  const EqBand& boost = bands[3];
  EXPECT_EQ(boost.gainDb, 6.0);
  EXPECT_DOUBLE_EQ(boost.b0, 1.5208679849061055);  // 1 + k * 1.99526
  EXPECT_DOUBLE_EQ(boost.b1, -1.9828897227476208);
  EXPECT_DOUBLE_EQ(boost.b2, 0.47913201509389436);
  EXPECT_DOUBLE_EQ(boost.a0, 1.261052384440103);  // 1 + k
  EXPECT_DOUBLE_EQ(boost.a1, -1.9828897227476208);
  EXPECT_DOUBLE_EQ(boost.a2, 0.7389476155598971);
  // For a cut the two pairs trade places: the numerator carries plain k and the denominator
  // carries k divided by the linear gain. Since 1 / 0.50119 = 1.99526, this band undoes the boost
  // of the same size.
  const EqBand& cut = bands[4];
  EXPECT_EQ(cut.gainDb, -6.0);
  EXPECT_DOUBLE_EQ(cut.b0, 1.261052384440103);  // 1 + k
  EXPECT_DOUBLE_EQ(cut.b2, 0.7389476155598971);
  EXPECT_DOUBLE_EQ(cut.a0, 1.5208679849061058);  // 1 + k / 0.50119
  EXPECT_DOUBLE_EQ(cut.a1, -1.9828897227476208);
  EXPECT_DOUBLE_EQ(cut.a2, 0.47913201509389425);
}

// The limit here is 24000 Hz and belongs to the off side: 23999 keeps its gain, 24000 loses it.
// Both a boost and a cut are tried beyond the limit.
TEST(SetEqPrm, BandsAtOrAboveHalfTheSampleRateAreOff) {
  EqSettings s = FlatSettings(48000.0, 1.0);
  s.frequency[7] = 23999.0;
  s.gainDb[7] = 3.0;
  s.frequency[8] = 24000.0;
  s.gainDb[8] = 3.0;
  s.frequency[9] = 30000.0;
  s.gainDb[9] = -3.0;
  const std::vector<EqBand> bands = Bands(s);
  EXPECT_EQ(bands[7].gainDb, 3.0);
  EXPECT_EQ(bands[8].gainDb, 0.0);
  EXPECT_EQ(bands[9].gainDb, 0.0);
}

// Applying settings also restarts the filters, so no sound from before the change carries over.
// The slots are filled with 7.0 beforehand because a new vector would already hold zeros and prove
// nothing.
TEST(SetEqPrm, ClearsEveryHistory) {
  std::vector<EqBand> bands(10);
  for (EqBand& b : bands) {
    for (auto& channel : b.history) {
      for (double& slot : channel) slot = 7.0;
    }
  }
  const EqSettings s = FlatSettings(44100.0, 2.0);
  ASSERT_EQ(SetEqPrm(&s, bands.data()), 0);
  for (const EqBand& b : bands) {
    for (const auto& channel : b.history) {
      for (double slot : channel) EXPECT_EQ(slot, 0.0);
    }
  }
}

// Settings for which the coefficient formulas give no finite result, applied to one band while the
// other nine stay at 0 dB.
struct UncomputableCase {
  const char* name;
  double sampleRate;
  double q;
  double frequency;
  double gainDb;
};

class UncomputableBand : public ::testing::TestWithParam<UncomputableCase> {};

// Band 2 is the only one that could alter the block, so an unchanged block shows it was skipped.
// Coefficients that were not finite would otherwise spread through the history into every later
// sample.
TEST_P(UncomputableBand, IsSwitchedOffAndLeavesTheBlockAlone) {
  const UncomputableCase& c = GetParam();
  EqSettings s = FlatSettings(c.sampleRate, c.q);
  s.frequency[2] = c.frequency;
  s.gainDb[2] = c.gainDb;
  std::vector<EqBand> bands = Bands(s);
  EXPECT_EQ(bands[2].gainDb, 0.0);
  const std::vector<int16_t> original = Noise16(64, 5, 30000);
  std::vector<int16_t> block = original;
  std::vector<double> scratch(64);
  ASSERT_EQ(Equalize(bands.data(), block.data(), scratch.data(), 128, 16, 1, 1.0), 0);
  EXPECT_EQ(block, original);
}

// A zero q makes k infinite, or 0 / 0 when the sine is zero as well. A gain of minus infinity is a
// linear factor of 0, by which a cut would divide; plus infinity gives an infinite factor.
INSTANTIATE_TEST_SUITE_P(
    Settings, UncomputableBand,
    ::testing::Values(UncomputableCase{"QZero", 44100.0, 0.0, 1000.0, 6.0},
                      UncomputableCase{"QZeroAtZeroHertz", 44100.0, 0.0, 0.0, 6.0},
                      UncomputableCase{"SampleRateZero", 0.0, 2.0, 1000.0, 6.0},
                      UncomputableCase{"GainMinusInfinity", 44100.0, 2.0, 1000.0, -kInf},
                      UncomputableCase{"GainPlusInfinity", 44100.0, 2.0, 1000.0, kInf},
                      UncomputableCase{"GainNaN", 44100.0, 2.0, 1000.0, kNaN},
                      UncomputableCase{"FrequencyNaN", 44100.0, 2.0, kNaN, 6.0}),
    [](const ::testing::TestParamInfo<UncomputableCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Equalize

// A hand-made section: y = (x + 0.5 x1 + 0.25 x2 - 0.5 y1 - 0.25 y2) / 2.
EqBand HandBand() {
  // All coefficients are powers of two, so the divisions are exact in binary and results can be
  // compared with EXPECT_EQ. The gainDb of 1.0 merely switches the band on; it does not enter the
  // formula.
  EqBand b{};
  b.gainDb = 1.0;
  b.b0 = 1.0;
  b.b1 = 0.5;
  b.b2 = 0.25;
  b.a0 = 2.0;
  b.a1 = 0.5;
  b.a2 = 0.25;
  return b;
}

TEST(Equalize, RunsEachSectionInDirectFormOneAndKeepsItsHistory) {
  // An impulse of 1000: y = 500, 125, 31.25, -23.4375, 1.953125; the chain
  // keeps the doubles, only the stored samples are truncated.
  std::vector<EqBand> bands(10);
  bands[4] = HandBand();
  std::vector<int16_t> block = {1000, 0, 0, 0, 0};
  std::vector<double> scratch(5);
  // The third and fourth outputs, for example: (0.25 * 1000 - 0.5 * 125 - 0.25 * 500) / 2 = 31.25,
  // then (-0.5 * 31.25 - 0.25 * 125) / 2 = -23.4375.
  ASSERT_EQ(Equalize(bands.data(), block.data(), scratch.data(), 10, 16, 1, 1.0), 0);
  EXPECT_EQ(block, (std::vector<int16_t>{500, 125, 31, -23, 1}));
  // The last two inputs were zero, so only the output slots still carry the impulse. They hold the
  // untruncated values, although 1 and -23 were stored in the block.
  EXPECT_EQ(bands[4].history[0][0], 0.0);       // x[n-1]
  EXPECT_EQ(bands[4].history[0][1], 0.0);       // x[n-2]
  EXPECT_EQ(bands[4].history[0][3], 1.953125);  // y[n-1]
  EXPECT_EQ(bands[4].history[0][4], -23.4375);  // y[n-2]
  // The gain applies after the bands, before truncation.
  std::vector<EqBand> fresh(10);
  fresh[0] = HandBand();
  std::vector<int16_t> loud = {1000, 0, 0, 0, 0};
  ASSERT_EQ(Equalize(fresh.data(), loud.data(), scratch.data(), 10, 16, 1, 2.0), 0);
  // The last sample tells the order apart: 1.953125 * 2 = 3.90625 is stored as 3, whereas doubling
  // the already truncated 1 would give 2.
  EXPECT_EQ(loud, (std::vector<int16_t>{1000, 250, 62, -46, 3}));
}

TEST(Equalize, AllBandsAtZeroDecibelsAndUnitGainLeaveTheBlockUnchanged) {
  std::vector<EqBand> bands = Bands(FlatSettings(44100.0, 2.0));
  const std::vector<int16_t> stereo = Noise16(400, 1, 32767);
  std::vector<int16_t> block16 = stereo;
  // One double per frame is enough for stereo too: 800 bytes are 200 frames of two 16-bit samples.
  std::vector<double> scratch(200);
  ASSERT_EQ(Equalize(bands.data(), block16.data(), scratch.data(), 800, 16, 2, 1.0), 0);
  EXPECT_EQ(block16, stereo);
  std::vector<uint8_t> mono8(200);
  // As 37 is odd, the products modulo 256 do not repeat within 200 steps, so the block holds 200
  // different byte values.
  for (size_t i = 0; i < mono8.size(); ++i) mono8[i] = static_cast<uint8_t>(i * 37);
  std::vector<uint8_t> block8 = mono8;
  ASSERT_EQ(Equalize(bands.data(), block8.data(), scratch.data(), 200, 8, 1, 1.0), 0);
  EXPECT_EQ(block8, mono8);
}

TEST(Equalize, BandsThatAreOffKeepTheirHistory) {
  std::vector<EqBand> bands(10);
  bands[1] = HandBand();
  // The coefficients stay in place and would change the samples if they were used; gainDb alone
  // decides that the band is skipped. The two marked slots belong to different channels.
  bands[1].gainDb = 0.0;
  bands[1].history[0][0] = 9.0;
  bands[1].history[1][4] = -9.0;
  std::vector<int16_t> block = {100, -100, 200, -200};
  std::vector<double> scratch(2);
  ASSERT_EQ(Equalize(bands.data(), block.data(), scratch.data(), 8, 16, 2, 1.0), 0);
  EXPECT_EQ(block, (std::vector<int16_t>{100, -100, 200, -200}));
  EXPECT_EQ(bands[1].history[0][0], 9.0);
  EXPECT_EQ(bands[1].history[1][4], -9.0);
}

TEST(Equalize, EachChannelRunsOnItsOwnHistory) {
  // A stereo block equals its two channels equalized as mono blocks, and
  // channel 1's history ends where the right channel's mono run ends.
  EqSettings s = FlatSettings(44100.0, 3.0);
  // Bands 0, 3, 6 and 9 are boosted and the others cut, so both kinds of section take part and
  // none is off.
  for (int j = 0; j < 10; ++j) s.gainDb[j] = (j % 3 == 0 ? 6.0 : -4.5);
  const std::vector<int16_t> stereo = Noise16(2000, 2, 8000);
  std::vector<int16_t> left(1000), right(1000);
  for (size_t i = 0; i < 1000; ++i) {
    left[i] = stereo[2 * i];
    right[i] = stereo[2 * i + 1];
  }
  std::vector<double> scratch(1000);
  // Three tables are needed because each run advances the histories in its own. The scratch buffer
  // can be shared, as nothing in it has to survive between calls.
  std::vector<EqBand> both = Bands(s), l = Bands(s), r = Bands(s);
  std::vector<int16_t> block = stereo;
  ASSERT_EQ(Equalize(both.data(), block.data(), scratch.data(), 4000, 16, 2, 1.0), 0);
  ASSERT_EQ(Equalize(l.data(), left.data(), scratch.data(), 2000, 16, 1, 1.0), 0);
  ASSERT_EQ(Equalize(r.data(), right.data(), scratch.data(), 2000, 16, 1, 1.0), 0);
  for (size_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(block[2 * i], left[i]) << i;
    ASSERT_EQ(block[2 * i + 1], right[i]) << i;
  }
  for (int j = 0; j < 10; ++j) {
    // The right channel was run as mono, so its history sits in slot 0 of its table and is
    // compared with slot 1 of the stereo table.
    EXPECT_EQ(std::memcmp(both[j].history[1], r[j].history[0], sizeof r[j].history[0]), 0);
  }
}

TEST(Equalize, BlocksOfAnySizeGiveTheSameStream) {
  EqSettings s = FlatSettings(44100.0, 2.5);
  // The gains run from 9 down to -9 dB in steps of 2 and so skip 0, which keeps all ten bands
  // running.
  for (int j = 0; j < 10; ++j) s.gainDb[j] = 9.0 - 2.0 * j;
  const std::vector<int16_t> stream = Noise16(2 * 6000, 3, 12000);
  std::vector<double> scratch(6000);
  std::vector<EqBand> whole = Bands(s);
  std::vector<int16_t> once = stream;
  ASSERT_EQ(Equalize(whole.data(), once.data(), scratch.data(), 24000, 16, 2, 0.8), 0);

  std::vector<EqBand> pieces = Bands(s);
  std::vector<int16_t> cut = stream;
  std::mt19937 rng(4);
  // Zero is a possible size: an empty block must be accepted and must leave the histories as they
  // are.
  std::uniform_int_distribution<size_t> size(0, 700);
  for (size_t frame = 0; frame < 6000;) {
    const size_t n = std::min<size_t>(size(rng), 6000 - frame);
    // The same table goes into each call, so the histories are what joins the pieces. A stereo
    // frame of 16-bit samples takes 4 bytes, while the offset counts samples, two per frame.
    ASSERT_EQ(Equalize(pieces.data(), cut.data() + 2 * frame, scratch.data(),
                       static_cast<int32_t>(4 * n), 16, 2, 0.8),
              0);
    frame += n;
  }
  EXPECT_EQ(cut, once);
  // The state has to agree as well, since a difference there might only be heard in later blocks.
  EXPECT_EQ(std::memcmp(pieces.data(), whole.data(), 10 * sizeof(EqBand)), 0);
}

TEST(Equalize, EqualsItsSectionsRunBandAfterBand) {
  // The reference cascade: each channel through the enabled bands one
  // after the other (RunSection), the gain, truncation and the limit to the
  // sample range. Equalize must match it bit for bit, histories included,
  // over two blocks, with some bands off and loud enough to saturate.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> gainDb(-15.0, 15.0);
  for (int trial = 0; trial < 8; ++trial) {
    // Four successive trials cover each pairing of sample format and channel count once; the
    // second four repeat them at 22050 Hz, where the 16 kHz band lies above half the rate and is
    // off.
    const int32_t bits = trial % 2 == 0 ? 16 : 8;
    const int32_t channels = trial % 4 < 2 ? 2 : 1;
    EqSettings s = FlatSettings(trial < 4 ? 44100.0 : 22050.0, 0.5 + trial);
    for (int j = 0; j < 10; ++j) s.gainDb[j] = j % 4 == trial % 4 ? 0.0 : gainDb(rng);
    std::vector<EqBand> fast = Bands(s), reference = Bands(s);
    const double gain = trial % 3 == 0 ? 1.0 : 1.7;
    const size_t frames = 700;
    const std::vector<int16_t> noise =
        Noise16(frames * 2, 20 + static_cast<uint32_t>(trial), 20000);
    // Sized for 16-bit stereo, the largest format. In the smaller formats the rest stays zero in
    // both buffers, so the final comparison also catches writes past the end of the block.
    std::vector<unsigned char> block(frames * 2 * 2);
    for (size_t i = 0; i < frames * static_cast<size_t>(channels); ++i) {
      if (bits == 16) {
        // Copying bytes avoids accessing the char buffer through an int16_t pointer.
        std::memcpy(&block[2 * i], &noise[i], 2);
      } else {
        // Scales the noise to 8 bits around silence: 20000 / 256 = 78, so the stored values lie
        // between 50 and 206.
        block[i] = static_cast<unsigned char>(noise[i] / 256 + 128);
      }
    }
    std::vector<unsigned char> expected = block;
    std::vector<double> scratch(frames);
    // The first block has 300 frames and the second 400. The second starts from the histories the
    // first one left behind.
    for (size_t first : {size_t{0}, size_t{300}}) {
      const size_t n = first == 0 ? 300 : frames - 300;
      const size_t bytesPerFrame = static_cast<size_t>(channels * bits / 8);
      ASSERT_EQ(Equalize(fast.data(), block.data() + first * bytesPerFrame, scratch.data(),
                         static_cast<int32_t>(n * bytesPerFrame), bits, channels, gain),
                0);
      for (int32_t t = 0; t < channels; ++t) {
        std::vector<double> v(n);
        for (size_t i = 0; i < n; ++i) {
          const size_t at = (first + i) * static_cast<size_t>(channels) + static_cast<size_t>(t);
          int16_t sample = 0;
          if (bits == 16) std::memcpy(&sample, &expected[2 * at], 2);
          // 8-bit samples are filtered as signed values around zero, so the 128 comes off here and
          // is added again when storing.
          v[i] = bits == 16 ? sample : expected[at] - 128.0;
        }
        for (EqBand& band : reference) {
          // Skipping matters beyond speed: a band that is off must keep its history, and running
          // it would overwrite it.
          if (band.gainDb != 0.0) {
            RunSection(band, band.history[t], v.data(), static_cast<int64_t>(n));
          }
        }
        for (size_t i = 0; i < n; ++i) {
          const size_t at = (first + i) * static_cast<size_t>(channels) + static_cast<size_t>(t);
          const double scaled = gain != 1.0 ? v[i] * gain : v[i];
          if (bits == 16) {
            // The limit comes before the cast because converting a double outside the range of
            // int16_t is undefined behavior.
            const auto sample =
                static_cast<int16_t>(std::clamp(std::trunc(scaled), -32768.0, 32767.0));
            std::memcpy(&expected[2 * at], &sample, 2);
          } else {
            // Truncation happens around silence, before 128 is added: -63.5 becomes -63 and is
            // stored as 65. Adding first would give 64.5 and store 64.
            expected[at] =
                static_cast<unsigned char>(std::clamp(std::trunc(scaled), -128.0, 127.0) + 128.0);
          }
        }
      }
    }
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    EXPECT_EQ(block, expected);
    EXPECT_EQ(std::memcmp(fast.data(), reference.data(), 10 * sizeof(EqBand)), 0);
  }
}

// One sample and the gain applied to it. With no band on, the result depends only on gain,
// truncation and limit.
struct LimitCase {
  const char* name;
  int32_t bits;
  int32_t sample;  // as stored
  double gain;
  int32_t expected;  // as stored
};

class EqualizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(EqualizeLimit, ResultsAreLimitedToTheSampleRangeInDouble) {
  const LimitCase& c = GetParam();
  std::vector<EqBand> bands(10);  // all off
  double scratch[2];
  if (c.bits == 8) {
    // The second element lies beyond the length passed in, so it must come back unchanged.
    uint8_t block[2] = {static_cast<uint8_t>(c.sample), 0x5A};
    ASSERT_EQ(Equalize(bands.data(), block, scratch, 1, 8, 1, c.gain), 0);
    EXPECT_EQ(block[0], c.expected);
    EXPECT_EQ(block[1], 0x5A);
  } else {
    int16_t block[2] = {static_cast<int16_t>(c.sample), 0x5A5A};
    ASSERT_EQ(Equalize(bands.data(), block, scratch, 2, 16, 1, c.gain), 0);
    EXPECT_EQ(block[0], c.expected);
    EXPECT_EQ(block[1], 0x5A5A);
  }
}

// 8-bit 129 is +1 and 127 is -1, so a huge gain drives them to opposite ends of the range. NaN has
// no place in the range and is expected as silence: 128 in 8 bits, 0 in 16.
INSTANTIATE_TEST_SUITE_P(Samples, EqualizeLimit,
                         ::testing::Values(
                             // 0 - 128 = -128, times 0.5 = -64, stored as 64.
                             LimitCase{"EightBitHalfOfLowest", 8, 0, 0.5, 64},
                             LimitCase{"EightBitHalfOfHighest", 8, 255, 0.5, 191},  // 63.5 -> 63
                             LimitCase{"EightBitHuge", 8, 129, 1e300, 255},
                             LimitCase{"EightBitHugeNegative", 8, 127, 1e300, 0},
                             LimitCase{"EightBitNaN", 8, 200, kNaN, 128},
                             LimitCase{"SixteenBitTruncates", 16, -3, 0.5, -1},
                             LimitCase{"SixteenBitHuge", 16, 1, 1e300, 32767},
                             LimitCase{"SixteenBitHugeNegative", 16, -1, 1e300, -32768},
                             LimitCase{"SixteenBitInfinite", 16, 5, kInf, 32767},
                             LimitCase{"SixteenBitNaN", 16, 12345, kNaN, 0}),
                         [](const ::testing::TestParamInfo<LimitCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(Equalize, BoostAtFullScaleSaturatesInsteadOfWrapping) {
  // A 1 kHz sine of amplitude 30000 through +12 dB at 1 kHz: four times
  // beyond the range at its peaks.
  EqSettings s = FlatSettings(44100.0, 4.0);
  // Band 0 is moved from 31.25 Hz onto the tone; the other bands stay off.
  s.frequency[0] = 1000.0;
  s.gainDb[0] = 12.0;
  std::vector<EqBand> bands = Bands(s);
  std::vector<int16_t> block(4410);
  for (size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<int16_t>(
        30000.0 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 44100));
  }
  std::vector<double> scratch(block.size());
  ASSERT_EQ(Equalize(bands.data(), block.data(), scratch.data(), 8820, 16, 1, 1.0), 0);
  int highs = 0, lows = 0;
  // The first 441 samples, ten periods of the tone, are skipped while the filter settles.
  // Unclipped, the output would move by about 17000 between neighbors at its steepest, well below
  // 40000, while a wrap would jump by about 65000.
  for (size_t i = 441; i < block.size(); ++i) {
    if (block[i] == 32767) ++highs;
    if (block[i] == -32768) ++lows;
    // A wrapped sample would jump from one end of the range to the other.
    ASSERT_LT(std::abs(block[i] - block[i - 1]), 40000) << i;
  }
  // A sine of nearly 120000 is above 32767 for about 41 percent of its period, which is some 1600
  // of the 3969 samples checked, and as many below the lower limit.
  EXPECT_GT(highs, 1000);
  EXPECT_GT(lows, 1000);
}

// Equalize answers a bad format with -1, unlike Matrix, which returns 0 and ignores it. Refusal
// has to come before any work, so the block, the scratch buffer and the band table are all
// compared afterwards.
TEST(Equalize, CallsOutsideTheContractAreRefused) {
  struct Case {
    int32_t bits;
    int32_t channels;
  };
  std::vector<EqBand> bands(10);
  // An active band together with a gain of 2.0 means that any processing at all would show in the
  // samples.
  bands[0] = HandBand();
  const std::vector<EqBand> tableBefore = bands;
  for (const Case& c :
       {Case{16, 0}, Case{16, 3}, Case{8, -1}, Case{7, 1}, Case{0, 2}, Case{-16, 1}}) {
    std::vector<int16_t> block = {1000, 2000, 3000, 4000};
    std::vector<double> scratch(4, 5.5);
    EXPECT_EQ(Equalize(bands.data(), block.data(), scratch.data(), 8, c.bits, c.channels, 2.0), -1)
        << c.bits << " " << c.channels;
    EXPECT_EQ(block, (std::vector<int16_t>{1000, 2000, 3000, 4000}));
    EXPECT_EQ(scratch, std::vector<double>(4, 5.5));
    EXPECT_EQ(std::memcmp(bands.data(), tableBefore.data(), 10 * sizeof(EqBand)), 0);
  }
}

// ---------------------------------------------------------------------------
// Physical check

double RmsDb(const std::vector<int16_t>& s, size_t from) {
  double sum = 0.0;
  for (size_t i = from; i < s.size(); ++i) sum += static_cast<double>(s[i]) * s[i];
  return 10.0 * std::log10(sum / static_cast<double>(s.size() - from));
}

TEST(Equalize, OneKilohertzBandRaisesItsOwnFrequencyAndSparesALowOne) {
  // q = 4 sets k = sin(w0) / 2: about an octave wide at 1 kHz.
  EqSettings s = FlatSettings(44100.0, 4.0);
  s.frequency[5] = 1000.0;
  s.gainDb[5] = 12.0;
  struct Case {
    double frequency;
    double expectedDb;
    double toleranceDb;
  };
  for (const Case& c : {Case{1000.0, 12.0, 0.5}, Case{100.0, 0.0, 1.0}}) {
    // A new table for each tone keeps the tail of the first out of the second.
    std::vector<EqBand> bands = Bands(s);
    std::vector<int16_t> block(44100);
    for (size_t i = 0; i < block.size(); ++i) {
      // The amplitude leaves headroom: 12 dB is a factor of about 3.98, so the peaks reach roughly
      // 8000 and clipping cannot distort the measured level.
      block[i] = static_cast<int16_t>(
          2000.0 * std::sin(2 * std::numbers::pi * c.frequency * static_cast<double>(i) / 44100));
    }
    // Equalize overwrites the block, so the input is copied first for the comparison of levels.
    const std::vector<int16_t> input = block;
    std::vector<double> scratch(block.size());
    ASSERT_EQ(Equalize(bands.data(), block.data(), scratch.data(), 88200, 16, 1, 1.0), 0);
    // After 0.1 s the section has settled; 0.9 s hold whole periods of both.
    EXPECT_NEAR(RmsDb(block, 4410) - RmsDb(input, 4410), c.expectedDb, c.toleranceDb)
        << c.frequency;
  }
}

}  // namespace
