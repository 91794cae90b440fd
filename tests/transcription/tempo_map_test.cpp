// Tracked beats in musical time: bars from the downbeats, a tempo map whose
// seconds are the recording's, one tempo event per steady stretch, and a
// shorter first bar at the piece's tempo.
#include "tempo_map.h"
#include "korimbal/transcription/writers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korimbal::transcription {
namespace {

// The tick of the first downbeat: the bar line of the first bar that begins
// on one (the second where the time before it is a bar of its own).
std::int64_t DownbeatTick(const TempoMap& map, const BeatGrid& grid) { return map.BarTick(grid.HasPickup() ? 1 : 0); }

// Six beats a bar are the onsets' eighths of 6/8; unitsPerBeat 3 the
// model's dotted quarters.
BeatGrid Steady(double bpm, double first, int count, int beatsPerBar, int firstDownbeat, int unitsPerBeat = 1) {
  BeatGrid grid;
  for (int k = 0; k < count; ++k) grid.beats.push_back(first + k * 60.0 / bpm);
  grid.beatsPerBar = beatsPerBar;
  grid.beatUnit = beatsPerBar == 6 || unitsPerBeat == 3 ? 8 : 4;
  grid.unitsPerBeat = unitsPerBeat;
  grid.firstDownbeat = firstDownbeat;
  grid.tempo = bpm;
  return grid;
}

TEST(BeatGrid, BarsRunFromDownbeatToDownbeat) {
  // 120 bpm from 0.25 s, 3/4, the first downbeat on the third beat (1.25 s).
  const BeatGrid grid = Steady(120, 0.25, 11, 3, 2);
  EXPECT_DOUBLE_EQ(grid.Downbeat(), 1.25);
  EXPECT_EQ(grid.Downbeats(), (std::vector<double>{1.25, 2.75, 4.25}));
  using Bars = std::vector<std::pair<double, double>>;
  EXPECT_EQ(grid.Bars(grid.beats.back() + 0.3), (Bars{{0, 1.25}, {1.25, 2.75}, {2.75, 4.25}, {4.25, 5.55}}));
  const BeatGrid none;
  EXPECT_FALSE(none.HasTempo());
  EXPECT_TRUE(none.Bars(10).empty());
  EXPECT_EQ(none.Downbeat(), 0);
}

TEST(TempoMap, WithoutBeatsIs120BpmInFourFour) {
  const BeatGrid grid;
  const TempoMap map{grid};
  ASSERT_EQ(map.Song().tempos.size(), 1u);
  EXPECT_EQ(map.Song().tempos[0].microsecondsPerQuarter, 500000);
  ASSERT_EQ(map.Song().timeSignatures.size(), 1u);
  EXPECT_EQ(map.Song().timeSignatures[0].numerator, 4);
  EXPECT_EQ(DownbeatTick(map, grid), 0);
}

struct PickupCase {
  const char* name;
  double bpm;
  double firstBeat;
  int beatsPerBar;
  int firstDownbeat;
  std::int64_t downbeatTick;
  std::vector<MidiTimeSignature> signatures;
  int unitsPerBeat = 1;
};

TEST(TempoMap, TheTimeBeforeTheFirstDownbeatIsAShorterBarAtThePiecesTempo) {
  const PickupCase cases[] = {
      // 96 bpm, downbeat at 0.643 s: 1.03 beats, 16 64ths: a bar of 1/4.
      {"a beat of lead-in", 96, 0.643, 4, 0, 960, {{0, 1, 4}, {960, 4, 4}}},
      // 3/4 at 120, first beat 0.25 s, downbeat on the third: 1.25 s = 2.5
      // beats, 40 64ths: 5/8.
      {"two beats of pickup", 120, 0.25, 3, 2, 2400, {{0, 5, 8}, {2400, 3, 4}}},
      // 6/8 at 180 (eighths), downbeat at 3 s: one whole bar of 2 s, then
      // 1 s = 3 eighths = 24 64ths, 3/8.
      {"a bar and a half of silence", 180, 3.0, 6, 0, 1440 + 2880, {{0, 3, 8}, {1440, 6, 8}}},
      // Downbeat at 5 ms: too short for a bar of its own; the first bar absorbs it.
      {"a downbeat at 5 ms", 120, 0.005, 4, 0, 0, {{0, 4, 4}}},
      // 6/8 of two dotted quarters at 60, the downbeat on the second beat
      // (1 s): a bar of 3/8 (24 64ths, 1440 ticks) before it.
      {"6/8 in dotted quarters", 60, 0, 2, 1, 1440, {{0, 3, 8}, {1440, 6, 8}}, 3},
      // 12/8: four dotted quarters a bar.
      {"12/8 in dotted quarters", 50, 0, 4, 0, 0, {{0, 12, 8}}, 3},
  };
  for (const PickupCase& c : cases) {
    const BeatGrid grid = Steady(c.bpm, c.firstBeat, 40, c.beatsPerBar, c.firstDownbeat, c.unitsPerBeat);
    const TempoMap map(grid);
    const MidiSong& song = map.Song();
    EXPECT_EQ(DownbeatTick(map, grid), c.downbeatTick) << c.name;
    ASSERT_EQ(song.timeSignatures.size(), c.signatures.size()) << c.name;
    for (size_t i = 0; i < c.signatures.size(); ++i) {
      EXPECT_EQ(song.timeSignatures[i].tick, c.signatures[i].tick) << c.name;
      EXPECT_EQ(song.timeSignatures[i].numerator, c.signatures[i].numerator) << c.name;
      EXPECT_EQ(song.timeSignatures[i].denominator, c.signatures[i].denominator) << c.name;
    }
    // One tempo for the steady piece, its shorter first bar included: the
    // piece's, within what the 64ths' rounding spreads over its 40 beats.
    ASSERT_EQ(song.tempos.size(), 1u) << c.name;
    const double beatQuarters = c.unitsPerBeat == 3 ? 1.5 : c.beatsPerBar == 6 ? 0.5 : 1;
    const double pieceUs = 60e6 / c.bpm / beatQuarters;
    EXPECT_NEAR(static_cast<double>(song.tempos.front().microsecondsPerQuarter) / pieceUs, 1, 0.002) << c.name;
    // Every beat from the downbeat on lies on its beat's tick, at its own
    // seconds at the last beat and within half a 64th before (a 64th is a
    // sixteenth of a quarter).
    const double halfSixtyFourth = pieceUs * 1e-6 / 32;
    for (size_t k = static_cast<size_t>(c.firstDownbeat); k < grid.beats.size(); ++k) {
      const std::int64_t tick = DownbeatTick(map, grid) + static_cast<std::int64_t>(k - c.firstDownbeat) *
                                                          static_cast<std::int64_t>(960 * beatQuarters);
      const double tolerance = k + 1 == grid.beats.size() ? 1e-3 : halfSixtyFourth + 1e-6;
      EXPECT_NEAR(song.Seconds(tick), grid.beats[k], tolerance) << c.name << " beat " << k;
    }
    EXPECT_NEAR(song.Seconds(c.downbeatTick), grid.Downbeat(), halfSixtyFourth + 1e-6) << c.name;
  }
}

TEST(TempoMap, OneTempoEventWhereTheTempoChangesNotPerBeat) {
  // 100 bpm up to beat 16, then 130 bpm, each beat off by up to 8 ms.
  BeatGrid grid;
  double t = 0.5;
  for (int k = 0; k < 32; ++k) {
    grid.beats.push_back(t + ((k * 7) % 5 - 2) * 0.004);
    t += 60.0 / (k < 16 ? 100 : 130);
  }
  grid.beatsPerBar = 4;
  const TempoMap map(grid);
  const MidiSong& song = map.Song();
  // The first tempo (the pickup's too), the second.
  ASSERT_EQ(song.tempos.size(), 2u);
  EXPECT_NEAR(60e6 / static_cast<double>(song.tempos[0].microsecondsPerQuarter), 100, 1);
  EXPECT_NEAR(60e6 / static_cast<double>(song.tempos[1].microsecondsPerQuarter), 130, 1.5);
  EXPECT_EQ(song.tempos[1].tick, DownbeatTick(map, grid) + 16 * 960);
  for (double b : grid.beats) EXPECT_NEAR(song.Seconds(std::llround(map.Ticks(b))), b, 1e-3);
  // The library's pieces say what the MIDI file says.
  const std::vector<TempoSegment> pieces = map.LibraryPieces();
  ASSERT_EQ(pieces.size(), song.tempos.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_DOUBLE_EQ(pieces[i].tick, static_cast<double>(song.tempos[i].tick));
    EXPECT_NEAR(pieces[i].timeMs, song.Seconds(song.tempos[i].tick) * 1000, 1e-9);
    EXPECT_DOUBLE_EQ(pieces[i].slope, 960 * 1000.0 / static_cast<double>(song.tempos[i].microsecondsPerQuarter));
  }
}

TEST(TempoMap, AStrayLastBeatKeepsTheSteadyPiecesOneTempo) {
  // 150 bpm in 3/4, beats off by up to 6 ms; the last beat, where the
  // recording fades, 19 ms early: one tempo. The same last beats slowing to
  // 120 bpm for two bars: a second tempo where the slowing starts.
  for (const bool slowing : {false, true}) {
    BeatGrid grid;
    double t = 0.4;
    for (int k = 0; k < 26; ++k) {
      grid.beats.push_back(t + ((k * 7) % 5 - 2) * 0.003 - (k == 25 && !slowing ? 0.019 : 0));
      t += 60.0 / (slowing && k >= 19 ? 120 : 150);
    }
    grid.beatsPerBar = 3;
    const TempoMap map(grid);
    EXPECT_EQ(map.Song().tempos.size(), slowing ? 2u : 1u) << slowing;
  }
}

TEST(TempoMap, BarsBeginOnTheirBarLinesInTicks) {
  // 3/4 at 120 with two beats before the downbeat (5/8 of lead-in), and the
  // same from the first beat on.
  const TempoMap lead(Steady(120, 0.25, 20, 3, 2));
  EXPECT_EQ(lead.BarTick(0), 0);
  EXPECT_EQ(lead.BarTick(1), 2400);
  EXPECT_EQ(lead.BarTick(3), 2400 + 2 * 2880);
  const TempoMap none(Steady(120, 0, 20, 3, 0));
  EXPECT_EQ(none.BarTick(0), 0);
  EXPECT_EQ(none.BarTick(2), 2 * 2880);
}

TEST(TranscriptionSong, ChordMarkersStandOnBarLinesAndNBarsCarryNone) {
  // 3/4 at 120 from 0.25 s, the downbeat on the third beat (5/8 of lead-in):
  // bars [0, 1.25) [1.25, 2.75) [2.75, 4.25) [4.25, 5.75) [5.75, 7.25) ...
  Transcription t;
  t.grid = Steady(120, 0.25, 20, 3, 2);
  const auto bars = t.grid.Bars(t.seconds);
  const char* labels[] = {"N", "C:maj", "C:maj", "N", "C:maj", "G:7"};
  for (std::size_t i = 0; i < 6; ++i) t.chords.push_back({bars[i].first, bars[i].second, labels[i]});
  t.key = Key{0, false};
  t.notes.push_back({1.25, 1.6, 60, 90, 0.9});
  const MidiSong song = TranscriptionSong(t);
  // C at bar 1, C again after the N bar (bar 4), G:7 at bar 5; each on its
  // bar line: 2400 ticks of lead-in, then 2880 a bar.
  ASSERT_EQ(song.markers.size(), 3u);
  EXPECT_EQ(song.markers[0].tick, 2400);
  EXPECT_EQ(song.markers[1].tick, 2400 + 3 * 2880);
  EXPECT_EQ(song.markers[2].tick, 2400 + 4 * 2880);
  EXPECT_EQ(song.markers[2].text, "G:7");
  // The notes in a track of their own, on the same clock: the downbeat's
  // note on the bar line.
  ASSERT_EQ(song.tracks.size(), 1u);
  EXPECT_EQ(song.tracks[0].name, "notes");
  EXPECT_EQ(song.tracks[0].notes[0].startTick, 2400);
  EXPECT_EQ(song.key->sharps, 0);
}

TEST(TempoMap, ARampGetsAFewTempoEventsThatKeepTheBeatsOnTheirTicks) {
  // From 80 to 120 bpm over 48 beats.
  BeatGrid grid;
  double t = 0;
  for (int k = 0; k < 48; ++k) {
    grid.beats.push_back(t);
    t += 60.0 / (80 * std::pow(1.5, k / 47.0));
  }
  const TempoMap map(grid);
  EXPECT_GT(map.Song().tempos.size(), 3u);
  EXPECT_LT(map.Song().tempos.size(), 24u);
  for (size_t k = 0; k < grid.beats.size(); ++k) {
    EXPECT_NEAR(map.Ticks(grid.beats[k]), static_cast<double>(k) * 960, 960 * 0.06) << k;
  }
}

}  // namespace
}  // namespace korimbal::transcription
