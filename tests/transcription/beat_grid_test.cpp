// The beat grid and its tempo map: beats, bars and the pickup bar, ticks
// whose seconds are the recording's.
#include "beat_grid.h"

#include <gtest/gtest.h>

namespace korimbal::transcription {
namespace {

TEST(BeatGrid, BeatsAndBarsFollowTheFirstDownbeat) {
  // 120 bpm, first downbeat at 1.25 s, 6 s long: a pickup bar of 1.25 s.
  BeatGrid grid;
  grid.tempo = 120;
  grid.downbeat = 1.25;
  grid.seconds = 6;
  EXPECT_EQ(grid.Beats(), (std::vector<double>{0.25, 0.75, 1.25, 1.75, 2.25, 2.75, 3.25, 3.75,
                                               4.25, 4.75, 5.25, 5.75}));
  using Bars = std::vector<std::pair<double, double>>;
  EXPECT_EQ(grid.Bars(), (Bars{{0, 1.25}, {1.25, 3.25}, {3.25, 5.25}, {5.25, 6}}));
  EXPECT_EQ(grid.Downbeats(), (std::vector<double>{1.25, 3.25, 5.25}));
  grid.downbeat = 0;
  EXPECT_EQ(grid.Bars(), (Bars{{0, 2}, {2, 4}, {4, 6}}));
  EXPECT_EQ(grid.Downbeats(), (std::vector<double>{0, 2, 4}));
}

TEST(TempoMap, PutsTheFirstDownbeatOnTheBarLineOfBarTwo) {
  BeatGrid grid;
  grid.tempo = 96;
  grid.downbeat = 0.643;
  const TempoMap map(grid);
  EXPECT_EQ(map.DownbeatTick(), 3840);
  EXPECT_DOUBLE_EQ(map.Ticks(0.643), 3840);
  EXPECT_DOUBLE_EQ(map.Ticks(0.643 + 60.0 / 96), 3840 + 960);
  // The library's pieces and the MIDI file's tempos say the same.
  const std::vector<TempoSegment> pieces = map.LibraryPieces();
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_DOUBLE_EQ(pieces[1].tick, 3840);
  EXPECT_DOUBLE_EQ(pieces[1].timeMs, 643);
  EXPECT_DOUBLE_EQ(pieces[1].slope, 960 * 96 / 60000.0);
  const MidiSong song = map.Song();
  ASSERT_EQ(song.tempos.size(), 2u);
  EXPECT_EQ(song.tempos[1].tick, 3840);
  EXPECT_EQ(song.tempos[1].microsecondsPerQuarter, 625000);
  EXPECT_NEAR(song.Seconds(3840), 0.643, 1e-6);
  // No pickup bar when the downbeat is at 0.
  grid.downbeat = 0;
  EXPECT_EQ(TempoMap(grid).DownbeatTick(), 0);
  EXPECT_EQ(TempoMap(grid).Song().tempos.size(), 1u);
}

}  // namespace
}  // namespace korimbal::transcription
