// Nothing to hear, nothing to say: a dither-only recording and plain noise
// get no tempo, key or chords, and a warning that says why; the JSON holds
// null for them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "korimbal/transcription/errors.h"

#include "korimbal/transcription/transcription.h"
#include "korimbal/transcription/writers.h"

namespace korimbal::transcription {
namespace {

Recording Noise(int amplitude, double seconds) {
  Recording r;
  r.sampleRate = 22050;
  r.channels = 1;
  std::uint32_t state = 99;
  for (int i = 0; i < static_cast<int>(seconds * r.sampleRate); ++i) {
    state = state * 1664525u + 1013904223u;
    r.mono.push_back(static_cast<std::int16_t>(static_cast<int>(state >> 16) % (2 * amplitude + 1) - amplitude));
  }
  return r;
}

TEST(Transcribe, ReportsNoTempoKeyOrChordsWhereThereIsNothingToHear) {
  struct Case {
    const char* name;
    Recording recording;
    const char* warning;
  };
  const Case cases[] = {
      {"dither at -84 dBFS", Noise(2, 10), "nothing to hear"},
      {"white noise at -6 dBFS", Noise(16000, 10), "no clear beat"},
  };
  for (const Case& c : cases) {
    const Transcription t = Transcribe(c.recording, TranscriptionOptions{});
    EXPECT_FALSE(t.grid.HasTempo()) << c.name;
    EXPECT_TRUE(t.chords.empty()) << c.name;
    ASSERT_FALSE(t.warnings.empty()) << c.name;
    EXPECT_NE(t.warnings[0].find(c.warning), std::string::npos) << t.warnings[0];
    const nlohmann::json json = nlohmann::json::parse(TranscriptionJson(t, "noise"));
    EXPECT_TRUE(json["tempo"].is_null()) << c.name;
    EXPECT_TRUE(json["meter"].is_null()) << c.name;
    EXPECT_TRUE(json["downbeat"].is_null()) << c.name;
    EXPECT_TRUE(json["chords"].is_null()) << c.name;
    EXPECT_TRUE(json["beats"].empty()) << c.name;
    EXPECT_EQ(json["warnings"].size(), t.warnings.size()) << c.name;
  }
  EXPECT_FALSE(Transcribe(cases[0].recording, TranscriptionOptions{}).key.has_value());
}

}  // namespace
}  // namespace korimbal::transcription
