#include "scoring.h"

#include <algorithm>
#include <cmath>

namespace korimbal::cli {

std::vector<NoteOnset> Onsets(const MidiSong& song) {
  const transcription::TempoClock clock(song);
  std::vector<NoteOnset> onsets;
  for (const MidiNote& n : song.Notes()) onsets.push_back({clock.Seconds(n.startTick), n.pitch});
  return onsets;
}

OnsetScore ScoreOnsets(const std::vector<NoteOnset>& reference,
                       const std::vector<NoteOnset>& estimated, double tolerance,
                       bool matchPitch) {
  OnsetScore score;
  score.reference = static_cast<int>(reference.size());
  score.estimated = static_cast<int>(estimated.size());

  // Every reference note may pair with the estimates in its window
  // [t - tolerance, t + tolerance] (of its pitch, with matchPitch). The
  // windows are equally long, so in time order both their starts and their
  // ends ascend, and pairing each reference note in turn with the earliest
  // estimate still free in its window gives a largest matching: an estimate
  // before the window is of no use to any later note either, and taking the
  // earliest one leaves the later ones to the notes whose windows reach
  // further. One pass per pitch after sorting: n log n, however many notes
  // share an onset.
  const auto order = [&](const std::vector<NoteOnset>& notes) {
    std::vector<NoteOnset> sorted = notes;
    if (!matchPitch) {
      for (NoteOnset& n : sorted) n.pitch = 0;
    }
    std::sort(sorted.begin(), sorted.end(), [](const NoteOnset& a, const NoteOnset& b) {
      return a.pitch != b.pitch ? a.pitch < b.pitch : a.seconds < b.seconds;
    });
    return sorted;
  };
  const std::vector<NoteOnset> ref = order(reference);
  const std::vector<NoteOnset> est = order(estimated);
  std::size_t j = 0;
  for (const NoteOnset& r : ref) {
    while (j < est.size() && (est[j].pitch < r.pitch ||
                              (est[j].pitch == r.pitch && est[j].seconds < r.seconds - tolerance))) {
      ++j;
    }
    if (j < est.size() && est[j].pitch == r.pitch && est[j].seconds <= r.seconds + tolerance) {
      ++score.matched;
      ++j;
    }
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
