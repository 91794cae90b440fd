#include "synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "errors.h"

namespace korimbal::cli {
namespace {

// The first and one past the last sample that is not silent.
std::pair<std::int64_t, std::int64_t> SoundingSpan(const Audio& audio) {
  std::int64_t first = -1, last = -1;
  for (std::int64_t i = 0; i < audio.frames(); ++i) {
    if (audio.samples[static_cast<size_t>(i)] != 0) {
      if (first < 0) first = i;
      last = i;
    }
  }
  return {first, last + 1};
}

TEST(RenderSong, NoteSoundsFromItsStartToItsEnd) {
  MidiSong song;  // 120 bpm, 960 ticks per quarter: a quarter is 0.5 s
  song.tracks = {{"", -1, {{960, 1920, 69, 100, 0}}}};
  SynthOptions options;
  options.waveform = 3;
  const Audio audio = RenderSong(song, options);
  EXPECT_EQ(audio.channels, 1);
  const auto [first, end] = SoundingSpan(audio);
  // Starts at 0.5 s within one 10 ms block; the fade-out ends 10 ms after 1 s.
  EXPECT_NEAR(static_cast<double>(first) / 44100, 0.5, 0.011);
  EXPECT_NEAR(static_cast<double>(end) / 44100, 1.01, 0.011);
}

TEST(RenderSong, OverlappingNotesMixAndEveryNoteIsReleased) {
  MidiSong song;
  song.tracks = {{"", -1, {{0, 960, 60, 100, 0}, {0, 960, 64, 100, 0}, {480, 1440, 67, 100, 0}}}};
  const Audio audio = RenderSong(song, SynthOptions{});
  const auto [first, end] = SoundingSpan(audio);
  EXPECT_GE(first, 0);
  EXPECT_NEAR(static_cast<double>(end) / 44100, 0.76, 0.011);  // 0.75 s plus the fade
  int peak = 0;
  for (std::int16_t s : audio.samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_GT(peak, 2 * 1920);  // more than one voice at a time
}

TEST(RenderSong, LengthsBeyondTheLimitsAreRefusedBeforeRendering) {
  // 120 bpm, 960 ticks a quarter: 1920 ticks a second. A voice sounds 20 ms
  // past its note's end.
  struct Case {
    const char* what;
    std::vector<MidiNote> notes;
    bool accepted;
  };
  const std::int64_t hour = 3600 * 1920;
  const std::vector<Case> cases = {
      {"one note ending 40 ms before the hour", {{0, hour - 1920 / 25, 60, 100, 0}}, true},
      {"one note ending at the hour", {{0, hour, 60, 100, 0}}, false},
      // 25 notes of 59 minutes: 24.6 hours of voice time.
      {"a day of voice time", std::vector<MidiNote>(25, {0, hour - 60 * 1920, 60, 100, 0}), false},
      {"23 hours of voice time", std::vector<MidiNote>(23, {0, hour - 60 * 1920, 60, 100, 0}), true},
      // A tick count that, at 192 kHz, would overflow 64-bit sample positions.
      {"a note ending after 10^13 hours", {{0, std::int64_t{1} << 62, 60, 100, 0}}, false},
  };
  for (const Case& c : cases) {
    MidiSong song;
    song.tracks = {{"", -1, c.notes}};
    if (c.accepted) {
      EXPECT_NO_THROW(CheckRenderLength(song, "song.mid")) << c.what;
      continue;
    }
    try {
      CheckRenderLength(song, "song.mid");
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("song.mid: ", 0), 0u) << e.what();
    }
    EXPECT_THROW(RenderSong(song, SynthOptions{}), InputError) << c.what;
  }
}

}  // namespace
}  // namespace korimbal::cli
