// Reading audio: every format libsndfile writes comes back as 16-bit
// samples at its own rate, more than two channels mixed down to stereo.
#include "korimbal/transcription/audio.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "korimbal/transcription/errors.h"
#include "temp_path.h"

namespace korimbal::transcription {
namespace {

// Writes frames of doubles (full scale 1.0) in the given format.
void WriteFile(const std::string& path, int format, int rate, int channels,
               const std::vector<double>& samples) {
  // For writing, libsndfile takes rate, channels and format from here; the other fields start at
  // zero.
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // Without clipping, values beyond full scale can wrap round to the opposite sign in integer
  // formats. Float files keep such values as they are.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // Samples are interleaved and counted here in frames: 6 samples in 2 channels are 3 frames. A
  // failed ASSERT leaves just this function, and the calling test goes on.
  ASSERT_EQ(sf_writef_double(file, samples.data(), static_cast<sf_count_t>(samples.size()) / channels),
            static_cast<sf_count_t>(samples.size()) / channels);
  // Closing completes the header and the data, so it must come before the file is read back.
  sf_close(file);
}

// The format decides the container and the encoding; the name serves for the path and the failure
// messages.
struct FormatCase {
  const char* name;
  int format;
  int rate;
};

TEST(ReadAudio, ConvertsEveryFormatTo16BitAtItsOwnRate) {
  const FormatCase cases[] = {
      {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000},
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050},
      {"pcm24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000},
      {"pcm8.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 8000},
  };
  // Stereo: left 0.5, -0.25, 0; right -0.5, 0.25, 0.125.
  const std::vector<double> samples{0.5, -0.5, -0.25, 0.25, 0, 0.125};
  // The samples are multiples of 1/8, which even the 8-bit format holds exactly, so one expected
  // result fits all cases.
  for (const FormatCase& c : cases) {
    const std::string path = TempPath(c.name);
    WriteFile(path, c.format, c.rate, 2, samples);
    const Audio audio = ReadAudio(path);
    std::remove(path.c_str());
    EXPECT_EQ(audio.sampleRate, c.rate) << c.name;
    EXPECT_EQ(audio.channels, 2) << c.name;
    // Full scale is 32768: 0.5 gives 16384, -0.25 gives -8192 and 0.125 gives 4096.
    EXPECT_EQ(audio.samples, (std::vector<std::int16_t>{16384, -16384, -8192, 8192, 0, 4096}))
        << c.name;
  }
}

TEST(ReadAudio, KeepsSixteenBitSamplesAndLimitsLoudFloats) {
  const std::string pcm = TempPath("edges16.wav");
  // The lowest, the highest and the smallest negative 16-bit value must return unchanged; scaling
  // by 32767 or rounding toward zero could shift them.
  WriteFile(pcm, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, {-1.0, 32767 / 32768.0, -1 / 32768.0});
  EXPECT_EQ(ReadAudio(pcm).samples, (std::vector<std::int16_t>{-32768, 32767, -1}));
  std::remove(pcm.c_str());
  const std::string loud = TempPath("loud.wav");
  WriteFile(loud, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1, {1.5, -2.0, 1.0});
  // 1.5 would be 49152 and -2.0 would be -65536, so both are held at the limits. Even 1.0 is
  // 32768, one more than fits.
  EXPECT_EQ(ReadAudio(loud).samples, (std::vector<std::int16_t>{32767, -32768, 32767}));
  std::remove(loud.c_str());
}

TEST(ReadAudio, DecodesCompressedFormatsAtTheirRateAndLevel) {
  // A second of a 441 Hz sine at half scale, through lossy encoders.
  std::vector<double> tone(44100);
  // At 44100 Hz a 441 Hz cycle is exactly 100 samples, so sample 25 hits the crest of 0.5, or
  // 16384.
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5 * std::sin(2 * M_PI * 441 * static_cast<double>(i) / 44100);
  const FormatCase cases[] = {{"tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100},
                              {"tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100}};
  for (const FormatCase& c : cases) {
    const std::string path = TempPath(c.name);
    WriteFile(path, c.format, c.rate, 1, tone);
    const Audio audio = ReadAudio(path);
    std::remove(path.c_str());
    EXPECT_EQ(audio.sampleRate, c.rate) << c.name;
    // Lossy codecs work in blocks and may add padding, so the length is allowed to differ by 2500
    // frames, about 57 ms.
    EXPECT_NEAR(static_cast<double>(audio.frames()), 44100, 2500) << c.name;
    // Wider than the samples, because the magnitude of -32768 does not fit 16 bits.
    std::int32_t peak = 0;
    for (std::int16_t v : audio.samples) peak = std::max<std::int32_t>(peak, std::abs(v));
    EXPECT_NEAR(peak, 16384, 2000) << c.name;
  }
}

TEST(ReadAudio, MixesMoreThanTwoChannelsToStereo) {
  // Channels 1 and 3 to the left, 2 and 4 to the right, as means.
  const std::string path = TempPath("quad.wav");
  // A single frame: left is (0.5 + 0.0) / 2 = 0.25, or 8192, and right is (0.25 - 0.25) / 2 = 0.
  WriteFile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 4, {0.5, 0.25, 0.0, -0.25});
  const Audio audio = ReadAudio(path);
  std::remove(path.c_str());
  EXPECT_EQ(audio.channels, 2);
  EXPECT_EQ(audio.samples, (std::vector<std::int16_t>{8192, 0}));
}

TEST(ReadAudio, RefusesWhatIsNotAudioNamingTheFile) {
  const std::string path = TempPath("text.wav");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // The RIFF and WAVE marks are where a WAV file has them, but no valid chunk follows, so a check
  // of the first bytes alone would accept it.
  std::fputs("RIFF....WAVEjunk", f);
  std::fclose(f);
  try {
    ReadAudio(path);
    ADD_FAILURE() << "read";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
  std::remove(path.c_str());
  EXPECT_THROW(ReadAudio(path), InputError);  // now missing
}

}  // namespace
}  // namespace korimbal::transcription

namespace korimbal::transcription {
namespace {

TEST(ReadAudio, RefusesRatesAndChannelCountsOutsideTheBoundsBeforeReading) {
  struct Bound {
    const char* name;
    int rate;
    int channels;
    const char* message;
  };
  // Rates just outside either end of the range and one channel too many. The messages are
  // fragments, looked for within the whole text.
  const Bound cases[] = {
      {"rate500.wav", 500, 1, "500 Hz is outside 1000 .. 768000 Hz"},
      {"rate800k.wav", 800000, 1, "800000 Hz is outside"},
      {"channels65.wav", 8000, 65, "65 channels; at most 64"},
  };
  for (const Bound& c : cases) {
    const std::string path = TempPath(c.name);
    WriteFile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.rate, c.channels,
              std::vector<double>(static_cast<size_t>(c.channels) * 10, 0.25));
    // The plus turns each lambda into a plain function pointer. Two lambdas have different types,
    // and the braced list needs a single one.
    for (auto read : {+[](const std::string& p) { ReadAudio(p); },
                      +[](const std::string& p) { ReadRecording(p); }}) {
      try {
        read(path);
        ADD_FAILURE() << c.name << " was read";
      } catch (const InputError& e) {
        // The message has to name both the file and the bound that it breaks.
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      }
    }
    std::remove(path.c_str());
  }
}

TEST(ReadAudio, ReadsNanAsSilenceNotAFullScaleClick) {
  const std::string path = TempPath("nan.wav");
  // NaN compares false with both limits, so clamping alone would pass it on, and converting it to
  // an integer is undefined.
  WriteFile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 1, {0.5, std::nan(""), -0.5});
  EXPECT_EQ(ReadAudio(path).samples, (std::vector<std::int16_t>{16384, 0, -16384}));
  EXPECT_EQ(ReadRecording(path).mono, (std::vector<std::int16_t>{16384, 0, -16384}));
  // The float reading keeps the NaN; it becomes 0 on the way to 16 bits.
  EXPECT_TRUE(std::isnan(ReadFloatAudio(path).samples[1]));
  std::remove(path.c_str());
}

// The transcription's mono input from a file equals the mean of the stereo
// that ReadAudio gives, and arrays of the same samples give the same.
TEST(ReadRecording, IsTheTruncatedMeanOfTheStereoMixDownFromFilesAndArraysAlike) {
  const int channels = 3;  // odd ones left, even ones right
  // Three frames of three channels. In the first, left is (0.5 - 0.125) / 2, or 6144, and right is
  // 0.25, or 8192, so the mono value is 7168.
  const std::vector<double> frames{0.5, 0.25, -0.125, -0.5, 0.125, 0.0625, 0.0, -1.0, 0.75};
  const std::string path = TempPath("three.wav");
  WriteFile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 16000, channels, frames);
  const Audio stereo = ReadAudio(path);
  const Recording fromFile = ReadRecording(path);
  const FloatAudio floats = ReadFloatAudio(path);
  std::remove(path.c_str());
  ASSERT_EQ(stereo.channels, 2);
  std::vector<std::int16_t> mean;
  for (size_t i = 0; i < stereo.samples.size(); i += 2) {
    // The sum is formed as int and cannot overflow; the division drops the fraction toward zero,
    // so a sum of -3 would give -1.
    mean.push_back(static_cast<std::int16_t>((stereo.samples[i] + stereo.samples[i + 1]) / 2));
  }
  EXPECT_EQ(fromFile.mono, mean);
  // Mono describes the samples, while channels still tells how many the source had.
  EXPECT_EQ(fromFile.channels, channels);
  ASSERT_EQ(floats.channels, channels);
  ASSERT_EQ(floats.frames, 3);
  // Index 2 * 3 + 1 is 7 here, whereas the interleaved list above holds the same value at index 5.
  EXPECT_EQ(floats.samples[2 * 3 + 1], 0.0625f);  // channel 2, frame 1: channel by channel
  const Recording fromFloats =
      RecordingFromFloat(floats.samples.data(), floats.frames, channels, 16000, "array");
  EXPECT_EQ(fromFloats.mono, mean);
  // Unlike the float array, 16-bit input is interleaved, as ReadAudio returns it.
  const Recording fromPcm = RecordingFromPcm16(stereo.samples.data(), stereo.frames(), 2, 16000, "array");
  EXPECT_EQ(fromPcm.mono, mean);
  // 999 Hz is one below the lowest rate accepted, so arrays are held to the same bound as files.
  EXPECT_THROW(RecordingFromPcm16(stereo.samples.data(), stereo.frames(), 2, 999, "array"), InputError);
}

}  // namespace
}  // namespace korimbal::transcription

namespace korimbal::transcription {
namespace {

// Plain PCM is read as libsndfile's integers, shifted: the same 16-bit
// values as floor(x * 32768) of its normalised doubles, whatever the width,
// the container and the extreme values.
TEST(ReadAudio, ReadsPcmAsIntegersWithTheValuesOfTheNormalisedReading) {
  const int formats[] = {
      SF_FORMAT_WAV | SF_FORMAT_PCM_U8,  SF_FORMAT_AIFF | SF_FORMAT_PCM_S8,
      SF_FORMAT_WAV | SF_FORMAT_PCM_16,  SF_FORMAT_WAV | SF_FORMAT_PCM_24,
      SF_FORMAT_WAV | SF_FORMAT_PCM_32,  SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
      SF_FORMAT_AIFF | SF_FORMAT_PCM_32, SF_FORMAT_W64 | SF_FORMAT_PCM_16,
  };
  // Unsigned arithmetic wraps without undefined behaviour, and the fixed start gives the same
  // values in each run.
  std::uint32_t state = 99;
  std::vector<int> values(2 * 3000);
  for (int& v : values) v = static_cast<int>(state = state * 1664525u + 1013904223u);
  // The extremes must land on -32768 and 32767.
  values[0] = INT32_MIN;
  values[1] = INT32_MAX;
  for (const int format : formats) {
    const std::string path = TempPath("exact.snd");
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 2;
    info.format = format;
    SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr) << format;
    // libsndfile takes ints as left-aligned: a 16-bit file keeps the upper 16 bits of each value.
    sf_writef_int(out, values.data(), 3000);
    sf_close(out);
    SF_INFO in{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &in);
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    std::vector<double> normalised(values.size());
    ASSERT_EQ(sf_readf_double(file, normalised.data(), 3000), 3000);
    sf_close(file);
    std::vector<std::int16_t> expected;
    for (double x : normalised) {
      // Floor matches an arithmetic right shift, truncation does not: the 24-bit value -1 scales
      // to -1/256, which floor and a shift by 8 both turn into -1, but truncation into 0.
      expected.push_back(static_cast<std::int16_t>(std::clamp(std::floor(x * 32768.0), -32768.0, 32767.0)));
    }
    EXPECT_EQ(ReadAudio(path).samples, expected) << std::hex << format;
    std::remove(path.c_str());
  }
}

}  // namespace
}  // namespace korimbal::transcription

namespace korimbal::transcription {
namespace {

// A long PCM file read in pieces on several threads gives the samples of
// one reading, for containers whose frames are sought directly and for
// FLAC, whose seeks decode.
TEST(ReadRecording, ReadsLongFilesInPiecesWithTheSamplesOfOneReading) {
  const int formats[] = {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
                         SF_FORMAT_AIFF | SF_FORMAT_PCM_S8};
  // 786509 frames do not divide evenly by 2, 3 or 16, so uneven pieces are covered as well.
  const std::int64_t frames = 3 * (1 << 18) + 77;
  std::vector<double> samples(static_cast<size_t>(2 * frames));
  for (size_t i = 0; i < samples.size(); ++i) {
    // An irregular signal, so that a piece read from the wrong position gives different samples.
    // The products i * i reach about 2.5 * 10^12 and need a 64-bit size_t.
    samples[i] = 0.6 * std::sin(0.001 * static_cast<double>(i * i % 100003)) * ((i % 2) ? 0.5 : 1.0);
  }
  for (const int format : formats) {
    const std::string path = TempPath("pieces.snd");
    WriteFile(path, format, 44100, 2, samples);
    const Recording one = ReadRecording(path, 1);
    // Fixes the full length first; otherwise readings that all stopped early could still agree
    // with each other.
    ASSERT_EQ(one.frames(), frames);
    for (int threads : {2, 3, 16}) {
      const Recording many = ReadRecording(path, threads);
      EXPECT_TRUE(many.mono == one.mono) << std::hex << format << " on " << threads << " threads";
    }
    std::remove(path.c_str());
  }
}

}  // namespace
}  // namespace korimbal::transcription
