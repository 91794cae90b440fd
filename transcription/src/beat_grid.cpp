#include "beat_grid.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace korimbal::transcription {
namespace {

// Beats within this much of a steady tempo's line share its tempo event:
// the larger of 15 ms and 4 % of a beat.
constexpr double kSteadySeconds = 0.015;
constexpr double kSteadyBeats = 0.04;
// The shorter first bar counts 64ths; a rest of fewer than three goes to
// the bars after it instead, whose tempo it changes less.
constexpr int kPickupDenominator = 64;
constexpr std::int64_t kShortestPickup = 3;

struct Anchor {
  double seconds;
  std::int64_t tick;
};

// The beats from `first` on, cut into stretches of a steady tempo: the
// indices where a stretch ends.
std::vector<size_t> SteadyStretches(const std::vector<double>& beats, size_t first) {
  std::vector<size_t> ends;
  size_t i = first;
  while (i + 1 < beats.size()) {
    size_t j = i + 1;
    while (j + 1 < beats.size()) {
      const size_t k = j + 1;
      const double step = (beats[k] - beats[i]) / static_cast<double>(k - i);
      const double tolerance = std::max(kSteadySeconds, kSteadyBeats * step);
      bool steady = true;
      for (size_t m = i + 1; m < k && steady; ++m) {
        steady = std::abs(beats[i] + step * static_cast<double>(m - i) - beats[m]) <= tolerance;
      }
      if (!steady) break;
      j = k;
    }
    ends.push_back(j);
    i = j;
  }
  return ends;
}

}  // namespace

double BeatGrid::Downbeat() const {
  return HasTempo() ? beats[static_cast<size_t>(std::clamp<int>(firstDownbeat, 0, static_cast<int>(beats.size()) - 1))] : 0;
}

std::vector<double> BeatGrid::Downbeats() const {
  std::vector<double> downbeats;
  for (size_t k = static_cast<size_t>(std::max(0, firstDownbeat)); k < beats.size();
       k += static_cast<size_t>(std::max(1, beatsPerBar))) {
    downbeats.push_back(beats[k]);
  }
  return downbeats;
}

std::vector<std::pair<double, double>> BeatGrid::Bars() const {
  std::vector<std::pair<double, double>> bars;
  const std::vector<double> downbeats = Downbeats();
  if (downbeats.empty()) return bars;
  if (HasPickup()) bars.emplace_back(0.0, downbeats[0]);
  for (size_t i = 0; i < downbeats.size(); ++i) {
    // Without a pickup the first bar takes the moment before its downbeat.
    const double start = i == 0 && !HasPickup() ? 0.0 : downbeats[i];
    const double end = i + 1 < downbeats.size() ? downbeats[i + 1] : seconds;
    if (end > start) bars.emplace_back(start, end);
  }
  return bars;
}

TempoMap::TempoMap(const BeatGrid& grid) {
  song_.ticksPerQuarter = kTicksPerQuarter;
  song_.beatsPerBar = grid.beatsPerBar;
  const std::vector<double>& beats = grid.beats;
  if (beats.size() < 2) {
    song_.beatsPerBar = 4;
    song_.tempos.push_back({0, 500000});
    song_.timeSignatures.push_back({0, 4, 4});
    return;
  }
  const auto first = static_cast<size_t>(std::clamp<int>(grid.firstDownbeat, 0, static_cast<int>(beats.size()) - 2));
  const std::int64_t beatTicks = kTicksPerQuarter * 4 / grid.beatUnit;
  const std::vector<size_t> ends = SteadyStretches(beats, first);
  const double beat = (beats[ends[0]] - beats[first]) / static_cast<double>(ends[0] - first);

  // Before the first downbeat: whole bars at the first tempo and, ahead of
  // them, a shorter bar of 32nds.
  const double downbeat = beats[first];
  const double bar = beat * grid.beatsPerBar;
  const auto wholeBars = static_cast<std::int64_t>(std::floor(downbeat / bar + 1e-6));
  const double rest = downbeat - static_cast<double>(wholeBars) * bar;
  const double unit = beat * kTicksPerQuarter / static_cast<double>(beatTicks) * 4 / kPickupDenominator;
  std::int64_t pickup = std::lround(rest / unit);
  if (pickup < kShortestPickup) pickup = 0;
  const std::int64_t pickupTicks = pickup * kTicksPerQuarter * 4 / kPickupDenominator;
  std::vector<Anchor> anchors = {{0, 0}};
  if (pickup > 0) {
    anchors.push_back({rest, pickupTicks});
    std::int64_t numerator = pickup;
    int denominator = kPickupDenominator;
    while (numerator % 2 == 0 && denominator > 4) {
      numerator /= 2;
      denominator /= 2;
    }
    song_.timeSignatures.push_back({0, static_cast<int>(numerator), denominator});
  }
  downbeatTick_ = pickupTicks + wholeBars * grid.beatsPerBar * beatTicks;
  song_.timeSignatures.push_back({pickupTicks, grid.beatsPerBar, grid.beatUnit});
  // A rest too short for a bar of its own goes to the bars after it.
  if (downbeatTick_ > anchors.back().tick) {
    anchors.push_back({downbeat, downbeatTick_});
  }
  for (size_t end : ends) {
    anchors.push_back({beats[end], downbeatTick_ + static_cast<std::int64_t>(end - first) * beatTicks});
  }
  for (size_t i = 0; i + 1 < anchors.size(); ++i) {
    const double quarters = static_cast<double>(anchors[i + 1].tick - anchors[i].tick) / kTicksPerQuarter;
    const auto us = std::max<std::int64_t>(
        1, std::llround((anchors[i + 1].seconds - anchors[i].seconds) * 1e6 / quarters));
    if (song_.tempos.empty() || song_.tempos.back().microsecondsPerQuarter != us) {
      song_.tempos.push_back({anchors[i].tick, us});
    }
  }
}

std::vector<TempoSegment> TempoMap::LibraryPieces() const {
  std::vector<TempoSegment> pieces;
  for (const MidiTempo& t : song_.tempos) {
    pieces.push_back(TempoSegment{static_cast<double>(t.tick), song_.Seconds(t.tick) * 1000, 0, 0,
                                  kTicksPerQuarter * 1000.0 / static_cast<double>(t.microsecondsPerQuarter)});
  }
  return pieces;
}

}  // namespace korimbal::transcription
