/*
 * Runs ConvWavFormat on real files: a test assembles the input byte by byte in memory, writes it
 * to a folder of its own, converts it, then checks the return code and the bytes of the output.
 * Because the builder does not compare declared sizes with contents, the same calls produce valid,
 * truncated and contradictory files. The tests pin down three results: 0 with a 16-bit file, -2
 * for input content that is refused, leaving an existing but empty output, and -1 for paths,
 * memory or writes that fail. After -1 no new regular output file may remain, and an input named
 * as its own output must keep its bytes.
 */
#include "effects/wave_file.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "failing_allocator.h"
#include "korimbal.h"
#include "wav_output_check.h"

namespace korimbal::effects {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Format tags as stored in the first field of a WAV "fmt " chunk.
constexpr std::uint16_t kInteger = 1;
constexpr std::uint16_t kFloat = 3;

// Builds the bytes of a file, multi-byte fields little-endian.
class ByteBuilder {
 public:
  // Copies exactly four characters and no terminator, so shorter identifiers carry their padding
  // space, as "fmt " and "AVI " do.
  ByteBuilder& Id(const char* four) {
    bytes_.insert(bytes_.end(), four, four + 4);
    return *this;
  }
  ByteBuilder& U8(std::uint8_t value) {
    bytes_.push_back(value);
    return *this;
  }
  ByteBuilder& Raw(std::initializer_list<std::uint8_t> values) {
    bytes_.insert(bytes_.end(), values);
    return *this;
  }
  ByteBuilder& U16(std::uint16_t value) { return Le(value, 2); }
  ByteBuilder& U32(std::uint32_t value) { return Le(value, 4); }
  // Keeps the low three bytes of the two's complement value: 0x123456 becomes 56 34 12, and -1
  // becomes FF FF FF.
  ByteBuilder& Int24(std::int32_t value) { return Le(static_cast<std::uint32_t>(value), 3); }
  // Values go out in the order given, so for stereo the list alternates left and right.
  ByteBuilder& Int24s(std::initializer_list<std::int32_t> values) {
    for (std::int32_t v : values) Int24(v);
    return *this;
  }
  ByteBuilder& Int32(std::int32_t value) { return Le(static_cast<std::uint32_t>(value), 4); }
  // The bit pattern is stored, not the converted number: 1.0f is 0x3F800000 and becomes 00 00 80
  // 3F.
  ByteBuilder& Float32(float value) { return Le(std::bit_cast<std::uint32_t>(value), 4); }
  ByteBuilder& Float64(double value) { return Le(std::bit_cast<std::uint64_t>(value), 8); }
  // "RIFF", a size field (not read by the converter) and "WAVE".
  ByteBuilder& RiffWave() { return Id("RIFF").U32(0).Id("WAVE"); }
  // Writes the 8-byte header alone. The caller appends the body and, after an odd size, the pad
  // byte; nothing ties `size` to what follows, which lets a test claim 600 bytes and supply 15.
  ByteBuilder& Chunk(const char* id, std::uint32_t size) { return Id(id).U32(size); }
  // A "fmt " chunk of `size` bytes: the 16 bytes of fields, then zeros.
  ByteBuilder& Fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                   std::uint16_t bits, std::uint32_t size = 16) {
    // Bytes per frame, for example 2 * 24 / 8 = 6. The byte rate on the next line is a 32-bit
    // product and wraps for very high sample rates.
    const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
    Chunk("fmt ", size).U16(tag).U16(channels).U32(rate).U32(rate * align).U16(align).U16(bits);
    // With size 18 this adds two zero bytes, an extension length of 0. A size below 16 would still
    // get all 16 bytes of fields, so a test of a short chunk has to write its fields itself.
    for (std::uint32_t i = 16; i < size; ++i) U8(0);
    return *this;
  }
  // Returns a copy, so the result of a chain that starts from a temporary ByteBuilder outlives
  // that temporary.
  Bytes bytes() const { return bytes_; }

 private:
  // The value is 64 bits wide so that the largest shift, 56 for the eighth byte of a double, is
  // defined.
  ByteBuilder& Le(std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return *this;
  }
  Bytes bytes_;
};

// Inside this namespace `testing` means korimbal::testing; GoogleTest has to be written
// `::testing`. Neither this reader nor the 16-bit one checks bounds.
std::uint32_t Le32At(const Bytes& b, std::size_t at) { return testing::WavLe32At(b.data(), at); }

std::uint16_t Le16At(const Bytes& b, std::size_t at) { return testing::WavLe16At(b.data(), at); }

// The 16-bit samples after the 44-byte header.
std::vector<std::int16_t> SamplesOf(const Bytes& file) {
  std::vector<std::int16_t> samples;
  // Comparing at + 1 with the size leaves out a lone last byte and gives no samples for a file
  // shorter than the header.
  for (std::size_t at = kWavHeaderSize; at + 1 < file.size(); at += 2) {
    samples.push_back(static_cast<std::int16_t>(Le16At(file, at)));
  }
  return samples;
}

// A 16-bit PCM WAV file whose header sizes match its length.
::testing::AssertionResult IsSixteenBitWavOfItsLength(const Bytes& file) {
  // Tested first so that an empty or cut-off output is reported as such and not as a header
  // mismatch.
  if (file.size() < kWavHeaderSize) return ::testing::AssertionFailure() << "no header";
  const bool ok = testing::IsSixteenBitWavOfItsLength(file.data(), file.size());
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "header does not match a file of " << file.size() << " bytes";
}

// Each test works in a folder of its own under the system's temporary folder.
class ConvWavFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps test processes that run at the same time apart. The folder is removed
    // before it is created because an aborted earlier process with the same id may have left one
    // behind.
    dir_ = fs::temp_directory_path() /
           ("korimbal_wav_" + std::string(test->name()) + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code the removal does not throw, so a folder that cannot be deleted does not
    // fail the test.
    std::error_code error;
    fs::remove_all(dir_, error);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string In() const { return Path("in.wav"); }
  std::string Out() const { return Path("out.wav"); }

  static void Write(const std::string& path, const Bytes& bytes) {
    // The stream is closed on return, so its buffer has been flushed before a conversion opens the
    // file.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  static Bytes Read(const std::string& path) {
    // A file that cannot be opened also reads as empty. Tests that must tell a missing output from
    // an empty one ask fs::exists.
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  // Writes the input and converts it to Out().
  std::int32_t Convert(const Bytes& input) {
    // Input and output paths are the same for all calls within a test, so from the second call on
    // the converter meets an output left by the previous one and has to replace it.
    Write(In(), input);
    return ::ConvWavFormat(In().c_str(), Out().c_str());
  }

  fs::path dir_;
};

TEST_F(ConvWavFormatTest, TwentyFourBitStereoBecomesSixteenBitStereo) {
  // 48000 Hz, 6000 data bytes: 1000 frames, S = 2000 samples.
  ByteBuilder input;
  input.RiffWave().Fmt(kInteger, 2, 48000, 24).Chunk("data", 6000);
  for (std::int32_t frame = 0; frame < 1000; ++frame) {
    // Runs from -16000 to 15968; times 256 this stays within 24 bits.
    const std::int32_t left = 32 * frame - 16000;
    // The nonzero low bytes show how they are dropped. For left = -16000 the sample is -4095910,
    // and a shift by 8 gives -16000 where division toward zero would give -15999. The right
    // channel mirrors the left, which exposes swapped channels.
    input.Int24(left * 256 + 0x5A).Int24(-left * 256 + 0xA5);
  }
  ASSERT_EQ(Convert(input.bytes()), 0);

  const Bytes output = Read(Out());
  ASSERT_EQ(output.size(), 44u + 4000u);
  // clang-format off
  const Bytes expectedHeader = {
      'R', 'I', 'F', 'F', 0xC4, 0x0F, 0, 0,     // RIFF size 4036
      'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
      1, 0, 2, 0,                               // integer PCM, 2 channels
      0x80, 0xBB, 0, 0,                         // 48000 Hz
      0x00, 0xEE, 0x02, 0x00,                   // 192000 bytes per second
      4, 0, 16, 0,                              // 4 bytes per frame, 16 bits
      'd', 'a', 't', 'a', 0xA0, 0x0F, 0, 0};    // 4000 data bytes
  // clang-format on
  EXPECT_EQ(Bytes(output.begin(), output.begin() + 44), expectedHeader);
  const std::vector<std::int16_t> samples = SamplesOf(output);
  ASSERT_EQ(samples.size(), 2000u);
  for (std::int32_t frame = 0; frame < 1000; ++frame) {
    const std::int32_t left = 32 * frame - 16000;
    ASSERT_EQ(samples[2 * frame], left) << frame;
    // -left * 256 + 0xA5 shifted right by 8 is -left.
    ASSERT_EQ(samples[2 * frame + 1], -left) << frame;
  }
}

TEST_F(ConvWavFormatTest, IntegerSamplesKeepTheirUpperTwoBytes) {
  const std::vector<std::int32_t> in24 = {0x7FFFFF, -0x800000, -1, 0x0001FF, 0x123456, -0x123456};
  // The low byte is cut off without rounding, toward minus infinity: 0x0001FF gives 1, and
  // -0x123456 gives -0x1235, not -0x1234.
  const std::vector<std::int16_t> out24 = {32767, -32768, -1, 1, 0x1234, -0x1235};
  ByteBuilder file24;
  file24.RiffWave().Fmt(kInteger, 1, 44100, 24).Chunk("data", 18);
  for (std::int32_t v : in24) file24.Int24(v);
  ASSERT_EQ(Convert(file24.bytes()), 0);
  EXPECT_EQ(SamplesOf(Read(Out())), out24);

  const std::vector<std::int32_t> in32 = {std::numeric_limits<std::int32_t>::max(),
                                          std::numeric_limits<std::int32_t>::min(),
                                          -1,
                                          0x0000FFFF,
                                          0x12345678,
                                          -0x12345678};
  // The same rule with 16 bits dropped: 0x0000FFFF, one short of a full output step, gives 0,
  // while -1 stays -1.
  const std::vector<std::int16_t> out32 = {32767, -32768, -1, 0, 0x1234, -0x1235};
  ByteBuilder file32;
  file32.RiffWave().Fmt(kInteger, 1, 44100, 32).Chunk("data", 24);
  for (std::int32_t v : in32) file32.Int32(v);
  ASSERT_EQ(Convert(file32.bytes()), 0);
  EXPECT_EQ(SamplesOf(Read(Out())), out32);
}

// One input value and its 16-bit result, which must be the same whether the value is stored as a
// float or as a double.
struct FloatCase {
  double value;
  std::int16_t expected;
};

class FloatSamples : public ConvWavFormatTest {
 protected:
  // Converts the values as 32-bit and as 64-bit float files, each with the
  // 18-byte "fmt " that float writers use.
  void ExpectConversions(const std::vector<FloatCase>& cases) {
    for (std::uint16_t bits : {std::uint16_t{32}, std::uint16_t{64}}) {
      SCOPED_TRACE(bits);
      ByteBuilder input;
      // The data size follows from the width: six values take 24 bytes as 32-bit floats and 48 as
      // 64-bit ones.
      input.RiffWave()
          .Fmt(kFloat, 1, 44100, bits, 18)
          .Chunk("data", static_cast<std::uint32_t>(cases.size() * bits / 8));
      for (const FloatCase& c : cases) {
        if (bits == 32) input.Float32(static_cast<float>(c.value));
        if (bits == 64) input.Float64(c.value);
      }
      ASSERT_EQ(Convert(input.bytes()), 0);
      const std::vector<std::int16_t> samples = SamplesOf(Read(Out()));
      ASSERT_EQ(samples.size(), cases.size());
      for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(samples[i], cases[i].expected) << cases[i].value;
      }
    }
  }
};

// 0.5 * 32767 = 16383.5 becomes 16383, and -0.5 becomes -16383, so truncation is symmetric here,
// unlike the shift used for integers. Full scale at -1.0 is -32767, not -32768.
TEST_F(FloatSamples, AreScaledBy32767AndTruncatedTowardZero) {
  ExpectConversions(
      {{1.0, 32767}, {-1.0, -32767}, {0.5, 16383}, {-0.5, -16383}, {0.25, 8191}, {0.0, 0}});
}

// Values below the range stop at -32768, one lower than -1.0 itself gives. 1e10 and the infinities
// do not fit a 32-bit integer even before narrowing, so the limit has to apply to the
// floating-point value.
TEST_F(FloatSamples, BeyondFullScaleAreLimitedNotWrapped) {
  const double inf = std::numeric_limits<double>::infinity();
  // 1.0001 * 32767 = 32770.3 would wrap around to -32766.
  ExpectConversions({{1.0001, 32767},
                     {-1.0001, -32768},
                     {2.0, 32767},
                     {-2.0, -32768},
                     {1e10, 32767},
                     {inf, 32767},
                     {-inf, -32768}});
}

TEST_F(FloatSamples, NaNBecomesZero) {
  ExpectConversions({{std::numeric_limits<double>::quiet_NaN(), 0}, {1.0, 32767}});
}

// Each case departs from an accepted format in a single property. 16-bit integer input is refused
// too, although it already has the output's sample format.
TEST_F(ConvWavFormatTest, FormatsOutsideTheAcceptedOnesAreRefusedWithAnEmptyOutput) {
  struct Case {
    const char* name;
    std::uint16_t tag;
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint16_t bits;
  };
  const Case cases[] = {
      {"16-bit integer", kInteger, 2, 44100, 16}, {"8-bit integer", kInteger, 1, 44100, 8},
      {"extensible tag", 0xFFFE, 2, 44100, 24},   {"no channels", kInteger, 0, 44100, 24},
      {"3 channels", kInteger, 3, 44100, 24},     {"rate 0", kInteger, 2, 0, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteBuilder input;
    input.RiffWave().Fmt(c.tag, c.channels, c.rate, c.bits).Chunk("data", 48);
    for (int i = 0; i < 48; ++i) input.U8(0x11);
    EXPECT_EQ(Convert(input.bytes()), -2);
    // Checked with ASSERT because fs::file_size throws when the file is missing.
    ASSERT_TRUE(fs::exists(Out()));
    EXPECT_EQ(fs::file_size(Out()), 0u);
  }
}

TEST_F(ConvWavFormatTest, FilesThatAreNotRiffWaveOrHaveNoDataAreRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // The 11-byte file stops one byte short of the 12-byte RIFF header. A declared data length of 0
  // is refused rather than turned into a WAV file without samples.
  const Case cases[] = {
      {"empty file", {}},
      {"11 bytes", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}},
      {"RIFX", ByteBuilder().Id("RIFX").U32(0).Id("WAVE").Fmt(kInteger, 1, 8000, 24).bytes()},
      {"AVI", ByteBuilder().Id("RIFF").U32(0).Id("AVI ").Fmt(kInteger, 1, 8000, 24).bytes()},
      {"data length 0",
       ByteBuilder().RiffWave().Fmt(kInteger, 1, 8000, 24).Chunk("data", 0).bytes()},
      // No format has been read when "data" is reached.
      {"fmt after data",
       ByteBuilder().RiffWave().Chunk("data", 3).Int24(7).U8(0).Fmt(kInteger, 1, 8000, 24).bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Convert(c.bytes), -2);
    ASSERT_TRUE(fs::exists(Out()));
    EXPECT_EQ(fs::file_size(Out()), 0u);
  }
}

// Tag and width are judged as a pair: 64 bits is accepted for float only, and 24 bits for integer
// only.
TEST_F(ConvWavFormatTest, SixtyFourBitIntegerAndTwentyFourBitFloatSamplesAreRefused) {
  const Bytes int64 =
      ByteBuilder().RiffWave().Fmt(kInteger, 1, 8000, 64).Chunk("data", 8).U32(0).U32(0).bytes();
  const Bytes float24 =
      ByteBuilder().RiffWave().Fmt(kFloat, 1, 8000, 24).Chunk("data", 3).Int24(0).bytes();
  EXPECT_EQ(Convert(int64), -2);
  EXPECT_EQ(fs::file_size(Out()), 0u);
  EXPECT_EQ(Convert(float24), -2);
  EXPECT_EQ(fs::file_size(Out()), 0u);
}

TEST_F(ConvWavFormatTest, FileEndingBeforeADataChunkIsRefused) {
  EXPECT_EQ(Convert(ByteBuilder().RiffWave().Fmt(kInteger, 1, 8000, 24).bytes()), -2);
  ASSERT_TRUE(fs::exists(Out()));
  EXPECT_EQ(fs::file_size(Out()), 0u);
}

TEST_F(ConvWavFormatTest, FmtChunkShorterThanSixteenBytesIsRefused) {
  // A 14-byte "fmt " lacks the bits field; the two bytes after it (24, 0,
  // the start of the next chunk's identifier) must not be taken for it.
  ByteBuilder input;
  input.RiffWave().Chunk("fmt ", 14);
  input.U16(kInteger).U16(1).U32(8000).U32(24000).U16(3);
  // The rest describes a valid mono 24-bit file, so code that read 24, 0 as the missing field
  // would convert it and return 0.
  input.Raw({24, 0, 'x', 'x'}).U32(0);
  input.Chunk("data", 3).Int24(0x123456);
  EXPECT_EQ(Convert(input.bytes()), -2);
  EXPECT_EQ(fs::file_size(Out()), 0u);
}

// The first format, 16-bit integer, would be refused by itself. A format may therefore be judged
// only once "data" is reached, using the last one read.
TEST_F(ConvWavFormatTest, LaterFmtChunkOverridesAnEarlierOne) {
  ByteBuilder input;
  input.RiffWave()
      .Fmt(kInteger, 2, 8000, 16)
      .Fmt(kInteger, 1, 22050, 24)
      .Chunk("data", 3)
      .Int24(0x123456);
  ASSERT_EQ(Convert(input.bytes()), 0);
  const Bytes output = Read(Out());
  EXPECT_EQ(Le16At(output, 22), 1);
  EXPECT_EQ(Le32At(output, 24), 22050u);
  EXPECT_EQ(SamplesOf(output), std::vector<std::int16_t>{0x1234});
}

TEST_F(ConvWavFormatTest, OddSizedChunkIsFollowedByAPadByte) {
  ByteBuilder input;
  // If the pad byte were not skipped, the next identifier would be read as a zero byte and "dat",
  // and the data chunk would be missed.
  input.RiffWave()
      .Fmt(kInteger, 1, 8000, 24)
      .Chunk("LIST", 3)
      .Raw({'a', 'b', 'c', 0})  // 0: the pad byte
      .Chunk("data", 6)
      .Int24s({0x010203, -0x010203});
  ASSERT_EQ(Convert(input.bytes()), 0);
  EXPECT_EQ(SamplesOf(Read(Out())), (std::vector<std::int16_t>{0x0102, -0x0103}));
}

TEST_F(ConvWavFormatTest, DataLongerThanTheFileGivesTheWholeFramesPresent) {
  // The chunk claims 600 bytes; 2 frames of 6 bytes and half a frame follow.
  ByteBuilder input;
  input.RiffWave()
      .Fmt(kInteger, 2, 8000, 24)
      .Chunk("data", 600)
      .Int24s({0x0100, 0x0200, 0x0300, 0x0400, 0x0500});
  ASSERT_EQ(Convert(input.bytes()), 0);
  const Bytes output = Read(Out());
  // Two whole frames give 2 * 2 * 2 = 8 bytes. The header sizes must come from these, 36 + 8 = 44
  // and 8, and not from the claimed 600 bytes, which would make 400.
  ASSERT_EQ(output.size(), 44u + 8u);
  EXPECT_EQ(Le32At(output, 4), 44u);
  EXPECT_EQ(Le32At(output, 40), 8u);
  EXPECT_EQ(SamplesOf(output), (std::vector<std::int16_t>{1, 2, 3, 4}));
}

// Opening the output for writing would empty the input, so the two have to be recognised as one
// file before that. The names differ as text, and the hard link is a separate directory entry, so
// comparing paths is not enough.
TEST_F(ConvWavFormatTest, SameFileByAnyNameIsRefusedAndTheInputIsUntouched) {
  const Bytes original =
      ByteBuilder().RiffWave().Fmt(kInteger, 1, 8000, 24).Chunk("data", 3).Int24(0x4000).bytes();
  Write(In(), original);
  // The folder must exist for the path through "sub/.." to resolve.
  fs::create_directory(dir_ / "sub");
  fs::create_hard_link(In(), Path("hardlink.wav"));
  std::vector<std::string> names = {In(), (dir_ / "." / "in.wav").string(),
                                    (dir_ / "sub" / ".." / "in.wav").string(),
                                    Path("hardlink.wav")};
#if !defined(_WIN32)  // symbolic links need a privilege on Windows
  fs::create_symlink(In(), Path("symlink.wav"));
  names.push_back(Path("symlink.wav"));
#endif
  for (const std::string& output : names) {
    SCOPED_TRACE(output);
    EXPECT_EQ(::ConvWavFormat(In().c_str(), output.c_str()), -1);
    EXPECT_EQ(Read(In()), original);
  }
}

TEST_F(ConvWavFormatTest, HugeChunkSizesCannotHoldOrLoopTheScan) {
  // 12 + 8 + 0xFFFFFFF8 is 12 again in 32 bits: the scan would stay in
  // place; 36 + 8 + 0xFFFFFFE0 would send it back to the "fmt " at 12.
  const Bytes inPlace = ByteBuilder().RiffWave().Chunk("junk", 0xFFFFFFF8).bytes();
  const Bytes loop =
      ByteBuilder().RiffWave().Fmt(kInteger, 1, 8000, 24).Chunk("junk", 0xFFFFFFE0).bytes();
#if !defined(_WIN32)
  ::alarm(20);  // a scan that loops ends the test process instead of hanging the suite
#endif
  // Computed without wrapping, the next chunk position lies far beyond the end of either file, so
  // the scan ends without finding "data".
  EXPECT_EQ(Convert(inPlace), -2);
  EXPECT_EQ(Convert(loop), -2);
#if !defined(_WIN32)
  ::alarm(0);
#endif
  EXPECT_EQ(fs::file_size(Out()), 0u);
}

TEST_F(ConvWavFormatTest, SampleRateIsUnsignedAndTheByteRateWrapsAround) {
  struct Case {
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint32_t byteRate;
  };
  // The byte rate is rate * channels * 2 modulo 2^32: 0xFFFFFFFF * 2 leaves 0xFFFFFFFE, and
  // 0x80000000 * 4 leaves 0. Read as signed, both rates would be negative.
  for (const Case& c : {Case{1, 0xFFFFFFFF, 0xFFFFFFFE}, Case{2, 0x80000000, 0}}) {
    SCOPED_TRACE(c.rate);
    ByteBuilder input;
    input.RiffWave().Fmt(kInteger, c.channels, c.rate, 24).Chunk("data", 6).Int24(0).Int24(0);
    ASSERT_EQ(Convert(input.bytes()), 0);
    const Bytes output = Read(Out());
    EXPECT_EQ(Le32At(output, 24), c.rate);
    EXPECT_EQ(Le32At(output, 28), c.byteRate);
  }
}

#if !defined(_WIN32)  // file size limits and /dev/full are POSIX
// Limits the size of files this process writes; writes beyond the limit
// fail as on a full disk (with SIGXFSZ ignored).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // The signal is ignored before the limit drops, because its default action would end the
    // process at the first write past the limit.
    previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    // Only the soft limit changes. The hard limit stays, so the destructor can raise the soft one
    // again without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // A copy would restore the process-wide settings a second time, possibly while another limit is
  // in force.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  // Undoes the constructor in reverse order, so the lowered limit is never in force with the
  // previous signal handling.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int);
};

TEST_F(ConvWavFormatTest, WriteErrorReturnsMinusOneAndRemovesTheOutput) {
  ByteBuilder input;
  input.RiffWave().Fmt(kInteger, 1, 8000, 24).Chunk("data", 3 * 20000);
  for (int i = 0; i < 20000; ++i) input.Int24(i);
  // Written before the limit applies, since at 60044 bytes the input would be cut off as well.
  Write(In(), input.bytes());
  std::int32_t result = 0;
  {
    // The inner block ends the limit before the checks run, so that it does not affect files the
    // test framework may write.
    const FileSizeLimit limit(4096);  // the output would be 40044 bytes
    result = ::ConvWavFormat(In().c_str(), Out().c_str());
  }
  EXPECT_EQ(result, -1);
  EXPECT_FALSE(fs::exists(Out()));
}

TEST_F(ConvWavFormatTest, WriteErrorOnADeviceLeavesTheDevice) {
  // The output is a link to the device, so that a fault removes the link,
  // never the device.
  if (!fs::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fs::create_symlink("/dev/full", Path("full"));
  Write(In(),
        ByteBuilder().RiffWave().Fmt(kInteger, 1, 8000, 24).Chunk("data", 3).Int24(0).bytes());
  EXPECT_EQ(::ConvWavFormat(In().c_str(), Path("full").c_str()), -1);
  // is_symlink looks at the link itself and does not follow it. A regular output is removed after
  // a write error, but this one must stay.
  EXPECT_TRUE(fs::is_symlink(Path("full")));
}

#endif

TEST_F(ConvWavFormatTest, FilesThatCannotBeOpenedGiveMinusOne) {
  const Bytes valid =
      ByteBuilder().RiffWave().Fmt(kInteger, 1, 8000, 24).Chunk("data", 3).Int24(0).bytes();
  Write(In(), valid);
  EXPECT_EQ(::ConvWavFormat(Path("missing.wav").c_str(), Out().c_str()), -1);
  // The input has to be opened first; otherwise a missing input would leave an empty output
  // behind.
  EXPECT_FALSE(fs::exists(Out()));
  EXPECT_EQ(::ConvWavFormat(In().c_str(), Path("no/such/folder.wav").c_str()), -1);
  EXPECT_EQ(::ConvWavFormat(nullptr, Out().c_str()), -1);
  EXPECT_EQ(::ConvWavFormat(In().c_str(), nullptr), -1);
  EXPECT_FALSE(fs::exists(Out()));
  EXPECT_EQ(Read(In()), valid);
}

TEST_F(ConvWavFormatTest, ScratchMemoryThatCannotBeHadCreatesNoOutput) {
  Write(In(),
        ByteBuilder().RiffWave().Fmt(kInteger, 1, 8000, 24).Chunk("data", 3).Int24(0).bytes());
  // Both values must end alike, with -1 and no output at all, in contrast to refused content,
  // which leaves an empty file.
  for (int succeed : {0, 1}) {
    SCOPED_TRACE(succeed);
    const testing::FailingAllocator failing(succeed);
    EXPECT_EQ(::ConvWavFormat(In().c_str(), Out().c_str()), -1);
    EXPECT_FALSE(fs::exists(Out()));
  }
}

// A valid 24-bit stereo file with an odd-sized chunk before "data":
//   0 RIFF header, 12 "fmt " (24 bytes), 36 "LIST" of 5 bytes and a pad byte,
//   50 "data" header, 58 four frames of 6 bytes, 82 end.
Bytes ValidFile() {
  // The test below relies on these positions: size fields at 4, 16, 40 and 54, and the data body
  // at 58. Changing a chunk here means changing those numbers too.
  return ByteBuilder()
      .RiffWave()
      .Fmt(kInteger, 2, 44100, 24)
      .Chunk("LIST", 5)
      .Raw({'a', 'b', 'c', 'd', 'e', 0})
      .Chunk("data", 24)
      .Int24s({0x0100, -0x0100, 0x0200, -0x0200, 0x0300, -0x0300, 0x0400, -0x0400})
      .bytes();
}

TEST_F(ConvWavFormatTest, TruncatedAndCorruptedFilesGiveAValidOutputOrAnEmptyOne) {
  struct Case {
    std::string name;
    Bytes bytes;
    std::int32_t result;
    std::size_t samples;  // when converted
  };
  std::vector<Case> cases;
  const Bytes valid = ValidFile();
  ASSERT_EQ(valid.size(), 82u);
  // A cut at 70 leaves 12 data bytes: 12 / 6 * 2 = 4 samples. Cuts from 58 to 63 hold no whole
  // frame yet still succeed with a bare 44-byte header, unlike a declared data length of 0.
  for (std::size_t cut = 0; cut < valid.size(); ++cut) {
    // Cut before the data body: refused; inside it: the whole frames present.
    cases.push_back({"cut at " + std::to_string(cut), Bytes(valid.begin(), valid.begin() + cut),
                     cut < 58 ? -2 : 0, cut < 58 ? 0 : (cut - 58) / 6 * 2});
  }
  struct SizeField {
    const char* name;
    std::size_t offset;
    std::int32_t results[3];  // for sizes 0, 2^31 - 1, 2^32 - 1
  };
  // The RIFF size has no effect. A "fmt " size of 0 is too short, and the huge ones skip past
  // "data". With a LIST size of 0 the chunk's body is taken for a header whose size, 0x61640065,
  // leads past the end. An oversized data chunk is limited to the bytes present.
  const SizeField fields[] = {
      {"RIFF size", 4, {0, 0, 0}},
      {"fmt size", 16, {-2, -2, -2}},
      {"LIST size", 40, {-2, -2, -2}},
      {"data size", 54, {-2, 0, 0}},
  };
  const std::uint32_t sizes[] = {0, 0x7FFFFFFF, 0xFFFFFFFF};
  for (const SizeField& field : fields) {
    for (int i = 0; i < 3; ++i) {
      Bytes bytes = valid;
      for (std::size_t b = 0; b < 4; ++b) {
        bytes[field.offset + b] = static_cast<std::uint8_t>(sizes[i] >> (8 * b));
      }
      // The 8 samples are the four stereo frames; the number is compared only when the conversion
      // succeeds.
      cases.push_back(
          {std::string(field.name) + " " + std::to_string(sizes[i]), bytes, field.results[i], 8});
    }
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int32_t result = Convert(c.bytes);
    EXPECT_EQ(result, c.result);
    ASSERT_TRUE(result == 0 || result == -1 || result == -2) << result;
    const Bytes output = Read(Out());
    if (result == 0) {
      EXPECT_TRUE(IsSixteenBitWavOfItsLength(output));
      EXPECT_EQ(SamplesOf(output).size(), c.samples);
    } else {
      // Some refused cases follow successful ones on the same path, so this also shows that the
      // earlier output does not survive a refusal.
      EXPECT_TRUE(output.empty());
    }
  }
}

}  // namespace
}  // namespace korimbal::effects
