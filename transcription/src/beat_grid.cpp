#include "beat_grid.h"

#include <algorithm>
#include <cmath>

namespace korimbal::transcription {

std::vector<double> BeatGrid::Beats() const {
  const double beat = BeatSeconds();
  std::vector<double> beats;
  for (double t = downbeat - std::floor(downbeat / beat) * beat; t < seconds; t += beat) {
    beats.push_back(t);
  }
  return beats;
}

std::vector<std::pair<double, double>> BeatGrid::Bars() const {
  const double bar = beatsPerBar * BeatSeconds();
  std::vector<std::pair<double, double>> bars;
  if (HasPickup()) bars.emplace_back(0.0, downbeat);
  for (double t = downbeat; t < seconds; t += bar) bars.emplace_back(t, std::min(t + bar, seconds));
  return bars;
}

std::vector<double> BeatGrid::Downbeats() const {
  std::vector<double> downbeats;
  for (auto [start, end] : Bars()) {
    if (!HasPickup() || start > 0) downbeats.push_back(start);
  }
  return downbeats;
}

double TempoMap::Ticks(double seconds) const {
  if (seconds < grid_.downbeat && DownbeatTick() > 0) return seconds / grid_.downbeat * kTicksPerBar;
  return static_cast<double>(DownbeatTick()) +
         (seconds - grid_.downbeat) / grid_.BeatSeconds() * kTicksPerQuarter;
}

std::vector<TempoSegment> TempoMap::LibraryPieces() const {
  std::vector<TempoSegment> pieces;
  const double downbeatMs = grid_.downbeat * 1000;
  if (DownbeatTick() > 0) pieces.push_back(TempoSegment{0, 0, 0, 0, kTicksPerBar / downbeatMs});
  pieces.push_back(TempoSegment{static_cast<double>(DownbeatTick()), downbeatMs, 0, 0,
                                kTicksPerQuarter * grid_.tempo / 60000.0});
  return pieces;
}

MidiSong TempoMap::Song() const {
  MidiSong song;
  song.ticksPerQuarter = kTicksPerQuarter;
  song.beatsPerBar = grid_.beatsPerBar;
  if (DownbeatTick() > 0) {
    song.tempos.push_back({0, std::max<std::int64_t>(1, std::llround(grid_.downbeat * 1e6 / 4))});
  }
  song.tempos.push_back({DownbeatTick(), std::llround(60e6 / grid_.tempo)});
  return song;
}

}  // namespace korimbal::transcription
