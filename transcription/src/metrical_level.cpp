/*
 * Moves tracked beats to half or double their tempo when the note onsets fit that level better.
 * BeatsAtNoteLevel gathers the onset velocities near each beat, tests first for thinning and then
 * for filling in, and otherwise returns the beats unchanged. The helpers for phase means, median
 * interval and onset reach have no state. Note lookups use binary search, so notes must be sorted
 * by onset.
 */
#include "metrical_level.h"

#include <algorithm>

namespace korimbal::transcription {
namespace {

constexpr double kReachSeconds = 0.05;
constexpr double kReachBeats = 1.0 / 6;
// One phase of alternate beats at most this much of the other's: subdivisions.
constexpr double kAlternateLevel = 0.8;
// Onsets halfway at least this much of those on the beats: beats of a pair.
constexpr double kInnerLevel = 0.75;
// Halving stops here: slower "beats" are bars.
constexpr double kSlowestHalf = 50;
constexpr size_t kFewestBeats = 8;

// The weaker phase of alternate values over the stronger (1 where both are 0).
double Alternation(const std::vector<double>& v) {
  // Phase means of 90 and 45 give 0.5; an even pulse gives about 1.
  const double a = PhaseMean(v, 2, 0), b = PhaseMean(v, 2, 1);
  const double top = std::max(a, b);
  return top > 0 ? std::min(a, b) / top : 1;
}

}  // namespace

double PhaseMean(const std::vector<double>& values, size_t period, size_t phase) {
  double sum = 0;
  size_t count = 0;
  // `period` must be above 0, or the loop would not advance.
  for (size_t k = phase; k < values.size(); k += period) {
    sum += values[k];
    ++count;
  }
  return count > 0 ? sum / static_cast<double>(count) : 0;
}

double MedianInterval(const std::vector<double>& beats) {
  std::vector<double> intervals;
  for (size_t i = 0; i + 1 < beats.size(); ++i) intervals.push_back(beats[i + 1] - beats[i]);
  // Only the middle element needs its sorted place. With an even count this is the upper of the
  // two middle intervals.
  std::nth_element(intervals.begin(), intervals.begin() + static_cast<std::ptrdiff_t>(intervals.size() / 2),
                   intervals.end());
  return intervals[intervals.size() / 2];
}

// The two limits meet at 0.3 s: a period of 0.5 s gives 0.05 s, one of 0.24 s gives 0.04 s.
double OnsetReach(double period) { return std::min(kReachSeconds, kReachBeats * period); }

NoteOnsets NoteOnsetsAt(const std::vector<double>& times, const std::vector<Note>& notes, double reach) {
  NoteOnsets out{std::vector<double>(times.size(), 0.0), std::vector<double>(times.size(), 0.0)};
  for (size_t k = 0; k < times.size(); ++k) {
    auto n = std::lower_bound(notes.begin(), notes.end(), times[k] - reach,
                              [](const Note& a, double t) { return a.onset < t; });
    for (; n != notes.end() && n->onset <= times[k] + reach; ++n) {
      out.sum[k] += n->velocity;
      out.loudest[k] = std::max(out.loudest[k], static_cast<double>(n->velocity));
    }
  }
  return out;
}

std::vector<double> BeatsAtNoteLevel(const std::vector<double>& beats, const std::vector<Note>& notes,
                                     const TranscriptionOptions& options) {
  if (beats.size() < kFewestBeats || notes.empty()) return beats;
  const double period = MedianInterval(beats);
  const double reach = OnsetReach(period);
  const NoteOnsets on = NoteOnsetsAt(beats, notes, reach);
  // Tests the tempo after halving: a period of 0.25 s (240 bpm) would become 120 bpm, while 0.7 s
  // would fall to about 43 and is kept.
  if (Alternation(on.sum) < kAlternateLevel && Alternation(on.loudest) < kAlternateLevel &&
      60 / (2 * period) >= std::max(kSlowestHalf, options.minBpm)) {
    const size_t phase = PhaseMean(on.sum, 2, 1) > PhaseMean(on.sum, 2, 0) ? 1 : 0;
    std::vector<double> half;
    for (size_t i = phase; i < beats.size(); i += 2) half.push_back(beats[i]);
    return half;
  }
  std::vector<double> halfway;
  for (size_t i = 0; i + 1 < beats.size(); ++i) halfway.push_back((beats[i] + beats[i + 1]) / 2);
  const double onBeats = PhaseMean(on.loudest, 1, 0);
  // Period 1 makes PhaseMean a plain mean. Without the test for above 0, beats with no onsets at
  // all would pass as 0 >= 0.
  if (onBeats > 0 && PhaseMean(NoteOnsetsAt(halfway, notes, reach).loudest, 1, 0) >= kInnerLevel * onBeats &&
      60 / (period / 2) <= options.maxBpm) {
    std::vector<double> twice;
    for (size_t i = 0; i < beats.size(); ++i) {
      twice.push_back(beats[i]);
      // The last beat has no midpoint after it, so n beats become 2n - 1.
      if (i < halfway.size()) twice.push_back(halfway[i]);
    }
    return twice;
  }
  return beats;
}

}  // namespace korimbal::transcription
