#include "tempo_map.h"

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

// Whether the beats from i to k lie within `slack` tolerances of the line
// from the beat at i to the beat at k.
bool Steady(const std::vector<double>& beats, size_t i, size_t k, double slack) {
  const double step = (beats[k] - beats[i]) / static_cast<double>(k - i);
  const double tolerance = slack * std::max(kSteadySeconds, kSteadyBeats * step);
  for (size_t m = i + 1; m < k; ++m) {
    if (std::abs(beats[i] + step * static_cast<double>(m - i) - beats[m]) > tolerance) return false;
  }
  return true;
}

// The beats from `first` on, cut into stretches of a steady tempo: the
// indices where a stretch ends. A stretch of less than a bar (the last
// beats of a piece, where the tracker has little to go on) joins its
// neighbour where the two together stay within twice the tolerance, so that
// a steady piece keeps one tempo.
std::vector<size_t> SteadyStretches(const std::vector<double>& beats, size_t first, size_t bar) {
  std::vector<size_t> ends;
  size_t i = first;
  while (i + 1 < beats.size()) {
    size_t j = i + 1;
    while (j + 1 < beats.size() && Steady(beats, i, j + 1, 1)) ++j;
    ends.push_back(j);
    i = j;
  }
  for (size_t s = 0; s + 1 < ends.size();) {
    const size_t from = s == 0 ? first : ends[s - 1];
    const bool shortStretch = ends[s] - from < bar || ends[s + 1] - ends[s] < bar;
    if (shortStretch && Steady(beats, from, ends[s + 1], 2)) {
      ends.erase(ends.begin() + static_cast<std::ptrdiff_t>(s));
    } else {
      ++s;
    }
  }
  return ends;
}

}  // namespace

TempoMap::TempoMap(const BeatGrid& grid) {
  song_.ticksPerQuarter = kTicksPerQuarter;
  song_.beatsPerBar = grid.beatsPerBar;
  const std::vector<double>& beats = grid.beats;
  if (beats.size() < 2) {
    song_.beatsPerBar = 4;
    song_.tempos.push_back({0, 500000});
    song_.timeSignatures.push_back({0, 4, 4});
    barTicks_ = 4 * kTicksPerQuarter;
    return;
  }
  const auto first = static_cast<size_t>(std::clamp<int>(grid.firstDownbeat, 0, static_cast<int>(beats.size()) - 2));
  const std::int64_t beatTicks = kTicksPerQuarter * 4 / grid.beatUnit * std::max(1, grid.unitsPerBeat);
  barTicks_ = beatTicks * grid.beatsPerBar;
  const std::vector<size_t> ends =
      SteadyStretches(beats, first, static_cast<size_t>(std::max(1, grid.beatsPerBar)));
  const double beat = (beats[ends[0]] - beats[first]) / static_cast<double>(ends[0] - first);

  // Before the first downbeat: whole bars at the first tempo and, ahead of
  // them, a shorter bar of 64ths.
  const double downbeat = beats[first];
  const double bar = beat * grid.beatsPerBar;
  const auto wholeBars = static_cast<std::int64_t>(std::floor(downbeat / bar + 1e-6));
  const double rest = downbeat - static_cast<double>(wholeBars) * bar;
  const double unit = beat * kTicksPerQuarter / static_cast<double>(beatTicks) * 4 / kPickupDenominator;
  std::int64_t pickup = std::lround(rest / unit);
  if (pickup < kShortestPickup) pickup = 0;
  const std::int64_t pickupTicks = pickup * kTicksPerQuarter * 4 / kPickupDenominator;
  if (pickup > 0) {
    std::int64_t numerator = pickup;
    int denominator = kPickupDenominator;
    while (numerator % 2 == 0 && denominator > 4) {
      numerator /= 2;
      denominator /= 2;
    }
    song_.timeSignatures.push_back({0, static_cast<int>(numerator), denominator});
  }
  leadIn_ = grid.HasPickup();
  downbeatTick_ = pickupTicks + wholeBars * barTicks_;
  song_.timeSignatures.push_back({pickupTicks, grid.beatsPerBar * std::max(1, grid.unitsPerBeat), grid.beatUnit});

  // One tempo from the start to the end of the first steady stretch: the
  // shorter first bar and the bars before the downbeat keep the piece's
  // tempo (a notation program shows one tempo mark), and what the 64ths'
  // rounding leaves over is spread through the stretch, whose ends keep
  // their seconds.
  std::vector<Anchor> anchors = {{0, 0}};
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

std::int64_t TempoMap::BarTick(std::size_t bar) const {
  // With a time before the first downbeat, BeatGrid::Bars() begins with it.
  if (!leadIn_) return downbeatTick_ + static_cast<std::int64_t>(bar) * barTicks_;
  return bar == 0 ? 0 : downbeatTick_ + static_cast<std::int64_t>(bar - 1) * barTicks_;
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
