// The beat grid's downbeats and bars.
#include <algorithm>

#include "korimbal/transcription/transcription.h"

namespace korimbal::transcription {

// An index outside the beats is clamped to the nearest one: with 8 beats, a firstDownbeat of 11
// reads beats[7].
double BeatGrid::Downbeat() const {
  return HasTempo() ? beats[static_cast<size_t>(std::clamp<int>(firstDownbeat, 0, static_cast<int>(beats.size()) - 1))] : 0;
}

std::vector<double> BeatGrid::Downbeats() const {
  std::vector<double> downbeats;
  // Starting at beat 1 with 4 beats a bar, 10 beats give the indices 1, 5 and 9. The step is at
  // least 1, so the loop ends even at 0 beats a bar.
  for (size_t k = static_cast<size_t>(std::max(0, firstDownbeat)); k < beats.size();
       k += static_cast<size_t>(std::max(1, beatsPerBar))) {
    downbeats.push_back(beats[k]);
  }
  return downbeats;
}

std::vector<std::pair<double, double>> BeatGrid::Bars(double seconds) const {
  std::vector<std::pair<double, double>> bars;
  const std::vector<double> downbeats = Downbeats();
  if (downbeats.empty()) return bars;
  if (HasPickup()) bars.emplace_back(0.0, downbeats[0]);
  for (size_t i = 0; i < downbeats.size(); ++i) {
    // Without a pickup the first bar takes the moment before its downbeat.
    const double start = i == 0 && !HasPickup() ? 0.0 : downbeats[i];
    const double end = i + 1 < downbeats.size() ? downbeats[i + 1] : seconds;
    // Drops an empty last bar, as when the final downbeat is at or past `seconds`.
    if (end > start) bars.emplace_back(start, end);
  }
  return bars;
}

}  // namespace korimbal::transcription
