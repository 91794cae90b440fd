#include "scoring.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace korimbal::cli {

std::vector<NoteOnset> Onsets(const MidiSong& song) {
  std::vector<NoteOnset> onsets;
  onsets.reserve(song.notes.size());
  for (const MidiNote& n : song.notes) onsets.push_back({song.Seconds(n.startTick), n.pitch});
  return onsets;
}

OnsetScore ScoreOnsets(const std::vector<NoteOnset>& reference,
                       const std::vector<NoteOnset>& estimated, double tolerance,
                       bool matchPitch) {
  OnsetScore score;
  score.reference = static_cast<int>(reference.size());
  score.estimated = static_cast<int>(estimated.size());

  // Estimated notes sorted by time, so each reference note's candidates are
  // one window of them.
  std::vector<int> byTime(estimated.size());
  for (size_t j = 0; j < byTime.size(); ++j) byTime[j] = static_cast<int>(j);
  std::sort(byTime.begin(), byTime.end(),
            [&](int a, int b) { return estimated[a].seconds < estimated[b].seconds; });
  std::vector<std::vector<int>> candidates(reference.size());
  for (size_t i = 0; i < reference.size(); ++i) {
    const double t = reference[i].seconds;
    auto it = std::lower_bound(byTime.begin(), byTime.end(), t - tolerance,
                               [&](int j, double value) { return estimated[j].seconds < value; });
    for (; it != byTime.end() && estimated[*it].seconds <= t + tolerance; ++it) {
      if (!matchPitch || estimated[*it].pitch == reference[i].pitch) candidates[i].push_back(*it);
    }
  }

  // Largest bipartite matching by augmenting paths.
  std::vector<int> partner(estimated.size(), -1);
  std::vector<char> seen;
  const std::function<bool(int)> augment = [&](int i) {
    for (int j : candidates[i]) {
      if (seen[j]) continue;
      seen[j] = 1;
      if (partner[j] < 0 || augment(partner[j])) {
        partner[j] = i;
        return true;
      }
    }
    return false;
  };
  for (size_t i = 0; i < reference.size(); ++i) {
    seen.assign(estimated.size(), 0);
    if (augment(static_cast<int>(i))) ++score.matched;
  }

  if (score.reference == 0 && score.estimated == 0) {
    score.precision = score.recall = score.f1 = 1.0;
    return score;
  }
  score.precision = score.estimated > 0 ? static_cast<double>(score.matched) / score.estimated : 0;
  score.recall = score.reference > 0 ? static_cast<double>(score.matched) / score.reference : 0;
  const double sum = score.precision + score.recall;
  score.f1 = sum > 0 ? 2 * score.precision * score.recall / sum : 0;
  return score;
}

}  // namespace korimbal::cli
