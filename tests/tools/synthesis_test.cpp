#include "synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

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
  song.notes = {{960, 1920, 69, 100, 0}};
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
  song.notes = {{0, 960, 60, 100, 0}, {0, 960, 64, 100, 0}, {480, 1440, 67, 100, 0}};
  const Audio audio = RenderSong(song, SynthOptions{});
  const auto [first, end] = SoundingSpan(audio);
  EXPECT_GE(first, 0);
  EXPECT_NEAR(static_cast<double>(end) / 44100, 0.76, 0.011);  // 0.75 s plus the fade
  int peak = 0;
  for (std::int16_t s : audio.samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_GT(peak, 2 * 1920);  // more than one voice at a time
}

}  // namespace
}  // namespace korimbal::cli
