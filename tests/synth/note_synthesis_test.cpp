#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "korimbal.h"

namespace {

constexpr int32_t kSquare = 1;
constexpr int32_t kSawtooth = 2;
constexpr int32_t kSine = 3;

SynthVoice Voice(int32_t note, int32_t velocity) {
  SynthVoice v{};
  v.reserved0 = 0x5A5A;
  v.note = note;
  v.velocity = velocity;
  return v;
}

// One block rendered into fresh buffers filled with sentinels.
std::vector<int16_t> Render(std::vector<SynthVoice>& voices, int32_t blockLength,
                            int32_t waveform, int32_t sampleRate, int32_t gain = 1,
                            double a4 = 440.0) {
  std::vector<int16_t> out(static_cast<size_t>(blockLength), 0x7777);
  std::vector<int32_t> work(2 * static_cast<size_t>(blockLength), 0x12345678);
  EXPECT_EQ(CreateSound(out.data(), work.data(), voices.data(), blockLength,
                        static_cast<int32_t>(voices.size()), gain, waveform, sampleRate, a4),
            0);
  return out;
}

// Upward zero crossings per second of a rendered signal.
double CrossingRate(const std::vector<int16_t>& s, size_t from, int32_t sampleRate) {
  size_t first = 0, last = 0, count = 0;
  for (size_t i = from + 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (count == 0) first = i;
      last = i;
      ++count;
    }
  }
  return static_cast<double>(count - 1) * sampleRate / static_cast<double>(last - first);
}

TEST(CreateSound, NoVoicesGiveABlockOfZeros) {
  std::vector<SynthVoice> voices;
  for (int16_t s : Render(voices, 64, kSine, 44100)) EXPECT_EQ(s, 0);
}

TEST(CreateSound, SquareVoiceStartsTenMillisecondsLateAndFadesIn) {
  // 8000 Hz: ramp of 80 samples; note 69 at 440 Hz, velocity 100: amplitude 80.
  std::vector<SynthVoice> voices = {Voice(69, 100)};
  const std::vector<int16_t> out = Render(voices, 256, kSquare, 8000);
  for (int k = 0; k <= 80; ++k) EXPECT_EQ(out[k], 0) << k;
  EXPECT_EQ(out[81], 1);
  EXPECT_EQ(out[82], 2);
  EXPECT_EQ(out[83], 3);
  int signChanges = 0;
  for (int k = 160; k < 256; ++k) {
    EXPECT_EQ(std::abs(out[k]), 80) << k;
    if (k > 160 && out[k] != out[k - 1]) ++signChanges;
  }
  // A period of 8000/440 = 18.2 samples: about 10.5 half periods in 96 samples.
  EXPECT_GE(signChanges, 10);
  EXPECT_LE(signChanges, 11);
  EXPECT_EQ(voices[0].blocksPlayed, 1);
  EXPECT_EQ(voices[0].blocksReleased, 0);
  EXPECT_EQ(voices[0].reserved0, 0x5A5A);
}

TEST(CreateSound, ReleasedVoiceFadesOutOverTenMilliseconds) {
  SynthVoice v = Voice(69, 100);
  v.blocksPlayed = 3;
  v.released = 1;
  v.endMs = 5;
  std::vector<SynthVoice> voices = {v};
  const std::vector<int16_t> out = Render(voices, 256, kSquare, 8000);
  // From sample 40 the factor falls from 1 by 1/80 per sample.
  EXPECT_EQ(std::abs(out[39]), 80);
  EXPECT_EQ(std::abs(out[40]), 80);
  EXPECT_EQ(std::abs(out[80]), 40);
  EXPECT_EQ(std::abs(out[119]), 1);
  for (int k = 120; k < 256; ++k) EXPECT_EQ(out[k], 0) << k;
  EXPECT_EQ(voices[0].blocksPlayed, 4);
  EXPECT_EQ(voices[0].blocksReleased, 1);
}

TEST(CreateSound, ReleaseBeforeTheFadeInEndsWaitsForIt) {
  SynthVoice v = Voice(69, 100);
  v.released = 1;
  v.endMs = 0;  // before the note even sounds
  std::vector<SynthVoice> voices = {v};
  const std::vector<int16_t> out = Render(voices, 256, kSquare, 8000);
  // Fade-in over 80..159, then the fade-out from 160 (factor 1) to 239.
  EXPECT_EQ(out[159], 79);
  EXPECT_EQ(std::abs(out[160]), 80);
  EXPECT_EQ(std::abs(out[239]), 1);
  for (int k = 240; k < 256; ++k) EXPECT_EQ(out[k], 0) << k;
}

TEST(CreateSound, VoiceAtHalfTheSampleRateIsSkippedWithItsCounters) {
  // Note 69 at a4 4000 Hz sounds at exactly half of 8000 Hz.
  std::vector<SynthVoice> voices = {Voice(69, 100)};
  for (int16_t s : Render(voices, 256, kSquare, 8000, 1, 4000.0)) EXPECT_EQ(s, 0);
  EXPECT_EQ(voices[0].blocksPlayed, 0);
  voices[0].note = 68;  // just below: sounds
  const std::vector<int16_t> out = Render(voices, 256, kSquare, 8000, 1, 4000.0);
  EXPECT_NE(*std::max_element(out.begin(), out.end()), 0);
  EXPECT_EQ(voices[0].blocksPlayed, 1);
}

struct PitchCase {
  const char* name;
  int32_t waveform;
  int32_t note;
  double a4;
};

class CreateSoundPitch : public ::testing::TestWithParam<PitchCase> {};

TEST_P(CreateSoundPitch, SoundsAtTheFrequencyOfItsNoteAndReference) {
  const PitchCase& c = GetParam();
  std::vector<SynthVoice> voices = {Voice(c.note, 100)};
  const std::vector<int16_t> out = Render(voices, 44100, c.waveform, 44100, 1, c.a4);
  const double expected = c.a4 * std::pow(2.0, (c.note - 69) / 12.0);
  EXPECT_NEAR(CrossingRate(out, 2000, 44100), expected, expected * 0.005);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateSoundPitch,
    ::testing::Values(PitchCase{"SineA4", kSine, 69, 440.0},
                      PitchCase{"SineA3At432", kSine, 57, 432.0},
                      PitchCase{"SawtoothC5", kSawtooth, 72, 440.0},
                      PitchCase{"SquareE2", kSquare, 40, 440.0}),
    [](const auto& testInfo) { return testInfo.param.name; });

TEST(CreateSound, BlocksContinueTheVoiceWithoutAJump) {
  // Four blocks of 512 equal one block of 2048: the phase and the envelope
  // follow the voice's counters.
  SynthVoice held = Voice(64, 110);
  held.startMs = 3;
  std::vector<SynthVoice> whole = {held};
  const std::vector<int16_t> expected = Render(whole, 2048, kSine, 22050);

  std::vector<SynthVoice> streamed = {held};
  std::vector<int16_t> joined;
  for (int block = 0; block < 4; ++block) {
    const std::vector<int16_t> out = Render(streamed, 512, kSine, 22050);
    joined.insert(joined.end(), out.begin(), out.end());
  }
  EXPECT_EQ(joined, expected);
  EXPECT_EQ(streamed[0].blocksPlayed, 4);

  int largestInside = 0, largestAcross = 0;
  for (size_t i = 1; i < joined.size(); ++i) {
    const int step = std::abs(joined[i] - joined[i - 1]);
    (i % 512 == 0 ? largestAcross : largestInside) =
        std::max(i % 512 == 0 ? largestAcross : largestInside, step);
  }
  EXPECT_LE(largestAcross, largestInside);
}

TEST(CreateSound, ReleasedVoiceStaysSilentAfterItsFadeOut) {
  SynthVoice v = Voice(60, 127);
  v.blocksPlayed = 10;
  v.released = 1;
  v.endMs = 2;
  std::vector<SynthVoice> voices = {v};
  // The fade-out of 441 samples starts at sample 88 and ends at sample 88 of
  // the next block.
  const std::vector<int16_t> first = Render(voices, 441, kSine, 44100);
  const std::vector<int16_t> second = Render(voices, 441, kSine, 44100);
  EXPECT_NE(first[300], 0);
  EXPECT_NE(second[40], 0);
  for (size_t k = 88; k < second.size(); ++k) ASSERT_EQ(second[k], 0) << k;
  for (int block = 0; block < 3; ++block) {
    for (int16_t s : Render(voices, 441, kSine, 44100)) ASSERT_EQ(s, 0);
  }
  EXPECT_EQ(voices[0].blocksPlayed, 15);
  EXPECT_EQ(voices[0].blocksReleased, 5);
}

TEST(CreateSound, LoudVoicesSaturateInsteadOfWrapping) {
  // 300 voices of amplitude 0.008 * 127^2 * gain: a sum far beyond 32 bits
  // with this gain, limited to the 16-bit range, never wrapped.
  std::vector<SynthVoice> voices(300, Voice(69, 127));
  const std::vector<int16_t> out = Render(voices, 1024, kSquare, 44100, 100000);
  for (int k = 441 + 441; k < 1024; ++k) {
    EXPECT_TRUE(out[k] == 32767 || out[k] == -32768) << k << ": " << out[k];
  }
  std::vector<SynthVoice> few(8, Voice(69, 127));
  const std::vector<int16_t> loud = Render(few, 1024, kSquare, 44100, 40);
  EXPECT_EQ(*std::max_element(loud.begin(), loud.end()), 32767);
  EXPECT_EQ(*std::min_element(loud.begin(), loud.end()), -32768);
}

TEST(CreateSound, PositionsOfLongNotesAreFormedIn64Bits) {
  // 441 Hz at 44100 Hz: a period of exactly 100 samples, so the square wave
  // is +80 where (k - A) mod 100 < 50. Both voices start at sample
  // A = 441 - 10^7 * 441 = -4409999559 of this block, one through
  // blocksPlayed * blockLength, the other through startMs * sampleRate; each
  // product is beyond 32 bits, and wrapped to 32 bits either would shift the
  // phase or silence the voice.
  SynthVoice late = Voice(69, 100);
  late.blocksPlayed = 10000000;
  SynthVoice early = Voice(69, 100);
  early.startMs = -100000000;
  std::vector<int16_t> expected(441);
  for (int k = 0; k < 441; ++k) expected[k] = (k + 59) % 100 < 50 ? 80 : -80;
  for (SynthVoice voice : {late, early}) {
    std::vector<SynthVoice> voices = {voice};
    EXPECT_EQ(Render(voices, 441, kSquare, 44100, 1, 441.0), expected);
    EXPECT_EQ(voices[0].blocksPlayed, voice.blocksPlayed + 1);
  }
}

TEST(CreateSound, BlockCountersWrapAroundInsteadOfOverflowing) {
  SynthVoice v = Voice(69, 100);
  v.blocksPlayed = INT32_MAX;
  v.released = 1;
  v.blocksReleased = INT32_MAX;
  std::vector<SynthVoice> voices = {v};
  Render(voices, 441, kSquare, 44100);
  EXPECT_EQ(voices[0].blocksPlayed, INT32_MIN);
  EXPECT_EQ(voices[0].blocksReleased, INT32_MIN);
}

TEST(CreateSound, AmplitudeBeyondTheInt32RangeSaturates) {
  // 0.008 * 127^2 * (2^31 - 1) is about 2.8e11: limited to the int32 range
  // before it becomes a sample, so the held square wave reads full scale of
  // both signs, not one wrapped value. A negative gain saturates the level at
  // -2^31, whose negative in the other half-period saturates at 2^31 - 1
  // rather than wrapping back to -2^31.
  for (const int32_t gain : {INT32_MAX, INT32_MIN}) {
    std::vector<SynthVoice> voices = {Voice(69, 127)};
    const std::vector<int16_t> out = Render(voices, 2048, kSquare, 44100, gain);
    int positive = 0, negative = 0;
    for (size_t k = 442; k < out.size(); ++k) {
      ASSERT_TRUE(out[k] == 32767 || out[k] == -32768) << gain << " " << k << ": " << out[k];
      (out[k] > 0 ? positive : negative) += 1;
    }
    EXPECT_GT(positive, 700) << gain;
    EXPECT_GT(negative, 700) << gain;
  }
}

}  // namespace
